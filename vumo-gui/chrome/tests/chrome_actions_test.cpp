// The chrome's actions carried out on a world, without a window: the
// signed-in rule (refused actions print their line and send nothing to the
// control plane), the swarm menu's part, the canvas's toggles, the banner
// choice and the voice controls' engine.
#include <gtest/gtest.h>

#include <thread>

#include "scoped_env.hpp"
#include "support/stub_http_server.hpp"
#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/blueprints.hpp"
#include "vumo/gui/account/org_switcher.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/canvas/state.hpp"
#include "vumo/gui/chrome/chrome.hpp"
#include "vumo/gui/voice/comms_status.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/connection/targets.hpp"
#include "vumo/gui/files/swarm_registry_handle.hpp"

namespace vumo::gui::chrome {
namespace {

using namespace std::chrono_literals;

struct Chrome {
  vumo::testing::TempDir dir;
  ecs::World world;
  std::vector<std::string> err, out;
  Chrome() {
    // The address book is the test's own, never the operator's.
    world.insert_resource(
        files::SwarmRegistryHandle{std::make_shared<files::SwarmRegistryFile>(dir.path() / "swarms.toml")});
    world.insert_resource(ChromeOut{[this](const std::string& l) { err.push_back(l); },
                                    [this](const std::string& l) { out.push_back(l); }});
    world.init_resource<account::Auth>();
    // A token is at hand, so only the signed-in rule can keep a request back.
    world.init_resource<account::BlueprintClient>().access_token.set("jwt-1");
    world.init_resource<common::PublishRequest>();
    world.init_resource<canvas::SaveBlueprintRequest>();
    world.init_resource<canvas::ExportRequest>();
  }
  void sign_in() {
    account::AuthSession s;
    s.access_jwt = "jwt-1";
    s.email = "op@example.com";
    world.get_resource<account::Auth>()->session = s;
  }
};

class GuiChromeActions : public ::testing::Test {
 protected:
  void SetUp() override {
    stub.on("GET", "/blueprints", {200, "[]"});
    stub.start();
    env.set("JAXO_AUTH_BASE", stub.url());
  }
  gui::testing::StubHttpServer stub;
  vumo::testing::ScopedEnv env;
};

TEST_F(GuiChromeActions, SignedOutTheAccountActionsPrintTheirRefusalAndRequestNothing) {
  struct Case {
    ChromeAction action;
    std::string line;
  };
  const std::vector<Case> cases = {
      {action::Publish{}, "[publish] ignored \u2014 not signed in"},
      {action::AddCredits{}, "[billing] ignored \u2014 not signed in"},
      {action::AddCard{}, "[billing] ignored \u2014 not signed in"},
      {action::BoxPlan{}, "[billing] ignored \u2014 not signed in"},
      {action::SaveBlueprint{}, "[blueprint] ignored \u2014 not signed in"},
      {action::BrowseLibrary{}, "[blueprint] ignored \u2014 not signed in"},
  };
  for (const auto& c : cases) {
    Chrome ch;
    apply_chrome_action(ch.world, c.action);
    EXPECT_EQ(ch.err, std::vector<std::string>{c.line}) << c.action.index();
    EXPECT_FALSE(ch.world.get_resource<common::PublishRequest>()->pending);
    EXPECT_FALSE(ch.world.get_resource<canvas::SaveBlueprintRequest>()->pending);
    EXPECT_FALSE(ch.world.get_resource<account::BlueprintClient>()->open);
    EXPECT_TRUE(ch.out.empty());
  }
  std::this_thread::sleep_for(300ms);  // what is tested is that nothing is sent
  EXPECT_TRUE(stub.seen().empty());
}

TEST_F(GuiChromeActions, SignedInTheyAreCarriedOut) {
  Chrome ch;
  ch.sign_in();
  apply_chrome_action(ch.world, action::Publish{});
  EXPECT_TRUE(ch.world.get_resource<common::PublishRequest>()->pending);
  apply_chrome_action(ch.world, action::SaveBlueprint{});
  EXPECT_TRUE(ch.world.get_resource<canvas::SaveBlueprintRequest>()->pending);
  apply_chrome_action(ch.world, action::BrowseLibrary{});
  EXPECT_TRUE(ch.world.get_resource<account::BlueprintClient>()->open);
  for (int i = 0; i < 200 && stub.count("GET", "/blueprints") == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(stub.count("GET", "/blueprints"), 1u);
  // Opened again after a load: no second request.
  ch.world.get_resource<account::BlueprintClient>()->library_fetched = true;
  apply_chrome_action(ch.world, action::BrowseLibrary{});
  std::this_thread::sleep_for(200ms);  // what is tested is that no second request goes out
  EXPECT_EQ(stub.count("GET", "/blueprints"), 1u);

  // The billing entries belong to the billing room: without it they do nothing.
  apply_chrome_action(ch.world, action::AddCredits{});
  apply_chrome_action(ch.world, action::AddCard{});
  apply_chrome_action(ch.world, action::BoxPlan{});
  EXPECT_TRUE(ch.out.empty());
  EXPECT_TRUE(ch.err.empty());

  apply_chrome_action(ch.world, action::SignOut{});
  EXPECT_FALSE(ch.world.get_resource<account::Auth>()->session);
  EXPECT_TRUE(ch.world.get_resource<account::Auth>()->signed_out);
}

TEST_F(GuiChromeActions, ExportNeedsNoAccountAndCarriesTheSelectionFlag) {
  for (const bool selection : {false, true}) {
    Chrome ch;
    apply_chrome_action(ch.world, action::Export{selection});
    EXPECT_EQ(ch.world.get_resource<canvas::ExportRequest>()->pending, std::optional<bool>(selection));
    EXPECT_TRUE(ch.err.empty());
  }
}

TEST_F(GuiChromeActions, SwarmMenuActionsGoToTheSwarmMenu) {
  Chrome ch;
  auto& menu = ch.world.init_resource<connection::SwarmMenuState>();
  files::SwarmEntry e;
  e.name = "box";
  e.kind = files::SwarmKind::Remote;
  e.url = "http://127.0.0.1:9";
  menu.registry = files::SwarmRegistry{};
  menu.registry->swarm.push_back(e);
  ch.world.init_resource<common::ConnectRequest>();
  apply_chrome_action(ch.world, connection::MenuConnect{"box"});
  const auto& target = ch.world.get_resource<common::ConnectRequest>()->target;
  ASSERT_TRUE(target);
  EXPECT_EQ(common::target_name(*target), "box");
}

// The draw only reads the menu's copy: the system before it loads that copy
// (a first load seeds the file) while the browser is open, and only then.
TEST_F(GuiChromeActions, TheBrowsersAddressBookIsLoadedBeforeTheDrawWhileItIsOpen) {
  Chrome ch;
  const auto file = ch.dir.path() / "swarms.toml";
  auto& browser = ch.world.init_resource<SwarmBrowser>();
  load_swarm_browser_registry(ch.world);
  EXPECT_FALSE(ch.world.init_resource<connection::SwarmMenuState>().registry);
  EXPECT_FALSE(std::filesystem::exists(file));

  browser.open = true;
  load_swarm_browser_registry(ch.world);
  auto& menu = *ch.world.get_resource<connection::SwarmMenuState>();
  EXPECT_EQ(menu.registry, files::seeded_swarm_registry());
  EXPECT_TRUE(std::filesystem::exists(file));
  // Loaded once: the menu's copy is what its edits keep up to date.
  menu.registry->swarm.clear();
  load_swarm_browser_registry(ch.world);
  EXPECT_TRUE(menu.registry->swarm.empty());
}

TEST_F(GuiChromeActions, OrganisationRequestsOpenTheOrganisationWindows) {
  Chrome ch;
  auto& browser = ch.world.init_resource<SwarmBrowser>();
  browser.open_org_switcher = true;
  take_org_requests(ch.world);
  const auto* windows = ch.world.get_resource<account::OrgWindowRequests>();
  ASSERT_NE(windows, nullptr);
  EXPECT_TRUE(windows->open_org_switcher);
  EXPECT_FALSE(windows->open_org_view);
  ch.world.get_resource<SwarmBrowser>()->open_org_view = true;
  take_org_requests(ch.world);
  EXPECT_TRUE(ch.world.get_resource<account::OrgWindowRequests>()->open_org_view);
  EXPECT_FALSE(ch.world.get_resource<SwarmBrowser>()->open_org_switcher);
  EXPECT_FALSE(ch.world.get_resource<SwarmBrowser>()->open_org_view);
  EXPECT_TRUE(ch.out.empty());
}

TEST_F(GuiChromeActions, TheCanvasTogglesReachTheLogWindowAndHelpCard) {
  Chrome ch;
  auto& state = ch.world.init_resource<canvas::CanvasState>();
  state.outbox = {canvas::intent::ToggleLogPanel{}, canvas::intent::OpenTerminal{"a"}, canvas::intent::ToggleHelp{},
                  canvas::intent::ToggleLogPanel{}, canvas::intent::ToggleHelp{},      canvas::intent::ToggleHelp{}};
  take_chrome_intents(ch.world);
  EXPECT_TRUE(ch.world.init_resource<LogPanel>().open);   // open at start, toggled twice
  EXPECT_TRUE(ch.world.init_resource<HelpPanel>().open);  // three times
  const auto& left = ch.world.get_resource<canvas::CanvasState>()->outbox;
  ASSERT_EQ(left.size(), 1u);  // the terminal's own stays for its room
  EXPECT_TRUE(std::holds_alternative<canvas::intent::OpenTerminal>(left.front()));
}

TEST_F(GuiChromeActions, TheBannerFollowsTheConnectionsHistory) {
  Chrome ch;
  ch.world.insert_resource(common::SwarmConnection{"alpha", std::nullopt, std::nullopt});
  EXPECT_EQ(choose_banner(ch.world), BannerKind::Start);
  ch.world.init_resource<HasConnected>().value = true;  // a link was up once
  ch.world.get_resource<common::SwarmConnection>()->client = ch.world.spawn();
  EXPECT_EQ(choose_banner(ch.world), BannerKind::Reconnecting);
  ch.world.init_resource<common::ReconnectState>().gave_up = true;
  EXPECT_EQ(choose_banner(ch.world), BannerKind::GaveUp);
}

TEST(GuiChromeActionNames, TheSwarmMenusPartMapsOntoItsActions) {
  EXPECT_EQ(swarm_menu_action(connection::MenuRemove{"x"}),
            std::optional<connection::SwarmMenuAction>(connection::MenuRemove{"x"}));
  EXPECT_FALSE(swarm_menu_action(action::Publish{}));
  EXPECT_TRUE(needs_sign_in(action::BoxPlan{}));
  EXPECT_FALSE(needs_sign_in(action::Export{true}));
}

// The voice row shows with the voice room and an engine; Join asks that
// engine with its own key (never the control plane's token); once joined
// the row stays without the engine, so Leave stays within reach.
TEST(GuiChromeVoice, TheRowNeedsAnEngineToJoinAndStaysUntilLeft) {
  Chrome ch;
  ch.sign_in();
  gui::testing::StubHttpServer engine;
  engine.on("POST", "/api/v1/comms/room-token", gui::testing::StubReply{401, "{}"});
  engine.start();
  ch.world.insert_resource(voice::VoiceBackends{nullptr, std::make_shared<voice::FakeAudioHost>()});
  EXPECT_FALSE(top_bar_voice(ch.world));  // no voice room (JAXO_COMMS=0)
  ch.world.init_resource<voice::Comms>();
  EXPECT_FALSE(top_bar_voice(ch.world));  // no engine yet
  apply_top_bar_voice(ch.world, voice::VoiceIntent::Join);
  EXPECT_FALSE(ch.world.get_resource<voice::Comms>()->joined);

  ch.world.insert_resource(connection::EngineApi{connection::EngineApiTarget{engine.url(), "engine-key"}});
  ASSERT_TRUE(top_bar_voice(ch.world));
  EXPECT_FALSE(top_bar_voice(ch.world)->joined);
  apply_top_bar_voice(ch.world, voice::VoiceIntent::Join);
  EXPECT_TRUE(top_bar_voice(ch.world)->joined);
  for (int i = 0; i < 300 && engine.seen().empty(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(engine.seen().size(), 1u);
  EXPECT_EQ(engine.seen()[0].headers["Authorization"], "Bearer engine-key");

  ch.world.remove_resource<connection::EngineApi>();
  ASSERT_TRUE(top_bar_voice(ch.world));
  apply_top_bar_voice(ch.world, voice::VoiceIntent::Leave);
  auto& comms = *ch.world.get_resource<voice::Comms>();
  EXPECT_FALSE(comms.joined);
  for (int i = 0; i < 300 && comms.run && !comms.run->ended->load(); ++i) std::this_thread::sleep_for(10ms);
  (void)voice::take_voice_snapshot(comms);  // lets go of the ended thread
  EXPECT_FALSE(top_bar_voice(ch.world));
}

}  // namespace
}  // namespace vumo::gui::chrome
