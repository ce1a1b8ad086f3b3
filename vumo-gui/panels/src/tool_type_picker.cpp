#include "vumo/gui/panels/tool_type_picker.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/canvas/frames.hpp"
#include "vumo/gui/canvas/receivers.hpp"
#include "vumo/gui/common/single_entity.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/text.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/replication/messages.hpp"

namespace vumo::gui::panels {
namespace {

constexpr std::array<ToolPreset, 3> kPresets = {{
    {"Internet", "\U0001F310", "net", theme::kToolNet},
    {"Install", "\u2B07", "install", theme::kToolInstall},
    {"Superuser", "\U0001F6E1", "root", theme::kToolRoot},
}};

constexpr float kRiseSeconds = 0.16f, kRisePoints = 14, kGraceSeconds = 0.2f;
// Between the popup and its tool, and between the popup and the window's edge.
constexpr float kGap = 8, kEdge = 6;
// Below the logo bar, as the canvas is.
constexpr float kTopBar = 36.0f;

ui::Rgba8 half(ui::Rgba8 c) {
  return {static_cast<uint8_t>(c.r / 2), static_cast<uint8_t>(c.g / 2), static_cast<uint8_t>(c.b / 2), 255};
}

}  // namespace

std::span<const ToolPreset> tool_presets() { return kPresets; }

std::string tool_preset_text(const ToolPreset& preset) {
  return std::string(preset.icon) + " " + std::string(preset.label);
}

void tool_type_picker(std::optional<std::string>& value) {
  ui::text("TOOL TYPE", theme::kTextMuted, 8);
  bool first = true;
  for (const auto& preset : kPresets) {
    if (!first) ui::same_line();
    first = false;
    if (ui::sized_button(tool_preset_text(preset), {.text_colour = preset.colour, .fill = half(preset.colour)}))
      value = std::string(preset.value);
  }
}

ui::Vec2 tool_popup_anchor(const canvas::ToolPopup& popup, const canvas::Mapping& map, ui::Vec2 display, float rise) {
  const float cell_top = map.origin.y + static_cast<float>(popup.gy) * map.cell;
  ui::Vec2 at{map.origin.x + (static_cast<float>(popup.gx) + 0.5f) * map.cell, cell_top - kGap + rise};
  if (!popup.drawn) return at;
  const auto& r = *popup.drawn;
  const float w = r[2] - r[0], h = r[3] - r[1];
  // No room above the tool under the top bar: below it instead.
  if (at.y - h < kTopBar + kEdge) at.y = cell_top + map.cell + kGap + h + rise;
  at.x = std::clamp(at.x, w / 2 + kEdge, std::max(w / 2 + kEdge, display.x - w / 2 - kEdge));
  at.y = std::clamp(at.y, kTopBar + kEdge + h, std::max(kTopBar + kEdge + h, display.y - kEdge));
  return at;
}

ToolPopupFrame tool_popup_frame(const canvas::ToolPopup& popup, const canvas::Mapping& map,
                                const ui::PointerState& pointer, canvas::Clock::time_point now) {
  ToolPopupFrame out;
  const float a = std::chrono::duration<float>(now - popup.opened).count();
  const float t = std::min(std::max(a, 0.0f) / kRiseSeconds, 1.0f);
  const float e = 1 - std::pow(1 - t, 3.0f);
  const ui::Vec2 at = tool_popup_anchor(popup, map, ui::display_size(), (1 - e) * kRisePoints);
  std::optional<std::string> picked;
  std::pair<ui::Vec2, ui::Vec2> rect;
  float opacity = 1;
  canvas::open_tool_type_popup_frame(at, opacity, e, [&] {
    tool_type_picker(picked);
    rect = ui::area_rect();
  });
  out.drawn = std::array<float, 4>{rect.first.x, rect.first.y, rect.second.x, rect.second.y};
  if (picked) {
    if (!picked->empty()) out.update = net::cmd::UpdateTool{popup.id, "", "", *picked};
    out.close = true;
    return out;
  }
  const bool clicked = pointer.released[0] || pointer.released[1] || pointer.released[2];
  const bool outside = pointer.pos && (pointer.pos->x < rect.first.x || pointer.pos->x > rect.second.x ||
                                       pointer.pos->y < rect.first.y || pointer.pos->y > rect.second.y);
  out.close = a > kGraceSeconds && clicked && outside;
  return out;
}

void draw_tool_popup(ecs::World& world) {
  auto* state = world.get_resource<canvas::CanvasState>();
  if (state == nullptr || !state->model.ui.tool_popup || !ui::frame_in_progress()) return;
  if (world.init_resource<canvas::ViewMode>().value == 1) return;  // the graph view has the screen
  const canvas::Rect area{{0, kTopBar}, ui::display_size()};
  const auto map = canvas::Mapping::of(area, state->model.cam);
  const ToolPopupFrame frame =
      tool_popup_frame(*state->model.ui.tool_popup, map, ui::pointer_state(), canvas::Clock::now());
  if (frame.update) {
    const auto link = common::single_entity(world.view<const net::LinkClientConn>());
    if (link) {
      const net::Cmd cmd{*frame.update};
      if (auto sent = replication::send_message(world, *link, net::kCmdChannel, cmd); !sent)
        if (const auto* log = world.get_resource<canvas::CanvasLog>())
          log->log.error("[gui] command {} not sent: {}", net::cmd_name(cmd), sent.error());
    }
  }
  if (frame.close)
    state->model.ui.tool_popup.reset();
  else
    state->model.ui.tool_popup->drawn = frame.drawn;
}

}  // namespace vumo::gui::panels
