#include "vumo/gui/ui/painter.hpp"

#include <imgui.h>

#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/ui_text.hpp"

namespace vumo::gui::ui {
namespace {

ImU32 col(Rgba8 c) { return packed_colour(c); }
ImVec2 im(Vec2 v) { return ImVec2(v.x, v.y); }

}  // namespace

uint32_t packed_colour(Rgba8 c) {
  return static_cast<ImU32>(c.r) << IM_COL32_R_SHIFT | static_cast<ImU32>(c.g) << IM_COL32_G_SHIFT |
         static_cast<ImU32>(c.b) << IM_COL32_B_SHIFT | static_cast<ImU32>(c.a) << IM_COL32_A_SHIFT;
}

namespace {}  // namespace

void ImGuiPainter::rect(Vec2 min, Vec2 max, Rgba8 colour, float rounding, float thickness) {
  list_->AddRect(im(min), im(max), col(colour), rounding, 0, thickness);
}
void ImGuiPainter::rect_filled(Vec2 min, Vec2 max, Rgba8 colour, float rounding) {
  list_->AddRectFilled(im(min), im(max), col(colour), rounding);
}
void ImGuiPainter::line(Vec2 from, Vec2 to, Rgba8 colour, float thickness) {
  list_->AddLine(im(from), im(to), col(colour), thickness);
}
void ImGuiPainter::circle(Vec2 centre, float radius, Rgba8 colour, float thickness) {
  list_->AddCircle(im(centre), radius, col(colour), 0, thickness);
}
void ImGuiPainter::circle_filled(Vec2 centre, float radius, Rgba8 colour) {
  list_->AddCircleFilled(im(centre), radius, col(colour));
}
void ImGuiPainter::text(Vec2 at, Rgba8 colour, std::string_view text) {
  const std::string drawn = ui_text(text);
  list_->AddText(im(at), col(colour), drawn.data(), drawn.data() + drawn.size());
}
void ImGuiPainter::text_styled(Vec2 at, Rgba8 colour, std::string_view text, FontFace face, float size) {
  const std::string drawn = ui_text(text);
  ImFont* font = font_of(face);
  list_->AddText(font, size > 0 ? size : font->FontSize, im(at), col(colour), drawn.data(),
                 drawn.data() + drawn.size());
}
void ImGuiPainter::image(void* texture, Vec2 min, Vec2 max) {
  list_->AddImage(static_cast<ImTextureID>(texture), im(min), im(max));
}

void ImGuiPainter::polygon(const std::vector<Vec2>& points, Rgba8 colour, float thickness) {
  std::vector<ImVec2> pts;
  for (const auto& p : points) pts.push_back(im(p));
  list_->AddPolyline(pts.data(), static_cast<int>(pts.size()), col(colour), ImDrawFlags_Closed, thickness);
}
void ImGuiPainter::polygon_filled(const std::vector<Vec2>& points, Rgba8 colour) {
  std::vector<ImVec2> pts;
  for (const auto& p : points) pts.push_back(im(p));
  list_->AddConvexPolyFilled(pts.data(), static_cast<int>(pts.size()), col(colour));
}

void RecordingPainter::rect(Vec2 min, Vec2 max, Rgba8 colour, float rounding, float) {
  ops_.push_back(PaintOp{PaintOp::Kind::Rect, min, max, colour, rounding, {}, nullptr});
}
void RecordingPainter::rect_filled(Vec2 min, Vec2 max, Rgba8 colour, float rounding) {
  ops_.push_back(PaintOp{PaintOp::Kind::RectFilled, min, max, colour, rounding, {}, nullptr});
}
void RecordingPainter::line(Vec2 from, Vec2 to, Rgba8 colour, float thickness) {
  ops_.push_back(PaintOp{PaintOp::Kind::Line, from, to, colour, thickness, {}, nullptr});
}
void RecordingPainter::circle(Vec2 centre, float radius, Rgba8 colour, float) {
  ops_.push_back(PaintOp{PaintOp::Kind::Circle, centre, {}, colour, radius, {}, nullptr});
}
void RecordingPainter::circle_filled(Vec2 centre, float radius, Rgba8 colour) {
  ops_.push_back(PaintOp{PaintOp::Kind::CircleFilled, centre, {}, colour, radius, {}, nullptr});
}
void RecordingPainter::text(Vec2 at, Rgba8 colour, std::string_view text) {
  ops_.push_back(PaintOp{PaintOp::Kind::Text, at, {}, colour, 0, std::string(text), nullptr});
}
void RecordingPainter::text_styled(Vec2 at, Rgba8 colour, std::string_view text, FontFace face, float size) {
  PaintOp op{PaintOp::Kind::Text, at, {}, colour, 0, std::string(text), nullptr};
  op.face = face;
  op.text_size = size;
  ops_.push_back(std::move(op));
}
void RecordingPainter::image(void* texture, Vec2 min, Vec2 max) {
  ops_.push_back(PaintOp{PaintOp::Kind::Image, min, max, {}, 0, {}, texture});
}

void RecordingPainter::polygon(const std::vector<Vec2>& points, Rgba8 colour, float thickness) {
  PaintOp op{PaintOp::Kind::Polygon, {}, {}, colour, thickness, {}, nullptr};
  op.points = points;
  ops_.push_back(std::move(op));
}
void RecordingPainter::polygon_filled(const std::vector<Vec2>& points, Rgba8 colour) {
  PaintOp op{PaintOp::Kind::PolygonFilled, {}, {}, colour, 0, {}, nullptr};
  op.points = points;
  ops_.push_back(std::move(op));
}

std::vector<PaintOp> RecordingPainter::of(PaintOp::Kind kind) const {
  std::vector<PaintOp> out;
  for (const auto& op : ops_) {
    if (op.kind == kind) out.push_back(op);
  }
  return out;
}

}  // namespace vumo::gui::ui
