#pragma once
// What a lab or a loader holds, as its inspector shows it: the envelope
// (role, held package, evaluation) read with the bounds of documents from
// outside, a header row of the item and its verdict, then the payload by its
// JSON kind. Texts are cleaned of control characters before they are drawn.
//
//   draw_held_doc_view(node.doc_text, "es-carrier", intents);   // a link clicked: intents.open_url

#include <optional>
#include <string>
#include <string_view>

#include "vumo/gui/panels/inspector_table.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::panels {

struct HeldHeader {
  std::string label;
  std::optional<std::string> sub_label;
  bool in_hand = false;
  std::optional<std::string> verdict;
  std::optional<float> score;
};

// The verdict part of the header: its text (with " · " and the score at two
// decimals) and colour; none without a verdict.
struct VerdictText {
  std::string text;
  ui::Rgba8 colour;
};
std::optional<VerdictText> verdict_text(const std::optional<std::string>& verdict, std::optional<float> score);

void draw_held_header(const HeldHeader& header);
void draw_held_text_body(std::string_view text);
void draw_held_json_body(std::string_view json_text);

struct HeldView {
  enum class State : uint8_t { Unparseable, Empty, Held };
  enum class Payload : uint8_t { Null, Link, Text, Json, Scalar };
  State state = State::Empty;
  std::string raw;  // Unparseable: what is shown of the text
  HeldHeader header;
  Payload payload = Payload::Null;
  std::string payload_text;  // cleaned; pretty JSON for Json
};
HeldView read_held_view(std::string_view text);

// The whole view; `salt` keeps two inspectors' scroll areas apart.
void draw_held_doc_view(std::string_view text, std::string_view salt, PanelIntents& out);

}  // namespace vumo::gui::panels
