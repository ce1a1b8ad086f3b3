// vumo-gui-chrome-gallery: the client's window with the chrome views drawn
// from hand-built data at fixed places (the log window with 30 lines, the
// help card, an incompatible update's banner, the graph's loading panel
// after a failure, the tray of the built-in templates), so a windowed check
// can read them back from a screenshot. Runs until it is killed; never
// installed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <fmt/format.h>

#include "vumo/core/templates.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/gui/app/window.hpp"
#include "vumo/gui/common/client_log.hpp"
#include "vumo/gui/panels/engine_log.hpp"
#include "vumo/gui/panels/graph_panels.hpp"
#include "vumo/gui/panels/keyboard_help.hpp"
#include "vumo/gui/panels/tray.hpp"
#include "vumo/gui/panels/update_banner.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"

namespace {

namespace gui = vumo::gui;
namespace panels = vumo::gui::panels;
namespace ui = vumo::gui::ui;

struct Gallery {
  gui::common::ClientLog log;
  panels::GraphViewFields graph;
  std::vector<panels::PaletteEntry> palette;
  std::optional<size_t> selected = 0;
  bool capture = false;
};

Gallery make_gallery() {
  Gallery g;
  const char* tags[] = {"WARN", "WIRE", "DATA", "PROMPT", "LOADER", "MSG"};
  const auto t0 = std::chrono::system_clock::now();
  for (int i = 0; i < 30; ++i) {
    gui::common::push_client_log_at(g.log, t0 + std::chrono::milliseconds(i * 250),
                                    fmt::format("{} gallery line {}", tags[i % 6], i + 1));
  }
  g.graph.last_failure = panels::GraphFailure{"GET /api/v1/graph/main", "connection refused", 2};
  g.graph.last_attempt = panels::GraphClock::now();
  std::vector<vumo::core::NodeTemplate> templates;
  for (auto& [id, t] : vumo::core::builtin_node_templates()) templates.push_back(t);
  std::sort(templates.begin(), templates.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
  for (const auto& t : templates) {
    g.palette.push_back({panels::PaletteKind::Template,
                         t.name.substr(0, 6),
                         t.icon.empty() ? std::string("\u25a0") : t.icon,
                         t.hotkey.value_or(""),
                         {t.color[0], t.color[1], t.color[2], 255}});
  }
  g.palette.push_back({panels::PaletteKind::Help, "HELP", "?", "", {200, 200, 200, 255}});
  return g;
}

void draw_gallery(vumo::ecs::World& world) {
  auto* g = world.get_resource<Gallery>();
  if (g == nullptr) return;
  const ui::Vec2 display = ui::display_size();
  ui::AreaStyle clear;
  clear.fill = {0, 0, 0, 0};
  clear.padding = 2;
  {
    ui::Area area("gallery-log", {12, display.y - 10 - 150}, {448, 150}, clear);
    panels::engine_log_view(g->log);
  }
  {
    ui::AreaStyle card;
    card.fill = {18, 18, 18, 230};
    card.border = ui::Rgba8{51, 51, 51, 255};
    card.padding = 10;
    ui::Area area("gallery-help", {display.x - 12 - 380, 56}, {380, 690}, card);
    panels::keyboard_help_view();
  }
  {
    const auto colours = panels::update_banner_colours(false);
    ui::AreaStyle banner;
    banner.fill = {24, 28, 34, 255};
    banner.border = colours.border;
    banner.padding = 7;
    ui::Area area("gallery-banner", {display.x / 2 - 330, 6}, {620, 52}, banner);
    (void)panels::update_banner_view({"2.0.0", false});
  }
  {
    ui::Area area("gallery-graph", {12, 70}, {460, 300}, clear);
    (void)panels::graph_loading_panel(g->graph, {456, 296}, panels::GraphClock::now());
  }
  {
    ui::AreaStyle bar;
    bar.fill = {10, 11, 15, 255};
    bar.padding = 6;
    ui::Area area("gallery-tray", {12, 400}, {864, 116}, bar);
    (void)panels::construction_tray(g->palette, {g->selected, g->capture});
  }
}

}  // namespace

int main() {
  vumo::ecs::App app;
  app.set_frame_period(std::chrono::microseconds(15625));
  if (auto window = gui::app::add_client_window(app); !window) {
    std::fprintf(stderr, "gallery: %s\n", window.error().c_str());
    return 1;
  }
  app.insert_resource(make_gallery());
  app.add_system(vumo::ecs::Startup, "spawn_render_camera", gui::app::spawn_render_camera);
  app.add_systems(vumo::ecs::PostUpdate,
                  vumo::ecs::make_system("draw_gallery", draw_gallery).in_set(std::string(gui::ui::kInterfaceSystems)));
  std::fprintf(stderr, "gallery: drawing\n");
  return app.run();
}
