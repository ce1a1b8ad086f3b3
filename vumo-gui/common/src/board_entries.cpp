#include "vumo/gui/common/board_entries.hpp"

#include "vumo/protocol/components.hpp"

namespace vumo::gui::common {

std::optional<ModelOption> model_option_from_json(const nlohmann::json& element) {
  if (!element.is_object()) return std::nullopt;
  auto id = element.find("id");
  if (id == element.end() || !id->is_string()) return std::nullopt;
  ModelOption out{id->get<std::string>(), {}};
  auto label = element.find("label");
  out.label = (label != element.end() && label->is_string()) ? label->get<std::string>() : out.id;
  auto def = element.find("default");
  if (def != element.end() && def->is_boolean() && def->get<bool>()) out.label += " \u00b7 default";
  return out;
}

Rgba8 wire_colour(uint8_t kind) {
  const auto& colours = theme::kWireKinds;
  return colours[kind < colours.size() ? kind : colours.size() - 1];
}

std::string_view mic_permission_text(MicPermission status) {
  switch (status) {
    case MicPermission::NotDetermined:
      return "NotDetermined";
    case MicPermission::Restricted:
      return "Restricted";
    case MicPermission::Denied:
      return "Denied";
    case MicPermission::Authorized:
      return "Authorized";
  }
  return "NotDetermined";
}

}  // namespace vumo::gui::common
