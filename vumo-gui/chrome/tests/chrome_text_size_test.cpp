// No text of the client is drawn under the theme's floor at a scale of 1:
// the palette's labels, the help card's hints, tile labels, the minimap's
// label, drawn through the headless frame with a recording painter.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <vector>

#include "canvas_test_support.hpp"
#include "vumo/gui/canvas/draw_helpers.hpp"
#include "vumo/gui/canvas/tiles.hpp"
#include "vumo/gui/common/theme.hpp"
#include "vumo/gui/panels/keyboard_help.hpp"
#include "vumo/gui/panels/tray.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::chrome {
namespace {

void expect_no_small_text(const ui::RecordingPainter& rec, const char* what) {
  const auto texts = rec.of(ui::PaintOp::Kind::Text);
  ASSERT_FALSE(texts.empty()) << what << " drew no text";
  for (const auto& op : texts)
    EXPECT_GE(op.text_size, theme::kMinTextPoints) << what << ": \"" << op.text << "\" at " << op.text_size;
}

TEST(GuiTextSizes, PaintedTextsStayAtOrAboveTheFloor) {
  ui::HeadlessFrame frame(1024, 700);
  struct Case {
    const char* what;
    std::function<void(ui::RecordingPainter&)> draw;
  };
  const std::vector<panels::PaletteEntry> palette = {{panels::PaletteKind::Template, "CONTEXT", "C", "1"},
                                                     {panels::PaletteKind::Help, "HELP", "?", ""}};
  const std::vector<canvas::NodeRow> rows = {canvas::testing::agent_row("a", 1, 1, 2, 2),
                                             canvas::testing::agent_row("b", 6, 3)};
  const std::vector<Case> cases = {
      {"palette labels",
       [&](ui::RecordingPainter& rec) {
         std::optional<size_t> selected;
         bool capture = false;
         (void)panels::construction_tray(palette, {selected, capture}, &rec);
       }},
      {"keyboard help hints", [](ui::RecordingPainter& rec) { panels::keyboard_help_view(&rec, 1); }},
      {"tile labels",
       [](ui::RecordingPainter& rec) {
         canvas::draw_context_tile(rec, {0, 0, 1, 1}, "CONTEXT_7", canvas::TileState::Normal, {0, 0}, 64);
         canvas::draw_dataset_tile(rec, {2, 0, 2, 2}, "TABLE_3", 12, {0, 0}, 64, canvas::TileState::Normal);
       }},
      {"minimap label",
       [&](ui::RecordingPainter& rec) {
         canvas::draw_minimap(rec, {{0, 36}, {1024, 700}}, rows, {}, {0, 0}, 64);
       }},
      {"chrome text items",
       [](ui::RecordingPainter& rec) {
         (void)ui::text_label("caption", "SWARMS", ui::TextLook{9, theme::kTextMuted}, "", &rec);
       }},
  };
  for (const auto& c : cases) {
    ui::RecordingPainter rec;
    frame.run({}, [&] { ui::in_window(c.what, {0, 0}, {1024, 700}, [&] { c.draw(rec); }); });
    expect_no_small_text(rec, c.what);
  }
}

}  // namespace
}  // namespace vumo::gui::chrome
