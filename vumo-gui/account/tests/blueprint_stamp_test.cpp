// The blueprint window's actions as the card reports them, applied against
// the stand-in control plane (each request with the bearer, its result put
// into the library, a refused one's reason shown), and the arming of a
// stamp from outside text: which list an id is taken from, what the armed
// swarm lists, and which bodies cannot be armed.
#include <gtest/gtest.h>

#include "support/blueprint_client_support.hpp"
#include "support/stub_control_plane.hpp"
#include "vumo/core/swarm_codec.hpp"
#include "vumo/gui/account/blueprint_panel.hpp"
#include "vumo/gui/account/blueprint_stamp.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/common/workers.hpp"

namespace vumo::gui::account {
namespace {

using namespace std::chrono_literals;
using gui::testing::StubControlPlane;
using gui::testing::StubReply;

using gui::testing::drain_until;

// Signed in, and the workers joined before the stand-in stops.
struct SignedIn : gui::testing::SignedIn {
  ~SignedIn() { common::workers().stop_and_join(2s); }
};

std::optional<BlueprintStamp> act(BlueprintClient& c, BlueprintAction action) {
  BlueprintWindowReport r;
  r.rename_text = c.rename_text;
  r.action = std::move(action);
  return apply_blueprint_window_report(c, std::move(r));
}

protocol::SwarmAgent agent(std::string id, std::string name, int32_t gx) {
  protocol::SwarmAgent a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.gx = gx;
  a.width = a.height = 2;
  return a;
}

std::string body_of(const protocol::SwarmFile& f, core::SwarmFormat format = core::SwarmFormat::Json) {
  return *core::serialize_swarm_file(f, format);
}

protocol::SwarmFile pair_file() {
  protocol::SwarmFile f;
  f.agents = {agent("a", "Writer", 0), agent("b", "Reviewer", 3)};
  f.wires = {{"a", "b", std::nullopt}};
  return f;
}

BlueprintListing with_body(std::string id, std::string name, std::string body) {
  BlueprintListing b;
  b.id = std::move(id);
  b.name = std::move(name);
  b.body = std::move(body);
  return b;
}

TEST(GuiBlueprints, CardActionsReachTheStandInWithTheBearerAndTheirResultsApply) {
  StubControlPlane cp;
  SignedIn in;
  cp.on("POST", "/blueprints", StubReply{200, R"({"id":"copy-1","name":"shared","visibility":"private"})"});
  cp.on("PUT", "/blueprints/x%2Fy", StubReply{200, R"({"id":"x/y","name":"renamed","visibility":"public"})"});
  cp.on("DELETE", "/blueprints/x%2Fy", StubReply{204, ""});
  BlueprintClient c;
  c.access_token = in.token;
  c.library = {with_body("x/y", "mine", "")};
  c.org_blueprints = {with_body("o-1", "shared", "body text")};

  (void)act(c, ForkAction{c.org_blueprints[0]});
  EXPECT_EQ(c.status, "forking \u201cshared\u201d\u2026");
  ASSERT_TRUE(drain_until(c, [&] { return c.library.size() == 2; }));
  EXPECT_EQ(c.library[0].id, "copy-1");
  EXPECT_EQ(c.status, "saved \u201cshared\u201d");

  const BlueprintAction edits[] = {SetVisibilityAction{"x/y", "public"}, SetTierAction{"x/y", "4gb"},
                                   CommitRenameAction{"x/y", "  renamed "}};
  for (const auto& e : edits) {
    c.status.reset();
    (void)act(c, e);
    ASSERT_TRUE(drain_until(c, [&] { return c.status.has_value(); }));
    EXPECT_EQ(c.status, "updated \u201crenamed\u201d");
  }
  EXPECT_EQ(c.library[1].name, "renamed");
  (void)act(c, DeleteAction{"x/y"});
  ASSERT_TRUE(drain_until(c, [&] { return c.status == "deleted a blueprint"; }));
  ASSERT_EQ(c.library.size(), 1u);
  EXPECT_EQ(c.library[0].id, "copy-1");

  const auto puts = cp.seen_at("PUT", "/blueprints/x%2Fy");
  ASSERT_EQ(puts.size(), 3u);
  EXPECT_EQ(puts[0].body, R"({"visibility":"public"})");
  EXPECT_EQ(puts[1].body, R"({"recommended_tier":"4gb"})");
  EXPECT_EQ(puts[2].body, R"({"name":"renamed"})");
  const auto fork = cp.seen_at("POST", "/blueprints").at(0);
  EXPECT_EQ(nlohmann::json::parse(fork.body), (nlohmann::json{{"name", "shared"},
                                                              {"description", ""},
                                                              {"swarm_id", nullptr},
                                                              {"visibility", "private"},
                                                              {"recommended_tier", "2gb"},
                                                              {"body", "body text"}}));
  EXPECT_EQ(cp.count("DELETE", "/blueprints/x%2Fy"), 1u);
  for (const auto& seen : cp.seen()) EXPECT_EQ(seen.headers.at("authorization"), "Bearer tok-1") << seen.path;
}

TEST(GuiBlueprints, ARefusedRequestShowsItsLabelledReasonAndChangesNoList) {
  StubControlPlane cp;
  SignedIn in;
  cp.on("POST", "/blueprints", StubReply{500, "{}"});
  cp.on("DELETE", "/blueprints/b-1", StubReply{404, "{}"});
  cp.on("PUT", "/blueprints/b-1", StubReply{401, "{}"});
  const struct {
    BlueprintAction action;
    std::string error;
  } cases[] = {
      {ForkAction{with_body("o-1", "shared", "")}, "fork failed (500)"},
      {DeleteAction{"b-1"}, "delete failed (404)"},
      {SetTierAction{"b-1", "4gb"}, "unauthorized \u2014 sign in again"},
  };
  for (const auto& k : cases) {
    BlueprintClient c;
    c.access_token = in.token;
    c.library = {with_body("b-1", "mine", "")};
    (void)act(c, k.action);
    ASSERT_TRUE(drain_until(c, [&] { return c.error.has_value(); }));
    EXPECT_EQ(c.error, k.error);
    ASSERT_EQ(c.library.size(), 1u);
    EXPECT_EQ(c.library[0].name, "mine");
  }
}

TEST(GuiBlueprints, TheThreeTabsLoadTheirListsFromTheStandIn) {
  StubControlPlane cp;
  SignedIn in;
  cp.on("GET", "/blueprints", StubReply{200, R"([{"id":"b-1"}])"});
  cp.on("GET", "/org/blueprints", StubReply{200, R"([{"id":"o-1"},{"id":"o-2"}])"});
  cp.on("GET", "/marketplace", StubReply{200, R"([{"id":"m-1","visibility":"public"}])"});
  BlueprintClient c;
  c.access_token = in.token;
  for (BlueprintTab tab : {BlueprintTab::Library, BlueprintTab::Org, BlueprintTab::Marketplace}) {
    BlueprintWindowReport r;
    r.tab = tab;
    (void)apply_blueprint_window_report(c, r);
  }
  ASSERT_TRUE(drain_until(c, [&] { return c.library_fetched && c.org_fetched && c.marketplace_fetched; }));
  EXPECT_EQ(c.library.size(), 1u);
  EXPECT_EQ(c.org_blueprints.size(), 2u);
  ASSERT_EQ(c.marketplace.size(), 1u);
  EXPECT_EQ(c.marketplace[0].visibility, "public");
  EXPECT_EQ(c.tab, BlueprintTab::Marketplace);
}

TEST(GuiBlueprints, AStampTakesTheIdFromTheLibraryThenTheOrgThenTheMarketplace) {
  protocol::SwarmFile one;
  one.agents = {agent("solo", "Solo", 0)};
  BlueprintClient c;
  c.marketplace = {with_body("shared", "market", body_of(pair_file())), with_body("m-only", "market", body_of(one))};
  c.org_blueprints = {with_body("shared", "org", body_of(one)), with_body("o-only", "org", body_of(pair_file()))};
  c.library = {with_body("shared", "library", body_of(pair_file()))};
  EXPECT_EQ(find_stamp_listing(c, "shared")->name, "library");
  c.library.clear();
  EXPECT_EQ(find_stamp_listing(c, "shared")->name, "org");
  c.org_blueprints.clear();
  EXPECT_EQ(find_stamp_listing(c, "shared")->name, "market");
  EXPECT_EQ(find_stamp_listing(c, "none"), nullptr);
}

TEST(GuiBlueprints, ABodyWithTwoAgentsAndAWireArmsAndListsThemAndClosesTheWindow) {
  BlueprintClient c;
  c.open = true;
  c.marketplace = {with_body("m-1", "Review pair", body_of(pair_file(), core::SwarmFormat::Toml))};
  ::testing::internal::CaptureStdout();
  auto stamp = act(c, StampAction{"m-1"});
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->file, pair_file());
  EXPECT_EQ(stamp->summary.agents, (std::vector<std::string>{"Writer", "Reviewer"}));
  EXPECT_EQ(stamp->summary.wires, std::vector<std::string>{"Writer \u2192 Reviewer"});
  EXPECT_TRUE(stamp->summary.secret_suspects.empty());
  EXPECT_FALSE(c.open);
  EXPECT_EQ(c.status, "click the canvas to stamp");
  EXPECT_NE(out.find("[blueprint] armed a stamp (2 nodes, 1 wires) \u2014 click or Enter on the canvas to place it, "
                     "Esc to cancel\n"),
            std::string::npos);
  EXPECT_NE(
      out.find("[blueprint] \u201cReview pair\u201d holds agents: Writer, Reviewer; wires: Writer \u2192 Reviewer"),
      std::string::npos);
}

TEST(GuiBlueprints, BodiesThatAreNotASwarmWithAnAgentLeaveTheWindowOpenWithTheError) {
  protocol::SwarmFile none;
  std::string huge = body_of(pair_file());
  huge.insert(huge.find('{') + 1, "\"pad\": \"" + std::string(5 * 1024 * 1024, 'x') + "\",");
  const std::string alias = "agents:\n  - &a {id: a, name: A, gx: 0, gy: 0, width: 1, height: 1}\n  - *a\nwires: []\n";
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"empty", ""},         {"no agents", body_of(none)},        {"5 MiB", huge},
      {"YAML alias", alias}, {"not a swarm", "name = [unclosed"},
  };
  for (const auto& k : cases) {
    BlueprintClient c;
    c.open = true;
    c.org_blueprints = {with_body("o-1", "bad", k.body)};
    EXPECT_FALSE(act(c, StampAction{"o-1"})) << k.what;
    EXPECT_EQ(c.error, kNotAValidSwarm) << k.what;
    EXPECT_TRUE(c.open) << k.what;
    EXPECT_FALSE(c.status) << k.what;
  }
  // The same swarm without the alias arms: the refusal is the alias's.
  BlueprintClient c;
  c.org_blueprints = {
      with_body("o-1", "fine", "agents:\n  - {id: a, name: A, gx: 0, gy: 0, width: 1, height: 1}\nwires: []\n")};
  EXPECT_TRUE(act(c, StampAction{"o-1"}));
}

TEST(GuiBlueprints, AKeyLikeContextDocumentAndToolVariablesAreNamedBeforePlacing) {
  protocol::SwarmFile f = pair_file();
  f.agents.push_back(agent("ctx", "Notes", 6));
  f.agents.back().doc_text = "deploy with sk-ant-api03-abcdefghijklmnopqrstuv please";
  f.agents.push_back(agent("tool", "Mailer", 9));
  f.agents.back().tool_env_var = "SMTP_PASSWORD";
  BlueprintClient c;
  c.marketplace = {with_body("m-1", "Leaky", body_of(f))};
  ::testing::internal::CaptureStdout();
  auto stamp = act(c, StampAction{"m-1"});
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->summary.secret_suspects, std::vector<std::string>{"Notes"});
  EXPECT_EQ(stamp->summary.tool_env_vars, std::vector<std::string>{"Mailer: SMTP_PASSWORD"});
  EXPECT_NE(out.find("WARNING: the document of Notes looks like it contains a pasted secret value"), std::string::npos);
  EXPECT_NE(out.find("its tools read environment variables: Mailer: SMTP_PASSWORD"), std::string::npos);
}

}  // namespace
}  // namespace vumo::gui::account
