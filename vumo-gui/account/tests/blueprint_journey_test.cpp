// The blueprint journey against the stub control plane: a store that keeps
// the body, one that changes a character of it, a refused save, no token.
#include "vumo/gui/account/blueprint_journey.hpp"

#include <gtest/gtest.h>

#include "support/stub_control_plane.hpp"
#include "vumo/core/swarm_codec.hpp"

namespace vumo::gui::account {
namespace {

using gui::testing::StubControlPlane;
using gui::testing::StubReply;

TEST(GuiBlueprintJourney, TheContextDocumentSurvivesAnUnchangedStore) {
  EXPECT_EQ(std::string(kJourneyMarker).size(), 67u);
  StubControlPlane cp;
  cp.serve_blueprint_store();
  auto r = run_blueprint_journey(cp.url() + "///", "jwt-1");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->agents.size(), 2u);
  EXPECT_EQ(r->wires.size(), 1u);
  auto posts = cp.seen_at("POST", "/blueprints");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].headers.at("authorization"), "Bearer jwt-1");
  auto body = nlohmann::json::parse(posts[0].body);
  EXPECT_EQ(body["name"], "journey-blueprint");
  EXPECT_EQ(body["description"], "canvas selection saved to the account");
  EXPECT_TRUE(body["swarm_id"].is_null());
  EXPECT_EQ(body["visibility"], "org");
  EXPECT_EQ(body["recommended_tier"], "2gb");
  auto sent = core::parse_swarm_file_any(body["body"].get<std::string>());
  ASSERT_TRUE(sent);
  EXPECT_EQ(*sent, *r);
  EXPECT_EQ(cp.count("GET", "/blueprints"), 1u);
}

TEST(GuiBlueprintJourney, FailuresOfTheStoreAreNamed) {
  {
    StubControlPlane cp;
    cp.serve_blueprint_store([](std::string& b) {
      const size_t at = b.find("survived");
      if (at != std::string::npos) b[at] = 'S';
    });
    auto r = run_blueprint_journey(cp.url(), "jwt-1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "doc_text did not survive the control round-trip");
    EXPECT_EQ(cp.count("POST", "/blueprints"), 1u);
    EXPECT_EQ(cp.count("GET", "/blueprints"), 1u);
  }
  const struct {
    StubReply post, get;
    std::string error;
  } cases[] = {
      {{401, R"({"error":"bad token eyJhbGc.eyJzdWIi.sig"})"},
       {200, "[]"},
       R"(save failed (401): {"error":"bad token ***"})"},
      {{200, R"({"id":"b-1"})"}, {200, R"([{"id":"b-2"}])"}, "saved blueprint missing from the library listing"},
      {{200, R"({"id":"b-1"})"}, {503, "down"}, "load failed (503): down"},
      {{200, R"({"id":"b-1"})"},
       {200, R"([{"id":"b-1","body":"[nope"}])"},
       "control body did not decode as a swarm file"},
      {{200, R"({"no":"id"})"}, {200, "[]"}, "blueprint missing `id`"},
  };
  for (const auto& c : cases) {
    StubControlPlane cp;
    cp.on("POST", "/blueprints", c.post);
    cp.on("GET", "/blueprints", c.get);
    auto r = run_blueprint_journey(cp.url(), "jwt-1");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(GuiBlueprintJourney, WithoutATokenNothingIsAsked) {
  StubControlPlane cp;
  cp.serve_blueprint_store();
  for (const auto& [url, token] : {std::pair<std::string, std::string>{cp.url(), ""}, {"", "jwt"}}) {
    auto rx = start_blueprint_journey(url, token);
    auto r = rx.recv();
    ASSERT_TRUE(r);
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error(), "VUMO_CONTROL_URL / VUMO_CONTROL_JWT not set");
  }
  EXPECT_TRUE(cp.seen().empty());
}

TEST(GuiBlueprintJourney, TheTokenGoesOnlyWhereItCannotBeRead) {
  // A control plane at plain http on another host is refused before any
  // request; http on loopback is the test's own and is asked.
  auto r = run_blueprint_journey("http://control.example.test", "jwt-1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "refusing to send credentials over http to control.example.test");
}

TEST(GuiBlueprintJourney, ASelectionThatLooksLikeItHoldsASecretIsNotSaved) {
  const core::GridSnapshot board = journey_board();
  const std::vector<std::string> ids = {"local-agent", "local-ctx"};
  auto clean = selection_swarm_text(board, ids, {{"local-ctx", kJourneyMarker}});
  ASSERT_TRUE(clean) << clean.error();
  auto pasted =
      selection_swarm_text(board, ids, {{"local-ctx", "key: sk-ant-api03-AbCdEfGhIjKlMnOpQrStUvWxYz0123456789"}});
  ASSERT_FALSE(pasted);
  EXPECT_NE(pasted.error().find("Journey Context"), std::string::npos) << pasted.error();
  auto none = selection_swarm_text(board, {}, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "emit produced no swarm file");
}

}  // namespace
}  // namespace vumo::gui::account
