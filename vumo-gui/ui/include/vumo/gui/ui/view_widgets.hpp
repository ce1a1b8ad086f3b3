#pragma once
// Pieces of the account windows' bodies beyond the panel widgets: small
// buttons with a text colour and size that may be switched off or shown
// selected, strong text, a spinner, an indented block and a block of fixed
// width (its texts wrap at that width).

#include <optional>
#include <string_view>

#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::ui {

struct TextButtonLook {
  Rgba8 colour = theme::kTextBright;
  float points = 10;
  bool enabled = true;
  bool strong = false;    // drawn heavier
  bool selected = false;  // drawn with the selection fill
  bool weak = false;      // drawn in the muted text colour (an unselected choice)
};
// A small button; true when pressed this frame (never while switched off).
bool text_button(std::string_view text, const TextButtonLook& look);

// The width text_button takes for `text` at `points`.
float text_button_width(std::string_view text, float points);
// Continues the row so that `width` points end at the window's right edge.
void same_line_right(float width);

// Text drawn heavier than `text` (twice, one point apart).
void strong_text(std::string_view text, Rgba8 colour, float points);

// A turning arc as high as a line of text at `points`.
void spinner(Rgba8 colour, float points);

// The items begun inside are moved right by `by` points.
class Indent {
 public:
  explicit Indent(float by);
  ~Indent();
  Indent(const Indent&) = delete;
  Indent& operator=(const Indent&) = delete;

 private:
  float by_;
};

// The window grows to at least `width` and the texts inside wrap at it.
class FixedWidth {
 public:
  explicit FixedWidth(float width);
  ~FixedWidth();
  FixedWidth(const FixedWidth&) = delete;
  FixedWidth& operator=(const FixedWidth&) = delete;
};

struct FrameLook {
  std::optional<Rgba8> fill;    // laid behind the items
  std::optional<Rgba8> border;  // 1 point wide
  float margin = 8;             // between the frame and the items
  float rounding = 0;
};
// The one framed block: the items begun inside sit `margin` points inside a
// frame that runs to the window's right edge. Ends when the scope ends.
class FramedBlock {
 public:
  explicit FramedBlock(const FrameLook& look);
  ~FramedBlock();
  FramedBlock(const FramedBlock&) = delete;
  FramedBlock& operator=(const FramedBlock&) = delete;

 private:
  FrameLook look_;
  Vec2 start_;
};

}  // namespace vumo::gui::ui
