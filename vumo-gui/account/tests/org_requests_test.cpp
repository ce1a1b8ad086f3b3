// The switcher's control-plane calls against the stub control plane: how
// the lists are read, which failures are reported and which are not, and
// what each member action sends (ids as one encoded segment) and reports.
#include "vumo/gui/account/org_requests.hpp"

#include <gtest/gtest.h>

#include "support/stub_control_plane.hpp"

namespace vumo::gui::account {
namespace {

using gui::testing::CuttingListener;
using gui::testing::StubControlPlane;
using gui::testing::StubReply;

ControlPlaneCall call_to(const StubControlPlane& cp) { return {cp.url(), "tok-1"}; }

TEST(GuiOrgRequests, TheListsAreReadAsTheAnswersGiveThem) {
  StubControlPlane cp;
  cp.on("GET", "/me/orgs", StubReply{200, R"({"orgs":[
      {"org_id":"o1","name":"Acme","role":"owner","is_home":true},
      {"org_id":"o2"},
      {"org_id":"o3","name":"","role":7,"is_home":"yes"},
      {"org_id":""},{"name":"no id"},5]})"});
  cp.on("GET", "/swarms", StubReply{200, R"([
      {"id":"s1","org_id":"o1","name":"alpha","status":"running","url":"https://a.example"},
      {"id":"s2","org_id":"","name":"beta","status":"","url":""},
      {"name":""},{"id":"s4"},{"name":"gamma","org_id":3}])"});
  auto event = run_org_load_worker(call_to(cp));
  auto* loaded = std::get_if<OrgsLoaded>(&event);
  ASSERT_NE(loaded, nullptr);
  EXPECT_FALSE(loaded->error);
  const std::vector<OrgSummary> orgs = {{"o1", "Acme", "owner", true}, {"o2", "o2", "", false}, {"o3", "", "", false}};
  EXPECT_EQ(loaded->orgs, orgs);
  const std::vector<RemoteSwarm> swarms = {{"s1", "o1", "alpha", "running", "https://a.example"},
                                           {"s2", "", "beta", std::nullopt, std::nullopt},
                                           {"", "", "gamma", std::nullopt, std::nullopt}};
  EXPECT_EQ(loaded->swarms, swarms);
  for (const auto& seen : cp.seen()) EXPECT_EQ(seen.headers.at("authorization"), "Bearer tok-1");
}

TEST(GuiOrgRequests, EitherHalfOfTheLoadMayFail) {
  CuttingListener cut;
  const std::string orgs_ok = R"({"orgs":[{"org_id":"o1"}]})";
  const std::string swarms_ok = R"([{"name":"alpha"}])";
  struct Case {
    StubReply orgs, swarms;
    size_t n_orgs, n_swarms;
    std::optional<std::string> error;   // of Loaded
    std::optional<std::string> failed;  // LoadFailed's text
  } cases[] = {
      {{500, "boom"}, {200, swarms_ok}, 0, 1, "could not load orgs: /me/orgs failed (500 Internal Server Error)", {}},
      {{200, orgs_ok}, {401, ""}, 1, 0, "could not load swarms: unauthorized \u2014 sign in again", {}},
      {{200, R"({"orgs":{}})"},
       {200, swarms_ok},
       0,
       1,
       "could not load orgs: /me/orgs response missing `orgs` array",
       {}},
      {{200, orgs_ok}, {200, R"({"a":1})"}, 1, 0, "could not load swarms: /swarms response was not a JSON array", {}},
      {{401, ""}, {503, ""}, 0, 0, {}, "unauthorized \u2014 sign in again"},
      {{460, ""}, {503, ""}, 0, 0, {}, "/me/orgs failed (460 <unknown status code>)"},
  };
  for (const auto& c : cases) {
    StubControlPlane cp;
    cp.on("GET", "/me/orgs", c.orgs);
    cp.on("GET", "/swarms", c.swarms);
    auto event = run_org_load_worker(call_to(cp));
    EXPECT_EQ(cp.count("GET", "/swarms"), 1u);  // asked whatever the first answer
    if (c.failed) {
      ASSERT_TRUE(std::holds_alternative<OrgsLoadFailed>(event)) << *c.failed;
      EXPECT_EQ(std::get<OrgsLoadFailed>(event).error, *c.failed);
      continue;
    }
    ASSERT_TRUE(std::holds_alternative<OrgsLoaded>(event)) << c.error.value_or("");
    const auto& loaded = std::get<OrgsLoaded>(event);
    EXPECT_EQ(loaded.orgs.size(), c.n_orgs);
    EXPECT_EQ(loaded.swarms.size(), c.n_swarms);
    EXPECT_EQ(loaded.error, c.error);
  }
  // Bad JSON and an answer that never comes.
  StubControlPlane cp;
  cp.on("GET", "/me/orgs", StubReply{200, "{not json"});
  auto bad = parse_org_list("{not json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("bad /me/orgs response: ", 0), 0u) << bad.error();
  auto none = run_org_load_worker({cut.url(), "tok-1"});
  ASSERT_TRUE(std::holds_alternative<OrgsLoadFailed>(none));
  EXPECT_EQ(std::get<OrgsLoadFailed>(none).error.rfind("/me/orgs request failed: ", 0), 0u)
      << std::get<OrgsLoadFailed>(none).error;
}

TEST(GuiOrgRequests, MembersJoinPrincipalsAndMemberProblemsAreNotReported) {
  StubControlPlane cp;
  cp.on("GET", "/invites", StubReply{200, R"([
      {"id":"i1","email":"a@x","role":"member","expires_at":"2025-01-01T00:00:00Z","accepted":false},
      {"id":"i2","accepted":true},
      {"id":"i3","accepted":"yes"},
      {"id":"i4"},
      {"id":"","email":"nobody"}])"});
  cp.on("GET", "/principals", StubReply{200, R"([
      {"id":"p1","name":"Ann","email":"ann@x"},
      {"id":"p2","name":"","email":"bob@x"},
      {"id":"p3","name":"Old"},{"id":"p3","name":"Cy"}])"});
  cp.on("GET", "/memberships", StubReply{200, R"([
      {"principal_id":"p2","role":"admin"},{"principal_id":"p1","role":"owner"},
      {"principal_id":"ghost"},{"principal_id":"p3"},{"role":"member"}])"});
  auto lists = load_members_and_invites(call_to(cp));
  ASSERT_TRUE(lists) << lists.error();
  std::vector<std::string> ids;
  for (const auto& i : lists->invites) ids.push_back(i.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"i1", "i3", "i4"}));
  EXPECT_EQ(lists->invites[0], (PendingInvite{"i1", "a@x", "member", "2025-01-01T00:00:00Z"}));
  const std::vector<OrgMember> members = {{"p2", "p2", "bob@x", "admin"},
                                          {"p1", "Ann", "ann@x", "owner"},
                                          {"ghost", "ghost", "", ""},
                                          {"p3", "Cy", "", ""}};
  EXPECT_EQ(lists->members, members);

  // A failing or malformed principal or membership read leaves no members.
  for (const auto& [principals, memberships] :
       std::vector<std::pair<StubReply, StubReply>>{{{500, ""}, {200, "[]"}},
                                                    {{200, "[]"}, {401, ""}},
                                                    {{200, "nope"}, {200, "[]"}},
                                                    {{200, "{}"}, {200, "[]"}}}) {
    cp.on("GET", "/principals", principals);
    cp.on("GET", "/memberships", memberships);
    auto partial = run_load_members_worker(call_to(cp), "o1");
    auto* loaded = std::get_if<MembersLoaded>(&partial);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->org_id, "o1");
    EXPECT_EQ(loaded->invites.size(), 3u);
    EXPECT_TRUE(loaded->members.empty());
    EXPECT_FALSE(loaded->error);
    EXPECT_FALSE(loaded->notice);
  }
  // The invites' failure is the load's.
  cp.on("GET", "/invites", StubReply{401, ""});
  auto failed = run_load_members_worker(call_to(cp), "o1");
  auto* loaded = std::get_if<MembersLoaded>(&failed);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->error, "unauthorized \u2014 sign in again");
  EXPECT_TRUE(loaded->invites.empty());
}

TEST(GuiOrgRequests, MemberActionsSendEncodedIdsAndReportTheOutcome) {
  struct Case {
    std::function<OrgSwitcherEventBody(const ControlPlaneCall&)> run;
    std::string method, path, body;
    std::string success, failure_prefix;
  } cases[] = {
      {[](const ControlPlaneCall& c) { return run_send_invite_worker(c, "ann@x", "admin", "o/1"); }, "POST", "/invites",
       R"({"email":"ann@x","role":"admin"})", "invite sent to ann@x", "couldn't send invite: "},
      {[](const ControlPlaneCall& c) { return run_revoke_invite_worker(c, "i/1", "o/1"); }, "DELETE", "/invites/i%2F1",
       "", "invite revoked", "couldn't revoke invite: "},
      {[](const ControlPlaneCall& c) { return run_change_role_worker(c, "p/1 x", "admin", "o/1"); }, "PUT",
       "/memberships/p%2F1%20x", R"({"role":"admin"})", "role changed to admin", "couldn't change role: "},
      {[](const ControlPlaneCall& c) { return run_remove_member_worker(c, "..", "o/1"); }, "DELETE",
       "/memberships/%2E%2E", "", "member removed", "couldn't remove member: "},
  };
  for (const auto& c : cases) {
    StubControlPlane cp;
    cp.on(c.method, c.path, StubReply{204, ""});
    cp.on("GET", "/invites", StubReply{200, R"([{"id":"i9"}])"});
    cp.on("GET", "/principals", StubReply{200, "[]"});
    cp.on("GET", "/memberships", StubReply{200, "[]"});
    auto done = c.run(call_to(cp));
    auto sent = cp.seen_at(c.method, c.path);
    ASSERT_EQ(sent.size(), 1u) << c.path;
    EXPECT_EQ(sent[0].body, c.body);
    EXPECT_EQ(sent[0].headers.at("authorization"), "Bearer tok-1");
    if (!c.body.empty()) {
      EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
    }
    auto* loaded = std::get_if<MembersLoaded>(&done);
    ASSERT_NE(loaded, nullptr) << c.path;
    EXPECT_EQ(loaded->org_id, "o/1");  // a label only: never in a path
    EXPECT_EQ(loaded->invites.size(), 1u);
    EXPECT_EQ(loaded->notice, (MemberStatus{true, c.success}));

    // The reload fails: still a success, with the hint.
    cp.on("GET", "/invites", StubReply{500, ""});
    auto unreloaded = c.run(call_to(cp));
    ASSERT_TRUE(std::holds_alternative<MemberNotice>(unreloaded));
    EXPECT_TRUE(std::get<MemberNotice>(unreloaded).ok);
    EXPECT_EQ(std::get<MemberNotice>(unreloaded).text, c.success + " (refresh to update the list)");

    // Refusals: the answer's `error`, else its body, else its status line.
    for (const auto& [reply, shown] :
         std::vector<std::pair<StubReply, std::string>>{{{403, R"({"error":"not an admin"})"}, "not an admin"},
                                                        {{401, R"({"error":""})"}, R"({"error":""})"},
                                                        {{409, "  already a member \n"}, "already a member"},
                                                        {{500, " "}, "500 Internal Server Error"}}) {
      cp.on(c.method, c.path, reply);
      auto refused = c.run(call_to(cp));
      ASSERT_TRUE(std::holds_alternative<MemberNotice>(refused));
      EXPECT_FALSE(std::get<MemberNotice>(refused).ok);
      EXPECT_EQ(std::get<MemberNotice>(refused).text, c.failure_prefix + shown);
    }
  }
  CuttingListener cut;
  auto unsent = run_remove_member_worker({cut.url(), "tok-1"}, "p1", "o1");
  ASSERT_TRUE(std::holds_alternative<MemberNotice>(unsent));
  EXPECT_EQ(std::get<MemberNotice>(unsent).text.rfind("couldn't remove member: request failed: ", 0), 0u)
      << std::get<MemberNotice>(unsent).text;
}

TEST(GuiOrgRequests, AnErrorBodyShowsNoToken) {
  EXPECT_EQ(error_text_from_response(400, R"({"error":"bad token eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig"})"),
            "bad token ***");
  EXPECT_EQ(error_text_from_response(400, "Bearer abc.def rejected"), "Bearer *** rejected");
}

}  // namespace
}  // namespace vumo::gui::account
