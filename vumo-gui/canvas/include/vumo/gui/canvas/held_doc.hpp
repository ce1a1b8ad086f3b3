#pragma once
// What a node that holds one work package shows of it in the inspector:
// a header row, then the package's payload by its JSON type. Payload
// nesting is written at most 16 levels deep and 200 entries a level ("…"
// beyond), so a hostile package neither exhausts the stack nor stalls the
// frame.

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vumo::gui::canvas {

inline constexpr size_t kHeldDocMaxDepth = 16;
inline constexpr size_t kHeldDocMaxEntries = 200;

// Pretty-printed with the limits above.
std::string held_payload_text(const nlohmann::json& payload);

// One line of the view: its text, size and colour (none: the default).
struct HeldDocLine {
  std::string text;
  float size = 9;
  std::optional<std::array<uint8_t, 3>> colour;
  bool link = false;
  bool scrolled = false;  // inside the payload's scroll area
};
std::vector<HeldDocLine> held_doc_lines(std::string_view text);

// Draws into the current ImGui window; `salt` keeps the scroll positions
// of two inspectors apart.
void draw_held_doc(std::string_view text, std::string_view salt);

}  // namespace vumo::gui::canvas
