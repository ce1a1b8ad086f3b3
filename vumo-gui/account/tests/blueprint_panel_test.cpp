// The blueprint window: when it shows, the lazy loads of its tabs, and what
// each reported action does (the stamp is read as the panel's result).
#include "vumo/gui/account/blueprint_panel.hpp"

#include <gtest/gtest.h>

#include "support/stub_control_plane.hpp"
#include "vumo/core/swarm_codec.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/ui/headless_frame.hpp"

namespace vumo::gui::account {
namespace {

using namespace std::chrono_literals;
using gui::testing::StubControlPlane;
using gui::testing::StubReply;

std::string swarm_body(size_t agents, size_t wires) {
  protocol::SwarmFile f;
  for (size_t i = 0; i < agents; ++i) {
    protocol::SwarmAgent a;
    a.id = "a" + std::to_string(i);
    a.name = "Agent " + std::to_string(i);
    a.width = a.height = 2;
    a.gx = static_cast<int32_t>(3 * i);
    f.agents.push_back(a);
  }
  for (size_t i = 0; i < wires; ++i) f.wires.push_back({"a0", "a1", std::nullopt});
  return *core::serialize_swarm_file(f, core::SwarmFormat::Toml);
}

BlueprintListing with_body(std::string id, std::string body) {
  BlueprintListing b;
  b.id = std::move(id);
  b.body = std::move(body);
  return b;
}

Auth signed_in_auth() {
  Auth auth;
  auth.session = AuthSession{"tok-1", "", "op@example.com", "", std::chrono::steady_clock::now() + 1h};
  return auth;
}

TEST(GuiBlueprintPanel, OpeningWhileSignedOutLoadsNothingAndShowsNothing) {
  ui::HeadlessFrame frame;
  BlueprintClient c;
  Auth auth;
  bool asked = true;
  auto stamp = frame.run(ui::InputFrame{}, [&] { return draw_blueprint_panel(c, auth, asked); });
  EXPECT_FALSE(stamp);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(c.open);
  EXPECT_EQ(c.error, "sign in to see your library");
  EXPECT_FALSE(frame.window_drawn("blueprint-library"));
}

TEST(GuiBlueprintPanel, TabsLoadOnceAndRefreshLoadsAgain) {
  StubControlPlane cp;
  cp.on("GET", "/blueprints", StubReply{200, R"([{"id":"b-1","name":"mine"}])"});
  cp.on("GET", "/org/blueprints", StubReply{200, R"([{"id":"o-1","name":"ours"}])"});
  ui::HeadlessFrame frame;
  BlueprintClient c;
  c.access_token.set("tok-1");
  Auth auth = signed_in_auth();
  bool asked = true;
  auto frame_once = [&] {
    frame.run(ui::InputFrame{}, [&] { return draw_blueprint_panel(c, auth, asked); });
    drain_blueprint_events(c);
  };
  frame_once();
  EXPECT_TRUE(c.open);
  EXPECT_TRUE(frame.window_drawn("blueprint-library"));
  for (int i = 0; i < 500 && !c.library_fetched; ++i) {
    std::this_thread::sleep_for(10ms);
    frame_once();
  }
  ASSERT_TRUE(c.library_fetched);
  for (int round = 0; round < 2; ++round) {
    BlueprintWindowReport r;
    r.tab = BlueprintTab::Org;
    (void)apply_blueprint_window_report(c, r);
    for (int i = 0; i < 500 && (c.loading_org || !c.org_fetched); ++i) {
      std::this_thread::sleep_for(10ms);
      frame_once();
    }
  }
  EXPECT_EQ(cp.count("GET", "/org/blueprints"), 1u);
  BlueprintWindowReport refresh;
  refresh.refresh = true;
  (void)apply_blueprint_window_report(c, refresh);
  for (int i = 0; i < 500 && c.loading_org; ++i) {
    std::this_thread::sleep_for(10ms);
    frame_once();
  }
  EXPECT_EQ(cp.count("GET", "/org/blueprints"), 2u);
  EXPECT_EQ(cp.count("GET", "/blueprints"), 1u);
  EXPECT_EQ(c.org_blueprints.at(0).name, "ours");

  // Signed out: the window closes in that frame.
  auth.session.reset();
  frame_once();
  EXPECT_FALSE(c.open);
  EXPECT_FALSE(frame.window_drawn("blueprint-library"));
}

TEST(GuiBlueprintPanel, AStampIsArmedOnlyFromAValidSwarmBody) {
  BlueprintClient c;
  c.open = true;
  c.library = {with_body("b-1", swarm_body(2, 1)), with_body("e-1", ""), with_body("z-1", swarm_body(0, 0)),
               with_body("t-1", "not = [a swarm")};
  c.marketplace = {with_body("b-1", swarm_body(3, 0))};
  for (const char* bad : {"e-1", "z-1", "t-1", "nope"}) {
    BlueprintWindowReport r;
    r.action = StampAction{bad};
    EXPECT_FALSE(apply_blueprint_window_report(c, r)) << bad;
    EXPECT_EQ(c.error, "that blueprint body is not a valid swarm") << bad;
    EXPECT_TRUE(c.open);
  }
  BlueprintWindowReport r;
  r.action = StampAction{"b-1"};
  auto stamp = apply_blueprint_window_report(c, r);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->file.agents.size(), 2u);  // the library's copy
  EXPECT_EQ(stamp->file.wires.size(), 1u);
  EXPECT_FALSE(c.open);
  EXPECT_EQ(c.status, "click the canvas to stamp");
}

TEST(GuiBlueprintPanel, RenamesAreTrimmedAndBlankOnesSendNothing) {
  StubControlPlane cp;
  cp.on("PUT", "/blueprints/b-1", StubReply{200, R"({"id":"b-1","name":"new name"})"});
  BlueprintClient c;
  c.access_token.set("tok-1");
  c.library = {with_body("b-1", "")};
  BlueprintWindowReport begin;
  begin.action = BeginRenameAction{"b-1", "old name"};
  (void)apply_blueprint_window_report(c, begin);
  EXPECT_EQ(c.renaming, "b-1");
  EXPECT_EQ(c.rename_text, "old name");
  BlueprintWindowReport blank;
  blank.rename_text = "   ";
  blank.action = CommitRenameAction{"b-1", "   "};
  (void)apply_blueprint_window_report(c, blank);
  EXPECT_FALSE(c.renaming);
  BlueprintWindowReport commit;
  commit.action = CommitRenameAction{"b-1", "  new name \t"};
  (void)apply_blueprint_window_report(c, commit);
  for (int i = 0; i < 500 && !c.status; ++i) {
    std::this_thread::sleep_for(10ms);
    drain_blueprint_events(c);
  }
  EXPECT_EQ(c.library[0].name, "new name");
  auto puts = cp.seen_at("PUT", "/blueprints/b-1");
  ASSERT_EQ(puts.size(), 1u);
  EXPECT_EQ(puts[0].body, R"({"name":"new name"})");
  BlueprintWindowReport close;
  close.close = true;
  c.renaming = "b-1";
  c.open = true;
  (void)apply_blueprint_window_report(c, close);
  EXPECT_FALSE(c.open || c.renaming);
}

}  // namespace
}  // namespace vumo::gui::account
