#pragma once
// The few widgets the rooms' draw code builds forms and windows from, so that
// no room above this one includes ImGui. Each call draws into the current
// ImGui frame and reports what the operator did with it in this frame.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::ui {

struct AreaStyle {
  Rgba8 fill = theme::kSurface;
  std::optional<Rgba8> border;  // 1 point wide
  float padding = 12;
  bool backdrop = false;  // stays behind the areas begun after it, even when clicked
};

// Finer framing of an area, for the frames whose look is fixed.
struct AreaFrame {
  float border_width = 1;
  std::optional<Vec2> margin;     // horizontal and vertical inner margins; none: the style's padding all round
  std::optional<float> rounding;  // corner radius; none: the toolkit style's
  float opacity = 1;              // of the whole area, 0 to 1
  Vec2 pivot{0, 0};               // the point of the area that lies at `pos` (0..1 of its size)
};

// A window of its own at `pos` with `size` (a size of 0 fits the contents);
// `movable` lets the operator drag it by its body. Ends when the scope ends.
class Area {
 public:
  Area(std::string_view name, Vec2 pos, Vec2 size, const AreaStyle& style, bool movable = false,
       const AreaFrame& frame = {});
  ~Area();
  Area(const Area&) = delete;
  Area& operator=(const Area&) = delete;

 private:
  int vars_ = 0;
};

// True in the first frame the current area shows (again).
bool area_appearing();
// The current area's screen rectangle: its top-left and bottom-right.
std::pair<Vec2, Vec2> area_rect();

// Text in the current area; `scale` multiplies the font size.
void label(std::string_view text, std::optional<Rgba8> colour = std::nullopt, float scale = 1.0f);
// A labelled one-line text box editing `value`; true when Enter was pressed
// in it this frame. `focus` moves the keyboard into it.
bool text_field(std::string_view id, std::string& value, bool password = false, float width = 0, bool focus = false);
// True when clicked this frame; a disabled button never is.
bool button(std::string_view text, bool enabled = true);
void same_line();
void separator();
void spacing(float height);

// A scrolled region `max_height` high; ends when the scope ends. With
// `fit`, it is only as high as its contents were in the last frame, up to
// `max_height`.
class ScrollRegion {
 public:
  ScrollRegion(std::string_view id, float max_height, bool fit = false);
  ~ScrollRegion();
  ScrollRegion(const ScrollRegion&) = delete;
  ScrollRegion& operator=(const ScrollRegion&) = delete;

 private:
  unsigned fit_key_ = 0;  // where the contents' height is kept; 0: not fitted
};

// Inside a ScrollRegion, after its contents: shows the end when the region
// opens, and keeps it in view as contents grow while scrolled to the end.
void stick_to_end();

// Widgets with the same text are told apart inside this scope by `id`.
class IdScope {
 public:
  explicit IdScope(std::string_view id);
  ~IdScope();
  IdScope(const IdScope&) = delete;
  IdScope& operator=(const IdScope&) = delete;
};

// The size of the display the frame draws on.
Vec2 display_size();

}  // namespace vumo::gui::ui
