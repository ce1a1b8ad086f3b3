#include "vumo/gui/app/assembly.hpp"

#include <cstdlib>
#include <set>

#include <fmt/format.h>

#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/billing_modal.hpp"
#include "vumo/gui/account/blueprint_panel.hpp"
#include "vumo/gui/account/blueprint_views.hpp"
#include "vumo/gui/account/org_switcher.hpp"
#include "vumo/gui/account/org_view.hpp"
#include "vumo/gui/account/publish_band.hpp"
#include "vumo/gui/app/client_plugin.hpp"
#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/canvas/graph_view.hpp"
#include "vumo/gui/app/update_check.hpp"
#include "vumo/gui/app/window.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/connection/status_systems.hpp"
#include "vumo/gui/files/ui_config.hpp"
#include "vumo/gui/hosting/plugin.hpp"
#include "vumo/gui/hosting/relay_plugin.hpp"
#include "vumo/gui/hosting/sessions.hpp"
#include "vumo/gui/chrome/bottom_chrome.hpp"
#include "vumo/gui/chrome/chrome.hpp"
#include "vumo/gui/panels/dictation_hooks.hpp"
#include "vumo/gui/panels/graph_panels.hpp"
#include "vumo/gui/panels/protocol_guard.hpp"
#include "vumo/gui/panels/side_panel.hpp"
#include "vumo/gui/selfcheck/frame.hpp"
#include "vumo/gui/ui/layout.hpp"

namespace vumo::gui::app {
namespace {

void set_window_icon_system(ecs::World& world, ecs::Local<IconDone> done) { set_window_icon(world, *done); }

void auto_start_selected_agent_system(ecs::World& world, ecs::Local<std::set<std::string>> auto_started) {
  const auto* canvas = world.get_resource<canvas::CanvasState>();
  hosting::auto_start_selected_agent_system(world, canvas != nullptr ? &canvas->model.ui.selection : nullptr,
                                            *auto_started);
}

// Only the windowed client asks for the microphone (dictation, voice rooms).
void prime_mic_permission_system(ecs::World& world, ecs::Local<bool> done) {
  connection::prime_mic_permission(world, *done);
}

}  // namespace

ecs::ErrorHandler client_error_handler(ecs::World& world) {
  return [&world](const ecs::ErrorReport& report) {
    if (report.error.find("protocol doesn't match") != std::string::npos) {
      base::write_stderr_line(panels::protocol_mismatch_line(report.error));
      common::note_protocol_mismatch(world, report.error);
      return;
    }
    base::write_stderr_line(report.message);
    std::abort();
  };
}

void assemble_headless(ecs::App& app, const HeadlessRun& run, const base::Log& log) {
  app.set_frame_period(kNetworkTick);
  app.insert_resource(GuiLog{log});
  app.add_plugin(GuiClientPlugin{});
  app.init_resource<selfcheck::Watchdog>();
  // Every run holds the hosting records; they stay empty in a run that hosts
  // nothing, whose drivers read them as "no session".
  app.insert_resource(hosting::Sessions{});
  app.insert_resource(hosting::ParkedBoards{});
  app.insert_resource(hosting::LocalStatus{});
  if (run.hosting != HeadlessHosting::None) app.add_plugin(hosting::PtyHostPlugin(true));
  if (run.hosting == HeadlessHosting::AgentHostAndRelay) app.add_plugin(hosting::SocketRelayPlugin());
  if (run.install != nullptr) run.install(app);
  if (run.watchdog.limit > 0) {
    selfcheck::add_watchdog(app, std::string(run.watchdog.name), run.watchdog.limit,
                            std::string(run.watchdog.fail_line));
  }
  if (auto line = start_line(run)) log.info("{}", *line);
}

void add_draw_chain(ecs::App& app) {
  const std::string interface(ui::kInterfaceSystems);
  // The side panel runs in every frame (it takes the board's terminal
  // intents even when nothing is drawn), so it stays out of the interface
  // set and the chain is ordered around it.
  app.add_systems(ecs::PostUpdate, ecs::group(ecs::make_system("draw_chrome", chrome::draw_chrome),
                                              ecs::make_system("draw_update_banner", draw_update_banner_system))
                                       .chain()
                                       .in_set(interface)
                                       .before(std::string(panels::kSidePanelSystem)));
  // The bottom chrome and the canvas keep to the area the side panel
  // covers in this frame and read the terminal it drew in this frame.
  app.add_systems(ecs::PostUpdate,
                  ecs::group(ecs::make_system("draw_bottom_chrome", chrome::draw_bottom_chrome),
                             ecs::make_system("step_canvas", canvas::step_canvas),
                             ecs::make_system("draw_canvas", canvas::draw_canvas),
                             ecs::make_system("draw_billing", account::draw_billing_system),
                             ecs::make_system("draw_publish_status", account::draw_publish_status_system),
                             ecs::make_system("draw_org_switcher", account::draw_org_switcher_system),
                             ecs::make_system("draw_org_view", account::draw_org_view_system),
                             ecs::make_system("draw_blueprint_panel", account::draw_blueprint_panel_system),
                             ecs::make_system("draw_login", account::draw_login))
                      .chain()
                      .in_set(interface)
                      .after(std::string(panels::kSidePanelSystem)));
}

base::Result<void> assemble_windowed(ecs::App& app, const base::Log& log) {
  app.set_frame_period(kNetworkTick);
  app.insert_resource(GuiLog{log});
  // The settings first: the window's terminal font comes from them.
  app.init_resource<files::UiCfg>(files::ui_cfg_at_start());
  if (auto window = add_client_window(app); !window) return window;
  app.add_plugin(GuiClientPlugin{});
  app.add_plugin(hosting::PtyHostPlugin(false));
  app.add_system(ecs::Update, "auto_start_selected_agent", auto_start_selected_agent_system);
  app.add_plugin(hosting::SocketRelayPlugin());
  app.add_system(ecs::Update, "persist_preferred_harness", persist_preferred_harness);
  app.init_resource<Updater>();
  app.init_resource<UpdateCheckEnv>(update_check_env_from_process());
  app.add_system(ecs::Startup, "maybe_check_for_update", maybe_check_for_update_system);
  app.add_system(ecs::Update, "receive_update_check", receive_update_check_system);
  app.insert_resource(common::LoginGate{common::login_gate_waiting()});
  chrome::add_chrome(app);
  app.world().get_resource<chrome::LogoTexture>()->load = upload_logo_texture;
  app.add_system(ecs::Startup, "spawn_render_camera", spawn_render_camera);
  app.add_system(ecs::Update, "set_window_icon", set_window_icon_system);
  app.add_system(ecs::Update, "prime_mic_permission", prime_mic_permission_system);
  canvas::add_canvas_stage(app);
  canvas::add_graph_view(app);
  panels::add_graph_view_chrome(app);
  panels::add_side_panel(app);
  panels::add_dictation(app);
  account::add_blueprint_views(app);
  add_draw_chain(app);
  log.info("{}", windowed_start_line());
  return base::Ok();
}

}  // namespace vumo::gui::app
