#include "vumo/gui/canvas/frames.hpp"

#include <algorithm>
#include <cmath>

#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::canvas {
namespace {

FrameLook banner(uint8_t alpha, ui::Rgba8 outline, float width) {
  FrameLook s;
  s.style.fill = theme::with_alpha(theme::kCanvas, alpha);
  s.style.border = outline;
  s.frame.border_width = width;
  s.frame.margin = ui::Vec2{12, 8};
  s.frame.rounding = 4;
  return s;
}

}  // namespace

FrameLook frame_look(FrameKind kind) {
  FrameLook s;
  switch (kind) {
    case FrameKind::SupersededBanner:
      return banner(200, theme::kWarnSoft, 1.5f);
    case FrameKind::ConnectingBanner:
      return banner(180, theme::kAccent, 1.0f);
    case FrameKind::ReconnectFailedBanner:
      return banner(210, theme::kWarnPale, 1.0f);
    case FrameKind::NoSwarmBackdrop:
      s.style.fill = theme::kCanvas;
      s.frame.margin = ui::Vec2{0, 0};
      s.frame.rounding = 0;
      s.style.backdrop = true;
      return s;
    case FrameKind::ToolTypePopup:
      // Margin and rounding: the style's menu values.
      s.style.fill = theme::kPopup;
      s.style.border = theme::kRuleCool;
      return s;
    case FrameKind::AccountPopup:
      s.style.fill = theme::kCard;
      s.style.border = theme::kRule;
      s.frame.margin = ui::Vec2{10, 10};
      s.frame.rounding = 4;
      return s;
    case FrameKind::BottomBar:
      s.style.fill = theme::kHeader;
      s.frame.margin = ui::Vec2{6, 4};
      s.frame.rounding = 0;
      return s;
  }
  return s;
}

float popup_opacity(float current, float requested) {
  if (!std::isfinite(requested)) return current;
  return std::clamp(requested, 0.0f, 1.0f);
}

void open_status_banner_frame(std::string_view name, ui::Vec2 pos, FrameKind kind, const std::function<void()>& body) {
  const FrameLook look = frame_look(kind);
  ui::Area area(name, pos, {0, 0}, look.style, false, look.frame);
  body();
}

void open_backdrop_frame(const Rect& fill, const Rect& content, const std::function<void()>& body, ui::Rgba8 colour) {
  FrameLook look = frame_look(FrameKind::NoSwarmBackdrop);
  look.style.fill = colour;
  auto im = ui::background_painter();
  ui::Painter& painter = im;
  painter.rect_filled(fill.min, fill.max, look.style.fill);
  ui::Area area("##no-swarm-backdrop", content.min, {content.max.x - content.min.x, content.max.y - content.min.y},
                look.style, false, look.frame);
  body();
}

void open_tool_type_popup_frame(ui::Vec2 pos, float& opacity, float requested, const std::function<void()>& body) {
  opacity = popup_opacity(opacity, requested);
  FrameLook look = frame_look(FrameKind::ToolTypePopup);
  look.frame.opacity = opacity;
  look.frame.pivot = {0.5f, 1.0f};  // `pos` is the popup's bottom centre, over the tool
  ui::Area area("##tool-type-popup", pos, {0, 0}, look.style, false, look.frame);
  body();
}

}  // namespace vumo::gui::canvas
