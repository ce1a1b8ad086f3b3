#pragma once
// Frames the items of a view sit in: an area (a window of its own over the
// board), the right-hand side panel, a scrolled region and the one framed
// block inside a window.

#include <optional>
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

// The side panel's width in a window `window` points wide. It is a share of
// the window: the share the operator dragged to when there is one, else the
// opener's initial width as its share of a 1920-point window. It stays
// between the opener's minimum (which gives way to 40 % of a narrow window,
// so the board keeps most of it) and half the window.
inline constexpr float kSidePanelMaxShare = 0.5f, kSidePanelMinShare = 0.4f, kSidePanelReference = 1920;
float side_panel_width(float window, std::optional<float> dragged_share, float min_width, float initial_width);

// The side panel on the right edge, from `top` to the bottom of the display,
// as wide as side_panel_width says. The dragged share is kept under the one
// panel identity for the session, so it carries over between openers and
// window sizes. The left edge drags. Ends when the scope ends.
class SidePanel {
 public:
  SidePanel(float min_width, float initial_width, float top);
  ~SidePanel();
  SidePanel(const SidePanel&) = delete;
  SidePanel& operator=(const SidePanel&) = delete;
  float width() const { return width_; }

 private:
  float width_ = 0;
};

inline constexpr std::string_view kSidePanelName = "##side_panel";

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

struct FrameLook {
  std::optional<Rgba8> fill{};    // laid behind the items
  std::optional<Rgba8> border{};  // 1 point wide
  float margin = 8;               // between the frame and the items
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

// For a block that answers the pointer, once its scope has ended: the
// pointing hand while the pointer is over it; true when it was clicked.
bool framed_block_clicked();

}  // namespace vumo::gui::ui
