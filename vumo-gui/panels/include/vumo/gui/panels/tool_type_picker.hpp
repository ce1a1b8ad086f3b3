#pragma once
// The tool chip's content: the three sandbox capability presets of a Tool
// node as coloured buttons, and the popup that shows them over a tool just
// placed on the canvas, which sends UpdateTool with the value picked.
//
//   std::optional<std::string> picked;
//   tool_type_picker(picked);   // "net", "install" or "root" once pressed

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/canvas/model.hpp"
#include "vumo/gui/ui/painter.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/net/cmd.hpp"

namespace vumo::gui::panels {

struct ToolPreset {
  std::string_view label, icon, value;
  ui::Rgba8 colour;
};
// Internet, Install, Superuser, in display order.
std::span<const ToolPreset> tool_presets();
// "🌐 Internet" and so on.
std::string tool_preset_text(const ToolPreset& preset);

// Stores the value of the preset pressed this frame; a later press replaces it.
void tool_type_picker(std::optional<std::string>& value);

// The popup over a freshly placed tool (the canvas's `tool_popup`), one frame:
// it rises into place over the tool's cell and holds the picker, kept inside
// the window (below the tool where the top bar leaves no room above it). The
// choice goes to the engine as UpdateTool with only the capability; the popup
// stays until then, or until a click outside it once it has been open 0.2 s.
// (Escape, and a press on the board, are the canvas's.)
struct ToolPopupFrame {
  std::optional<net::cmd::UpdateTool> update;
  bool close = false;
  std::array<float, 4> drawn{};  // where it was drawn: min x, min y, max x, max y
};
ToolPopupFrame tool_popup_frame(const canvas::ToolPopup& popup, const canvas::Mapping& map,
                                const ui::PointerState& pointer, canvas::Clock::time_point now);

// PostUpdate: the popup of the client's canvas; the update goes up the link.
void draw_tool_popup(ecs::World& world);

}  // namespace vumo::gui::panels
