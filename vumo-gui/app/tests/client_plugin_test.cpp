#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "file_text.hpp"
#include "scoped_env.hpp"
#include "vumo/gui/app/app_icon.hpp"
#include "vumo/gui/app/assembly.hpp"
#include "vumo/gui/app/client_plugin.hpp"
#include "vumo/gui/account/org_switcher.hpp"
#include "vumo/gui/app/window.hpp"
#include "vumo/gui/canvas/avatar_input.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"
#include "vumo/gui/common/client_log.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/voice/comms_status.hpp"
#include "vumo/gui/files/swarm_registry_handle.hpp"
#include "vumo/gui/files/ui_config.hpp"
#include "vumo/gui/panels/side_panel.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::gui::app {
namespace {

using namespace std::chrono_literals;
using vumo::testing::ScopedEnv;
using vumo::testing::TempDir;

// Declared after the test's folder and environment: the workers its frames
// started (a first dial's connect worker) are joined before those go.
struct WorkersJoined {
  ~WorkersJoined() { common::workers().stop_and_join(2s); }
};

// The plugin opens a registry file from the environment (the operator's
// data folder) only when it is given none: a test that builds the plugin
// without an environment of its own gives it a file in a folder of its own.
struct OwnRegistry {
  void give_to(ecs::App& app) const { app.insert_resource(files::SwarmRegistryHandle{file}); }
  TempDir dir;
  std::shared_ptr<files::SwarmRegistryFile> file =
      std::make_shared<files::SwarmRegistryFile>(dir.path() / "swarms.toml");
};

TEST(GuiClientPlugin, VoiceStateFollowsJaxoComms) {
  struct Case {
    std::optional<std::string> value;
    bool comms;
  };
  const Case cases[] = {{std::nullopt, true}, {"0", false}, {"00", true}, {"1", true},
                        {"off", true},        {"", true},   {" 0", true}};
  for (const auto& c : cases) {
    ScopedEnv env;
    if (c.value)
      env.set("JAXO_COMMS", *c.value);
    else
      env.unset("JAXO_COMMS");
    const OwnRegistry registry;
    ecs::App app;
    registry.give_to(app);
    app.add_plugin(GuiClientPlugin{});
    auto* comms = app.world().get_resource<voice::Comms>();
    EXPECT_EQ(comms != nullptr, c.comms) << c.value.value_or("(unset)");
    if (comms) {
      std::string status;
      comms->voice->with_lock([&](voice::VoiceShared& v) { status = v.status; });
      EXPECT_EQ(status, "voice off \u2014 Join to listen");
    }
    EXPECT_NE(app.world().get_resource<common::ClientLog>(), nullptr);
    EXPECT_NE(app.world().get_resource<common::ReconnectState>(), nullptr);
    EXPECT_NE(app.world().get_resource<common::ConnectRequest>(), nullptr);
    EXPECT_NE(app.world().get_resource<common::PublishRequest>(), nullptr);
  }
}

TEST(GuiClientPlugin, ResourcesPutInBeforeStayAndTheNameIsQualified) {
  const OwnRegistry registry;
  ecs::App app;
  registry.give_to(app);
  common::ReconnectState before;
  before.escalations = 4;
  app.insert_resource(before);
  common::ClientLog log;
  common::push_client_log(log, "kept");
  app.insert_resource(std::move(log));
  app.add_plugin(GuiClientPlugin{});
  EXPECT_EQ(app.world().get_resource<common::ReconnectState>()->escalations, 4u);
  EXPECT_EQ(app.world().get_resource<common::ClientLog>()->entries.size(), 1u);
  EXPECT_TRUE(app.has_plugin("vumo_gui::GuiClientPlugin"));
}

TEST(GuiClientPlugin, StartupDefersOrSkipsTheFirstDial) {
  TempDir dir;
  ScopedEnv env;
  env.set("JAXO_DATA_DIR", dir.path().string());
  env.set("VUMO_SWARMS_FILE", (dir.path() / "swarms.toml").string());
  for (const char* v : {"VUMO_CONNECT_URL", "VUMO_ENGINE_BIND", "VUMO_DATA_DIR"}) env.unset(v);
  const WorkersJoined joined;
  const std::vector<std::string> deferred = {"[gui] login gate active \u2014 deferring auto-connect until sign-in"};
  const std::vector<std::string> dialled = {"[gui] no previously-connected swarm \u2014 spawning the default local",
                                            "[gui] auto-connecting to swarm 'local' (spawn-capable)"};
  struct Case {
    std::vector<std::string> args;
    std::optional<bool> gate;
    std::vector<std::string> lines;  // the "[gui]" ones
  };
  const std::vector<Case> cases = {
      {{"vumo-gui", "--headless-new-local"}, std::nullopt, {}},
      {{"vumo-gui", "--headless-switch"}, true, {}},
      {{"vumo-gui"}, true, deferred},
      {{"vumo-gui"}, false, dialled},
      {{"vumo-gui"}, std::nullopt, dialled},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    ecs::App app;
    app.insert_resource(GuiLog{base::Log([&](const base::LogRecord& r) {
      if (r.text.starts_with("[gui]")) lines.emplace_back(r.text);
    })});
    app.insert_resource(ProcessArgs{c.args});
    if (c.gate) app.insert_resource(common::LoginGate{*c.gate});
    app.add_plugin(GuiClientPlugin{});
    app.update();
    app.update();
    const auto* conn = app.world().get_resource<common::SwarmConnection>();
    ASSERT_NE(conn, nullptr);
    EXPECT_FALSE(conn->client);
    EXPECT_EQ(lines, c.lines);  // once, not every frame
    // A dialled first swarm that is not the environment's goes through the
    // connect request to the switch, which carries it out.
    const auto* request = app.world().get_resource<common::ConnectRequest>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(conn->name, c.lines == dialled ? "local" : "");
    EXPECT_FALSE(request->target.has_value());
    const auto* sw = app.world().get_resource<connection::SwarmSwitch>();
    ASSERT_NE(sw, nullptr);
    EXPECT_EQ(sw->target.has_value(), c.lines == dialled);
  }
}

// The file put in before the plugin is the one the plugin keeps, the one the
// organisation switcher lists and the one the first dial chooses from; the
// file the environment names is never written.
TEST(GuiClientPlugin, ThePluginTheSwitcherAndTheFirstDialUseTheInsertedRegistry) {
  TempDir dir;
  ScopedEnv env;
  env.set("JAXO_DATA_DIR", (dir.path() / "data").string());
  env.set("VUMO_SWARMS_FILE", (dir.path() / "environment.toml").string());
  for (const char* v : {"VUMO_CONNECT_URL", "VUMO_ENGINE_BIND", "VUMO_DATA_DIR"}) env.unset(v);
  const WorkersJoined joined;
  auto given = std::make_shared<files::SwarmRegistryFile>(dir.path() / "given.toml");
  files::SwarmRegistry reg = files::seeded_swarm_registry();
  reg.swarm.push_back(files::SwarmEntry{.name = "beta", .data_dir = (dir.path() / "beta").string()});
  reg.swarm.push_back(files::SwarmEntry{
      .name = "box", .kind = files::SwarmKind::Remote, .url = "http://127.0.0.1:9", .last_connected_epoch = 7});
  ASSERT_TRUE(files::save_swarm_registry(*given, reg));

  std::vector<std::string> lines;
  ecs::App app;
  app.insert_resource(GuiLog{base::Log([&](const base::LogRecord& r) {
    if (r.text.starts_with("[gui]")) lines.emplace_back(r.text);
  })});
  app.insert_resource(ProcessArgs{{"vumo-gui"}});
  app.insert_resource(files::SwarmRegistryHandle{given});
  app.add_plugin(GuiClientPlugin{});
  EXPECT_EQ(files::swarm_registry_of(app.world()), given);

  ::testing::internal::CaptureStdout();
  app.update();
  app.update();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[gui] auto-connecting to most-recent swarm 'box'"), lines.end())
      << out;
  const auto* sw = app.world().get_resource<connection::SwarmSwitch>();
  ASSERT_TRUE(sw != nullptr && sw->target.has_value()) << out;
  EXPECT_EQ(common::target_name(*sw->target), "box");

  app.world().init_resource<account::OrgWindowRequests>().open_org_switcher = true;
  ui::HeadlessFrame frame;
  frame.run(ui::InputFrame{}, [&] { account::draw_org_switcher_system(app.world()); });
  EXPECT_EQ(app.world().get_resource<account::OrgSwitcher>()->local_swarms,
            (std::vector<std::string>{"local", "beta"}));

  EXPECT_FALSE(std::filesystem::exists(dir.path() / "environment.toml"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "data" / "swarms.toml"));
}

// Every run, windowed or headless, steers the avatar it predicts: the
// plugin marks it for this client's input as it arrives, once.
TEST(GuiClientPlugin, ThePredictedAvatarIsMarkedForThisClientsInput) {
  const OwnRegistry registry;
  ecs::App app;
  registry.give_to(app);
  app.insert_resource(ProcessArgs{{"vumo-gui", "--headless-switch"}});
  app.add_plugin(GuiClientPlugin{});
  auto& w = app.world();
  // Not Replicated: without a link the client lets replicated entities go.
  const ecs::Entity own = w.spawn(protocol::AvatarPos{1, 2, 0, false}, replication::Predicted{});
  const ecs::Entity other = w.spawn(protocol::AvatarPos{3, 4, 0, false});
  ::testing::internal::CaptureStdout();
  app.update();
  app.update();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(w.alive(own));
  EXPECT_TRUE(w.get<canvas::AvatarInputMarker>(own) != nullptr);
  EXPECT_TRUE(w.get<canvas::AvatarInputMarker>(other) == nullptr);
  const std::string line = fmt::format("[NET] predicted avatar arrived (entity {})", own);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  EXPECT_EQ(out.find(line), out.rfind(line)) << "printed more than once:\n" << out;
}

TEST(GuiClientPlugin, HarnessPreferenceIsSavedOnChangeOnly) {
  TempDir dir;
  ScopedEnv env;
  env.set("JAXO_DATA_DIR", dir.path().string());
  const auto path = dir.path() / "ui_config.toml";
  ecs::App app;
  app.insert_resource(files::UiCfg{});
  app.add_system(ecs::Update, "persist_preferred_harness", persist_preferred_harness);
  ::testing::internal::CaptureStdout();
  app.update();
  app.update();
  EXPECT_FALSE(std::filesystem::exists(path));  // the first frame writes nothing
  app.world().get_resource<files::UiCfg>()->config.preferred_harness = "codex";
  app.update();
  app.update();
  app.world().get_resource<files::UiCfg>()->config.preferred_harness = "claude-code";
  app.update();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[gui] saved harness preference 'codex' for newly placed agents\n"
            "[gui] saved harness preference 'claude-code' for newly placed agents\n");
  EXPECT_EQ(vumo::testing::read_text_file(path), *files::serialize_ui_config(files::UiConfig{}));
}

TEST(GuiClientPlugin, SignInAndBalanceSystemsRunInTheirChainsOrder) {
  const OwnRegistry registry;
  ecs::App app;
  registry.give_to(app);
  app.add_plugin(GuiClientPlugin{});
  ASSERT_TRUE(app.validate());
  const std::vector<std::string> order = app.schedule(ecs::Update).order();
  const auto at = [&](std::string_view name) {
    const auto it = std::find(order.begin(), order.end(), name);
    EXPECT_NE(it, order.end()) << name;
    return it - order.begin();
  };
  // Each pair: the earlier system and the one that reads what it left this frame.
  const std::pair<std::string_view, std::string_view> chained[] = {
      {"refresh_auth_if_stale", "poll_auth"},
      {"poll_auth", "connect_when_authed"},
      {"refresh_balance", "poll_billing"},
  };
  for (const auto& [earlier, later] : chained) EXPECT_LT(at(earlier), at(later)) << earlier << " / " << later;
}

// The canvas and the bottom chrome read what the side panel left in the same
// frame (the area it covers, the terminal it drew); the top bar and the
// banner come first.
TEST(GuiAppAssembly, TheDrawChainRunsAroundTheSidePanelInItsOrder) {
  const OwnRegistry registry;
  ecs::App app;
  registry.give_to(app);
  app.add_plugin(GuiClientPlugin{});
  panels::add_side_panel(app);
  add_draw_chain(app);
  ASSERT_TRUE(app.validate());
  const std::vector<std::string> order = app.schedule(ecs::PostUpdate).order();
  const std::vector<std::string_view> chain = {"draw_chrome",        "draw_update_banner",   "draw_side_panel",
                                               "draw_bottom_chrome", "step_canvas",          "draw_canvas",
                                               "draw_billing",       "draw_publish_status",  "draw_org_switcher",
                                               "draw_org_view",      "draw_blueprint_panel", "draw_login"};
  std::vector<std::string_view> seen;
  for (const auto& name : order)
    if (std::find(chain.begin(), chain.end(), name) != chain.end()) seen.push_back(name);
  EXPECT_EQ(seen, chain);
}

TEST(GuiClientPlugin, ErrorHandlerKeepsProtocolMismatchesAndTheLoopsExitValueIsTheStatus) {
  ecs::App app;
  app.set_error_handler(client_error_handler(app.world()));
  app.add_system(ecs::Update, "check_protocol", [](ecs::World&) -> base::Result<void> {
    return base::Err("protocol doesn't match: engine 2, client 1");
  });
  app.add_system(ecs::Update, "failed_check", [](ecs::World& w) { w.send_event(ecs::AppExit{3}); });
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(app.run(), 3);  // a check that fails ends the process with its value
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[swarm] PROTOCOL MISMATCH: protocol doesn't match: engine 2, client 1 \u2014 refusing"),
            std::string::npos);
  EXPECT_EQ(common::take_protocol_mismatch(app.world()), "protocol doesn't match: engine 2, client 1");
}

TEST(GuiClientPluginDeathTest, OtherSystemErrorsAreFatal) {
  EXPECT_DEATH(
      {
        ecs::App app;
        app.set_error_handler(client_error_handler(app.world()));
        app.add_system(ecs::Update, "broken", [](ecs::World&) -> base::Result<void> { return base::Err("bad"); });
        app.update();
      },
      "Encountered an error in system `broken`: bad");
}

TEST(GuiAppWindow, TheTerminalFontIsAReadableFileOrTheBuiltInOne) {
  TempDir dir;
  const auto font = dir.path() / "mine.ttf";
  std::ofstream(font) << "not really a font, but a file";
  struct Case {
    std::string term_font;
    std::string file;
    bool said;
  };
  const std::vector<Case> cases = {
      {"builtin", ui::kDefaultMonoFont, false},
      {"", ui::kDefaultMonoFont, false},
      {font.string(), font.string(), false},
      {dir.path().string(), ui::kDefaultMonoFont, true},  // a folder
      {(dir.path() / "missing.ttf").string(), ui::kDefaultMonoFont, true},
      {"/dev/zero", ui::kDefaultMonoFont, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> said;
    EXPECT_EQ(terminal_font_file(c.term_font, [&](const std::string& l) { said.push_back(l); }), c.file) << c.term_font;
    ASSERT_EQ(said.size(), c.said ? 1u : 0u) << c.term_font;
    if (c.said) {
      EXPECT_EQ(said[0],
                "[gui] terminal font " + c.term_font + " is not a readable file \u2014 using the built-in font");
    }
  }
}

TEST(GuiAppWindow, TheWindowClearsInTheSettingsBackground) {
  for (const auto& bg : {std::optional<files::Rgb>{}, std::optional<files::Rgb>{files::Rgb{30, 40, 50}}}) {
    ecs::World world;
    if (bg) {
      files::UiCfg cfg;
      cfg.config.bg_color = *bg;
      world.insert_resource(cfg);
    }
    spawn_render_camera(world);
    size_t cameras = 0;
    for (auto [e, camera] : world.view<const RenderCamera>()) {
      (void)e;
      ++cameras;
      const files::Rgb want = bg.value_or(files::Rgb{6, 7, 10});
      EXPECT_EQ(camera.clear, (common::Rgba8{want[0], want[1], want[2], 255}));
    }
    EXPECT_EQ(cameras, 1u);
  }
}

TEST(GuiAppIcon, TheLogoIsA256SquareWithAlpha) {
  auto icon = load_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 256);
  EXPECT_EQ(icon->height, 256);
  ASSERT_EQ(icon->pixels.size(), 256u * 256u * 4u);
  EXPECT_EQ(icon->pixels[3], 0);                            // a transparent corner
  EXPECT_EQ(icon->pixels[(128 * 256 + 128) * 4 + 3], 255);  // an opaque middle
  EXPECT_FALSE(set_app_icon());
}

}  // namespace
}  // namespace vumo::gui::app
