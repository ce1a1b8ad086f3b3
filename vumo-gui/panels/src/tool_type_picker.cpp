#include "vumo/gui/panels/tool_type_picker.hpp"

#include <array>

#include "vumo/gui/ui/panel_widgets.hpp"
#include "vumo/gui/ui/widgets.hpp"

namespace vumo::gui::panels {
namespace {

constexpr std::array<ToolPreset, 3> kPresets = {{
    {"Internet", "\U0001F310", "net", {61, 154, 232, 255}},
    {"Install", "\u2B07", "install", {46, 184, 114, 255}},
    {"Superuser", "\U0001F6E1", "root", {224, 108, 90, 255}},
}};

ui::Rgba8 half(ui::Rgba8 c) {
  return {static_cast<uint8_t>(c.r / 2), static_cast<uint8_t>(c.g / 2), static_cast<uint8_t>(c.b / 2), 255};
}

}  // namespace

std::span<const ToolPreset> tool_presets() { return kPresets; }

std::string tool_preset_text(const ToolPreset& preset) {
  return std::string(preset.icon) + " " + std::string(preset.label);
}

void tool_type_picker(std::optional<std::string>& value) {
  ui::text("TOOL TYPE", {102, 102, 102, 255}, 8);
  bool first = true;
  for (const auto& preset : kPresets) {
    if (!first) ui::same_line();
    first = false;
    if (ui::coloured_button(tool_preset_text(preset), preset.colour, half(preset.colour)))
      value = std::string(preset.value);
  }
}

}  // namespace vumo::gui::panels
