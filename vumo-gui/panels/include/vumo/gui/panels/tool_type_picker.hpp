#pragma once
// The tool chip's content: the three sandbox capability presets of a Tool
// node as coloured buttons. The canvas sends UpdateTool with the value the
// picker hands back.
//
//   std::optional<std::string> picked;
//   tool_type_picker(picked);   // "net", "install" or "root" once pressed

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vumo/gui/ui/painter.hpp"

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

}  // namespace vumo::gui::panels
