#pragma once
// What draw code paints with. The ImGui painter draws into a draw list; the
// recording painter keeps every operation for painting checks in tests.
// Texts go through ui_text on their way to ImGui.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/gui/common/board_entries.hpp"

struct ImDrawList;

namespace vumo::gui::ui {

using common::Rgba8;

struct Vec2 {
  float x = 0, y = 0;
  bool operator==(const Vec2&) const = default;
};

// The straight-line distance between two points.
inline float distance(Vec2 a, Vec2 b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A colour packed as the toolkit keeps it in draw lists and style stacks.
uint32_t packed_colour(Rgba8 c);

enum class FontFace : uint8_t { Sans, Mono };

class Painter {
 public:
  virtual ~Painter() = default;
  virtual void rect(Vec2 min, Vec2 max, Rgba8 colour, float rounding = 0, float thickness = 1) = 0;
  virtual void rect_filled(Vec2 min, Vec2 max, Rgba8 colour, float rounding = 0) = 0;
  virtual void line(Vec2 from, Vec2 to, Rgba8 colour, float thickness = 1) = 0;
  virtual void circle(Vec2 centre, float radius, Rgba8 colour, float thickness = 1) = 0;
  virtual void circle_filled(Vec2 centre, float radius, Rgba8 colour) = 0;
  virtual void text(Vec2 at, Rgba8 colour, std::string_view text) = 0;
  // Text in one of the bank's faces at `size` points.
  virtual void text_styled(Vec2 at, Rgba8 colour, std::string_view text, FontFace, float) {
    this->text(at, colour, text);
  }
  // A texture (an ImGui texture id) stretched over min..max.
  virtual void image(void* texture, Vec2 min, Vec2 max) = 0;
  // A closed convex polygon (arrowheads, pointers); outlined or filled.
  virtual void polygon(const std::vector<Vec2>& points, Rgba8 colour, float thickness) = 0;
  virtual void polygon_filled(const std::vector<Vec2>& points, Rgba8 colour) = 0;
};

class ImGuiPainter final : public Painter {
 public:
  explicit ImGuiPainter(ImDrawList* list) : list_(list) {}
  void rect(Vec2 min, Vec2 max, Rgba8 colour, float rounding, float thickness) override;
  void rect_filled(Vec2 min, Vec2 max, Rgba8 colour, float rounding) override;
  void line(Vec2 from, Vec2 to, Rgba8 colour, float thickness) override;
  void circle(Vec2 centre, float radius, Rgba8 colour, float thickness) override;
  void circle_filled(Vec2 centre, float radius, Rgba8 colour) override;
  void text(Vec2 at, Rgba8 colour, std::string_view text) override;
  void text_styled(Vec2 at, Rgba8 colour, std::string_view text, FontFace face, float size) override;
  void image(void* texture, Vec2 min, Vec2 max) override;
  void polygon(const std::vector<Vec2>& points, Rgba8 colour, float thickness) override;
  void polygon_filled(const std::vector<Vec2>& points, Rgba8 colour) override;

 private:
  ImDrawList* list_;
};

struct PaintOp {
  enum class Kind : uint8_t { Rect, RectFilled, Line, Circle, CircleFilled, Text, Image, Polygon, PolygonFilled };
  Kind kind = Kind::Rect;
  Vec2 a;  // min, from, centre or text position
  Vec2 b;  // max or to
  Rgba8 colour;
  float size = 0;    // rounding, thickness or radius
  std::string text;  // as handed in
  void* texture = nullptr;
  FontFace face = FontFace::Sans;  // texts only
  float text_size = 0;             // texts only; 0: the current font's size
  std::vector<Vec2> points{};      // polygons only
};

class RecordingPainter final : public Painter {
 public:
  void rect(Vec2 min, Vec2 max, Rgba8 colour, float rounding, float thickness) override;
  void rect_filled(Vec2 min, Vec2 max, Rgba8 colour, float rounding) override;
  void line(Vec2 from, Vec2 to, Rgba8 colour, float thickness) override;
  void circle(Vec2 centre, float radius, Rgba8 colour, float thickness) override;
  void circle_filled(Vec2 centre, float radius, Rgba8 colour) override;
  void text(Vec2 at, Rgba8 colour, std::string_view text) override;
  void text_styled(Vec2 at, Rgba8 colour, std::string_view text, FontFace face, float size) override;
  void image(void* texture, Vec2 min, Vec2 max) override;
  void polygon(const std::vector<Vec2>& points, Rgba8 colour, float thickness) override;
  void polygon_filled(const std::vector<Vec2>& points, Rgba8 colour) override;

  const std::vector<PaintOp>& ops() const { return ops_; }
  // The operations of one kind, in order.
  std::vector<PaintOp> of(PaintOp::Kind kind) const;

 private:
  std::vector<PaintOp> ops_;
};

}  // namespace vumo::gui::ui
