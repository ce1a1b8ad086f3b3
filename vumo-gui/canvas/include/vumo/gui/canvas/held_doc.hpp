#pragma once
// A held work package's payload as the inspectors print it. Nesting is
// written at most 16 levels deep and 200 entries a level ("…" beyond), so a
// hostile package neither exhausts the stack nor stalls the frame.

#include <string>

#include <nlohmann/json.hpp>

namespace vumo::gui::canvas {

inline constexpr size_t kHeldDocMaxDepth = 16;
inline constexpr size_t kHeldDocMaxEntries = 200;

// Pretty-printed with the limits above.
std::string held_payload_text(const nlohmann::json& payload);

}  // namespace vumo::gui::canvas
