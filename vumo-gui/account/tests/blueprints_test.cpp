// The blueprint library client against the stub control plane: list and
// record reading, the requests and their workers, and the events' effects.
#include "vumo/gui/account/blueprints.hpp"

#include <gtest/gtest.h>

#include "support/blueprint_client_support.hpp"
#include "support/stub_control_plane.hpp"
#include "vumo/gui/account/token_client.hpp"

namespace vumo::gui::account {
namespace {

using namespace std::chrono_literals;
using gui::testing::StubControlPlane;
using gui::testing::StubReply;

using gui::testing::drain_until;
using gui::testing::SignedIn;

BlueprintListing listing(std::string id, std::string name) {
  BlueprintListing b;
  b.id = std::move(id);
  b.name = std::move(name);
  return b;
}

TEST(GuiBlueprint, ListsAndRecordsAreReadWithTheirDefaults) {
  auto list = parse_blueprint_list(R"([{"name":"only a name"},{"id":"b-1"},7,{"id":""},
      {"id":"b-2","name":"","visibility":"org","recommended_tier":"4gb","body":"x","owner_principal_id":"p","extra":1}])");
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (BlueprintListing{"b-1", "(unnamed)", "", "private", "", "", "2gb"}));
  EXPECT_EQ((*list)[1], (BlueprintListing{"b-2", "", "", "org", "p", "x", "4gb"}));
  EXPECT_EQ(parse_blueprint_list(R"({"id":"b-1"})").error(), "blueprint list response was not a JSON array");
  EXPECT_EQ(parse_blueprint_list("<html>").error().rfind("bad blueprint list response: ", 0), 0u);
  EXPECT_EQ(parse_blueprint_response(R"({"name":"x"})").error(), "blueprint missing `id`");
  EXPECT_EQ(parse_blueprint_response("").error().rfind("bad blueprint response: ", 0), 0u);

  EXPECT_EQ(
      new_blueprint_json(NewBlueprint{"n", "d", std::nullopt, "org", "2gb", "b"}),
      nlohmann::json::parse(
          R"({"name":"n","description":"d","swarm_id":null,"visibility":"org","recommended_tier":"2gb","body":"b"})"));
  BlueprintPatch patch;
  patch.visibility = "public";
  EXPECT_EQ(blueprint_patch_json(patch), nlohmann::json::parse(R"({"visibility":"public"})"));
}

TEST(GuiBlueprint, LoadsCarryTheTokenAndNeverOverlap) {
  StubControlPlane cp("///");
  cp.on("GET", "/blueprints", StubReply{200, R"([{"id":"b-1","name":"one"}])", 300ms});
  BlueprintClient c;
  request_blueprint_library(c);  // signed out
  EXPECT_EQ(c.error, "sign in to see your library");
  EXPECT_FALSE(c.loading_library);
  request_org_blueprints(c);
  EXPECT_EQ(c.error, "sign in to see your org's blueprints");
  request_marketplace(c);
  EXPECT_EQ(c.error, "sign in to browse the marketplace");
  EXPECT_TRUE(cp.seen().empty());

  SignedIn in;
  c.access_token = in.token;
  request_blueprint_library(c);
  EXPECT_TRUE(c.loading_library);
  EXPECT_FALSE(c.error);
  request_blueprint_library(c);  // still loading: nothing
  ASSERT_TRUE(drain_until(c, [&] { return c.library_fetched; }));
  EXPECT_FALSE(c.loading_library);
  ASSERT_EQ(c.library.size(), 1u);
  EXPECT_EQ(c.library[0].name, "one");
  auto seen = cp.seen_at("GET", "/blueprints");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer tok-1");
  EXPECT_EQ(seen[0].headers.count("content-type"), 0u);
}

TEST(GuiBlueprint, FailuresNameTheOperationAndFreeEveryLoad) {
  StubControlPlane cp;
  SignedIn in;
  cp.on("GET", "/org/blueprints", StubReply{200, "[]", 400ms});
  cp.on("GET", "/blueprints", StubReply{500, "secret detail"});
  cp.on("PUT", "/blueprints/b-1", StubReply{500, "{}"});
  cp.on("DELETE", "/blueprints/b-1", StubReply{401, "{}"});
  cp.on("GET", "/marketplace", StubReply{200, R"({"not":"a list"})"});
  const struct {
    std::function<void(BlueprintClient&)> call;
    std::string error;
  } cases[] = {
      {request_blueprint_library, "load library failed (500)"},
      {[](BlueprintClient& c) { set_blueprint_tier(c, "b-1", "4gb"); }, "update failed (500)"},
      {[](BlueprintClient& c) { delete_blueprint(c, "b-1"); }, "unauthorized \u2014 sign in again"},
      {request_marketplace, "blueprint list response was not a JSON array"},
  };
  size_t org_loads = 0;
  for (const auto& k : cases) {
    BlueprintClient c;
    c.access_token = in.token;
    request_org_blueprints(c);  // still running when the failure comes
    k.call(c);
    ASSERT_TRUE(drain_until(c, [&] { return c.error.has_value(); }));
    EXPECT_EQ(*c.error, k.error);
    EXPECT_FALSE(c.loading_org || c.loading_library || c.loading_marketplace);
    // The org load can be asked again at once.
    request_org_blueprints(c);
    EXPECT_TRUE(c.loading_org);
    EXPECT_FALSE(c.error);
    ASSERT_TRUE(drain_until(c, [&] { return c.org_fetched; }));
    org_loads += 2;
    ASSERT_TRUE(drain_until(c, [&] { return cp.count("GET", "/org/blueprints") >= org_loads; }));
    EXPECT_EQ(cp.count("GET", "/org/blueprints"), org_loads);
  }
  EXPECT_EQ(cp.seen_at("PUT", "/blueprints/b-1").at(0).body, R"({"recommended_tier":"4gb"})");

  vumo::testing::ScopedEnv env;
  env.set("JAXO_AUTH_BASE", "http://127.0.0.1:1");
  BlueprintClient c;
  c.access_token = in.token;
  request_blueprint_library(c);
  ASSERT_TRUE(drain_until(c, [&] { return c.error.has_value(); }));
  EXPECT_EQ(c.error->rfind("load library request failed: ", 0), 0u) << *c.error;
}

TEST(GuiBlueprint, SavedUpdatedAndDeletedChangeOnlyTheLibrary) {
  BlueprintClient c;
  c.library = {listing("b-1", "one"), listing("b-2", "two")};
  c.marketplace = {listing("m-1", "market")};
  (void)c.tx.send(BlueprintSaved{listing("b-2", "two again")});
  (void)c.tx.send(BlueprintSaved{listing("b-3", "three")});
  drain_blueprint_events(c);
  ASSERT_EQ(c.library.size(), 3u);
  EXPECT_EQ(c.library[0].id, "b-3");
  EXPECT_EQ(c.library[2].name, "two");
  EXPECT_EQ(c.status, "saved \u201cthree\u201d");

  (void)c.tx.send(BlueprintUpdated{listing("m-1", "market renamed")});
  drain_blueprint_events(c);
  EXPECT_EQ(c.status, "updated \u201cmarket renamed\u201d");
  EXPECT_EQ(c.marketplace[0].name, "market");
  EXPECT_EQ(c.library.size(), 3u);
  (void)c.tx.send(BlueprintUpdated{listing("b-1", "one renamed")});
  (void)c.tx.send(BlueprintDeleted{"b-2"});
  drain_blueprint_events(c);
  ASSERT_EQ(c.library.size(), 2u);
  EXPECT_EQ(c.library[1].name, "one renamed");
  EXPECT_EQ(c.status, "deleted a blueprint");
  c.error = "old";
  (void)c.tx.send(BlueprintFailed{"x"});
  drain_blueprint_events(c);
  EXPECT_EQ(c.error, "x");
  EXPECT_EQ(c.status, "deleted a blueprint");
}

TEST(GuiBlueprint, IdsArePercentEncodedAsOnePathSegment) {
  StubControlPlane cp;
  SignedIn in;
  const std::string id = "a/../b?x";
  cp.on("PUT", "/blueprints/a%2F..%2Fb%3Fx", StubReply{200, R"({"id":"a/../b?x","name":"n","visibility":"org"})"});
  cp.on("DELETE", "/blueprints/a%2F..%2Fb%3Fx", StubReply{204, ""});
  cp.on("DELETE", "/blueprints/%2E%2E", StubReply{204, ""});
  BlueprintClient c;
  c.access_token = in.token;
  c.library = {listing(id, "old")};
  set_blueprint_visibility(c, id, "org");
  ASSERT_TRUE(drain_until(c, [&] { return c.status.has_value(); }));
  EXPECT_EQ(c.library[0].visibility, "org");
  delete_blueprint(c, id);
  delete_blueprint(c, "..");
  ASSERT_TRUE(drain_until(c, [&] { return cp.count("DELETE", "/blueprints/%2E%2E") == 1 && c.library.empty(); }));
  for (const auto& s : cp.seen()) EXPECT_EQ(s.query, "") << s.path;
  EXPECT_EQ(cp.count("PUT", "/blueprints/a%2F..%2Fb%3Fx"), 1u);
  EXPECT_EQ(cp.count("DELETE", "/blueprints/a%2F..%2Fb%3Fx"), 1u);
  EXPECT_FALSE(c.error);
}

TEST(GuiBlueprint, AForkIsAPrivateCopyAndNeedsASignIn) {
  StubControlPlane cp;
  BlueprintClient c;
  BlueprintListing m{"m-1", "market", "desc", "public", "p-9", "body text", "4gb"};
  fork_blueprint(c, m);  // signed out: through the channel
  drain_blueprint_events(c);
  EXPECT_EQ(c.error, "sign in to fork blueprints");

  SignedIn in;
  c.access_token = in.token;
  cp.on("POST", "/blueprints", StubReply{200, R"({"id":"b-9","name":"market"})"});
  fork_blueprint(c, m);
  EXPECT_EQ(c.status, "forking \u201cmarket\u201d\u2026");
  EXPECT_FALSE(c.error);
  ASSERT_TRUE(drain_until(c, [&] { return !c.library.empty(); }));
  EXPECT_EQ(c.library[0].id, "b-9");
  EXPECT_EQ(nlohmann::json::parse(cp.seen_at("POST", "/blueprints").at(0).body),
            nlohmann::json::parse(R"({"name":"market","description":"desc","swarm_id":null,"visibility":"private",
                                      "recommended_tier":"4gb","body":"body text"})"));
}

}  // namespace
}  // namespace vumo::gui::account
