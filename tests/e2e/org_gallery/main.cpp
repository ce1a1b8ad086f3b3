// vumo-gui-org-gallery: the client's window with the organisation switcher
// as the client assembles it, opened after two seconds through the request
// flag the swarm browser sets, signed out (so it shows its sign-in hint). It
// prints "gallery: switcher open" and "gallery: switcher closed" as the
// window's state changes, so a windowed check can match the screen to it.
// Runs until it is killed; never installed.
#include <cstdio>

#include "vumo/ecs/app.hpp"
#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/org_switcher.hpp"
#include "vumo/gui/app/window.hpp"
#include "vumo/gui/ui/layout.hpp"

namespace {

namespace account = vumo::gui::account;

// Where the swarm browser would ask for the window.
void open_after_two_seconds(vumo::ecs::World& world, vumo::ecs::Local<int> frames) {
  if (++*frames == 128) world.init_resource<account::OrgWindowRequests>().open_org_switcher = true;
}

void report_state(vumo::ecs::World& world, vumo::ecs::Local<bool> was_open) {
  const auto* sw = world.get_resource<account::OrgSwitcher>();
  if (sw == nullptr || sw->open == *was_open) return;
  *was_open = sw->open;
  std::fprintf(stderr, "gallery: switcher %s\n", sw->open ? "open" : "closed");
}

}  // namespace

int main() {
  vumo::ecs::App app;
  app.set_frame_period(std::chrono::microseconds(15625));
  if (auto window = vumo::gui::app::add_client_window(app); !window) {
    std::fprintf(stderr, "gallery: %s\n", window.error().c_str());
    return 1;
  }
  app.init_resource<account::Auth>();
  account::add_org_windows(app);
  app.add_system(vumo::ecs::Startup, "spawn_render_camera", vumo::gui::app::spawn_render_camera);
  app.add_system(vumo::ecs::Update, "open_after_two_seconds", open_after_two_seconds);
  app.add_systems(vumo::ecs::PostUpdate,
                  vumo::ecs::group(vumo::ecs::make_system("draw_org_switcher", account::draw_org_switcher_system),
                                   vumo::ecs::make_system("report_state", report_state))
                      .chain()
                      .in_set(std::string(vumo::gui::ui::kInterfaceSystems)));
  std::fprintf(stderr, "gallery: drawing\n");
  return app.run();
}
