#pragma once
// The framed regions the chrome and the canvas open for content drawn
// elsewhere: three status banners, the no-swarm backdrop, the tool-type
// popup, the account popup and the bottom bar. Only the frames live here:
// fill, outline, margins and rounding.

#include <functional>
#include <string_view>

#include "vumo/gui/canvas/model.hpp"
#include "vumo/gui/ui/frames.hpp"

namespace vumo::gui::canvas {

enum class FrameKind : uint8_t {
  SupersededBanner,
  ConnectingBanner,
  ReconnectFailedBanner,
  NoSwarmBackdrop,
  ToolTypePopup,
  AccountPopup,
  BottomBar,
};

struct FrameLook {
  ui::AreaStyle style;
  ui::AreaFrame frame;
};
FrameLook frame_look(FrameKind kind);

// The popup's opacity after a request: clamped to 0..1; a non-finite
// request keeps the current one.
float popup_opacity(float current, float requested);

// A banner at `pos` (the chrome centres it 46 points below the top).
void open_status_banner_frame(std::string_view name, ui::Vec2 pos, FrameKind kind, const std::function<void()>& body);
// `fill` painted in `colour` (the board background); the body in a region
// over `content`.
void open_backdrop_frame(const Rect& fill, const Rect& content, const std::function<void()>& body,
                         ui::Rgba8 colour = theme::kCanvas);
// `pos` is the popup's bottom centre; `opacity` is kept by the caller between
// frames and updated from `requested`.
void open_tool_type_popup_frame(ui::Vec2 pos, float& opacity, float requested, const std::function<void()>& body);

}  // namespace vumo::gui::canvas
