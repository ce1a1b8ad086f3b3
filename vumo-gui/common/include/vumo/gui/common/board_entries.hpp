#pragma once
// Small conversions the start-up and the canvas share: one model catalogue
// entry, a wire's colour and the microphone status names.

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/common/theme.hpp"

namespace vumo::gui::common {

// One entry of the model catalogue: the id and the label shown for it.
struct ModelOption {
  std::string id;
  std::string label;
  bool operator==(const ModelOption&) const = default;
};

// One element of the router's "models" array: a text "id" is required; a
// text "label" is shown (else the id), followed by " · default" when
// "default" is exactly true.
std::optional<ModelOption> model_option_from_json(const nlohmann::json& element);

// Colour of a wire kind; kinds past 2 take kind 2's.
Rgba8 wire_colour(uint8_t kind);

enum class MicPermission : uint8_t { NotDetermined, Restricted, Denied, Authorized };
// "NotDetermined", "Restricted", "Denied", "Authorized".
std::string_view mic_permission_text(MicPermission status);

}  // namespace vumo::gui::common
