// The theme's readability promise: every text colour against every surface it
// is drawn on, and every text on its own fill, at 4.5:1 or more.
#include "vumo/gui/common/theme.hpp"

#include "vumo/gui/common/board_entries.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vumo::gui::common {
namespace {

double linear(uint8_t channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// A translucent colour as it shows over `under` (opaque).
Rgba8 over(Rgba8 top, Rgba8 under) {
  const double a = top.a / 255.0;
  auto mix = [a](uint8_t t, uint8_t u) { return static_cast<uint8_t>(std::lround(t * a + u * (1 - a))); };
  return {mix(top.r, under.r), mix(top.g, under.g), mix(top.b, under.b), 255};
}

double luminance(Rgba8 c) { return 0.2126 * linear(c.r) + 0.7152 * linear(c.g) + 0.0722 * linear(c.b); }

double contrast(Rgba8 text, Rgba8 back) {
  const Rgba8 ground = over(back, theme::kCanvas);  // translucent surfaces lie over the board's floor
  const double a = luminance(over(text, ground)), b = luminance(ground);
  return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

std::string name(Rgba8 c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

TEST(GuiTheme, ContrastFormulaMatchesKnownPairs) {
  EXPECT_NEAR(contrast({255, 255, 255, 255}, {0, 0, 0, 255}), 21.0, 1e-9);
  EXPECT_NEAR(contrast({118, 118, 118, 255}, {255, 255, 255, 255}), 4.54, 0.01);
  // The hint grey the client used to draw on its near-black surfaces.
  EXPECT_LT(contrast({68, 68, 68, 255}, theme::kSurface), 2.2);
}

TEST(GuiTheme, EveryTextColourReadsOnEverySurface) {
  for (const Rgba8 text : theme::kTextColours)
    for (const Rgba8 back : theme::kTextSurfaces)
      EXPECT_GE(contrast(text, back), 4.5) << "text " << name(text) << " on " << name(back);
}

TEST(GuiTheme, TextsOnTheirOwnFillsRead) {
  for (const auto& pair : theme::kTextOnFill) EXPECT_GE(contrast(pair.text, pair.fill), 4.5) << pair.what;
}

TEST(GuiTheme, ToolkitTextsReadOnItsFillsOverEverySurface) {
  // The toolkit's fills are mostly translucent: each lies over the window
  // the widget sits in, which lies over the board.
  for (const auto& pair : theme::kToolkitGrounds)
    for (const Rgba8 surface : theme::kTextSurfaces) {
      const Rgba8 ground = over(pair.fill, over(surface, theme::kCanvas));
      EXPECT_GE(contrast(pair.text, ground), 4.5) << pair.what << " on " << name(surface);
    }
}

TEST(GuiTheme, ToolkitsOwnLookFailedWhereItWasDarkened) {
  // The toolkit's stock hint grey on its stock field, and white on its stock
  // hovered button: the pairs the theme had to change.
  const Rgba8 panel = over(theme::kHeader, theme::kCanvas);
  EXPECT_LT(contrast({128, 128, 128, 255}, over(Rgba8{41, 74, 122, 138}, panel)), 4.5);
  EXPECT_LT(contrast(theme::kTextWhite, Rgba8{66, 150, 250, 255}), 4.5);
}

TEST(GuiTheme, AFieldsHintIsClearlyDimmerThanItsValue) {
  // Both on the field over the side panel: the hint must not pass for a value.
  const Rgba8 field = over(theme::kToolkit.field, over(theme::kHeader, theme::kCanvas));
  const double value = luminance(over(theme::kToolkit.text, field)) + 0.05;
  const double hint = luminance(over(theme::kToolkit.text_disabled, field)) + 0.05;
  EXPECT_GE(value / hint, 2.5);
}

TEST(GuiTheme, WireKindsKeepTheirBoardColours) {
  EXPECT_EQ(wire_colour(0), theme::kCopper);
  EXPECT_EQ(wire_colour(1), theme::kOkBright);
  EXPECT_EQ(wire_colour(7), theme::kInfo);
}

}  // namespace
}  // namespace vumo::gui::common
