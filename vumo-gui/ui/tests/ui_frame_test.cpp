#include <gtest/gtest.h>

#include <imgui.h>
#include <png.h>

#include <cstring>
#include <filesystem>

#include "scoped_env.hpp"
#include "vumo/core/templates.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/painter.hpp"
#include "vumo/gui/ui/png_image.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/ui_text.hpp"

#include "scoped_env.hpp"

namespace vumo::gui::ui {
namespace {

// The atlas pixels of the sans font's glyph for `pua`.
std::vector<uint8_t> glyph_pixels(char32_t pua) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  atlas->GetTexDataAsRGBA32(&px, &w, &h);
  const ImFontGlyph* g = atlas->Fonts[0]->FindGlyphNoFallback(static_cast<ImWchar>(pua));
  EXPECT_NE(g, nullptr);
  std::vector<uint8_t> out;
  if (g == nullptr) return out;
  const int x0 = static_cast<int>(g->U0 * w + 0.5f), y0 = static_cast<int>(g->V0 * h + 0.5f);
  const int x1 = static_cast<int>(g->U1 * w + 0.5f), y1 = static_cast<int>(g->V1 * h + 0.5f);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) out.insert(out.end(), px + (y * w + x) * 4, px + (y * w + x) * 4 + 4);
  return out;
}

bool any_coloured(const std::vector<uint8_t>& rgba) {
  for (size_t i = 0; i + 3 < rgba.size(); i += 4) {
    if (rgba[i + 3] > 0 && !(rgba[i] == rgba[i + 1] && rgba[i + 1] == rgba[i + 2])) return true;
  }
  return false;
}

TEST(GuiFontBank, BuildsWithTheBitmapStandIns) {
  vumo::testing::ScopedEnv env;
  env.set("VUMO_EMOJI_FONT", "");
  FontBankOptions options;
  options.emoji_font = emoji_font_from_env();
  ASSERT_FALSE(options.emoji_font);
  HeadlessFrame frame(640, 480, options);
  EXPECT_EQ(frame.fonts().emoji, EmojiSource::Bitmaps);
  ASSERT_NE(frame.fonts().sans, nullptr);
  ASSERT_NE(frame.fonts().mono, nullptr);
  auto px = glyph_pixels(0xE000);
  ASSERT_FALSE(px.empty());
  EXPECT_FALSE(any_coloured(px));  // white, tinted by the text colour
  size_t lit = 0;
  for (size_t i = 3; i < px.size(); i += 4) lit += px[i] == 255 ? 1 : 0;
  EXPECT_GT(lit, 10u);
  const ImFontGlyph* g = frame.fonts().sans->FindGlyphNoFallback(0xE000);
  EXPECT_EQ(g->Colored, 0u);
  EXPECT_NE(frame.fonts().sans->FindGlyphNoFallback(0xFFFD), nullptr);
}

TEST(GuiFontBank, BuildsWithTheColourEmojiFont) {
  if (!std::filesystem::exists(kDefaultEmojiFont)) GTEST_SKIP() << "fonts-noto-color-emoji is not installed";
  vumo::testing::ScopedEnv env;
  env.unset("VUMO_EMOJI_FONT");
  FontBankOptions options;
  options.emoji_font = emoji_font_from_env();
  HeadlessFrame frame(640, 480, options);
  EXPECT_EQ(frame.fonts().emoji, EmojiSource::ColourFont);
  EXPECT_EQ(frame.fonts().emoji_from_font, static_cast<int>(emoji_glyphs().size()));
  EXPECT_TRUE(any_coloured(glyph_pixels(0xE000)));
  EXPECT_EQ(frame.fonts().sans->FindGlyphNoFallback(0xE000)->Colored, 1u);
}

// The code points of `text` as the fonts see it (after ui_text).
std::vector<char32_t> drawn_code_points(std::string_view text) {
  const std::string t = ui_text(text);
  std::vector<char32_t> out;
  for (size_t i = 0; i < t.size();) {
    const auto lead = static_cast<unsigned char>(t[i]);
    const size_t len = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 3;
    char32_t cp = len == 1 ? lead : len == 2 ? lead & 0x1F : lead & 0x0F;
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(t[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

// Every node the catalogue offers shows its icon, never the replacement
// mark, with and without the colour emoji font, in both faces.
TEST(GuiFontBank, EveryCatalogueIconHasAGlyph) {
  std::vector<std::string> icons;
  for (const auto& [id, t] : core::builtin_node_templates()) icons.push_back(t.icon);
  if (auto retired = core::retired_prompt_loader_template("builtin-promptloader")) icons.push_back(retired->icon);
  icons.push_back("\u2B06");  // the upload arrow
  icons.push_back("\u23F8");  // the trigger's pause
  icons.push_back("\u29C9");  // the blueprint card's stamp
  ASSERT_GE(icons.size(), 17u);
  for (const bool colour : {false, true}) {
    if (colour && !std::filesystem::exists(kDefaultEmojiFont)) continue;
    FontBankOptions options;
    if (!colour) options.emoji_font = std::nullopt;
    HeadlessFrame frame(320, 200, options);
    for (ImFont* font : {frame.fonts().sans, frame.fonts().mono}) {
      for (const auto& icon : icons) {
        for (char32_t cp : drawn_code_points(icon)) {
          EXPECT_NE(cp, kReplacementChar) << icon;
          EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(cp)), nullptr)
              << icon << " U+" << std::hex << static_cast<uint32_t>(cp) << (colour ? " (colour font)" : "");
        }
      }
    }
  }
}

TEST(GuiFontBank, MissingFontFilesFallBackToBuiltIns) {
  vumo::testing::TempDir dir;
  FontBankOptions options;
  options.sans_path = (dir.path() / "missing" / "sans.ttf").string();
  options.mono_path = "";
  options.emoji_font = (dir.path() / "missing" / "emoji.ttf").string();
  HeadlessFrame frame(320, 200, options);
  EXPECT_EQ(frame.fonts().emoji, EmojiSource::Bitmaps);
  EXPECT_NE(frame.fonts().sans->FindGlyphNoFallback(0xE001), nullptr);
}

TEST(GuiPaint, ImGuiPainterDrawsAndRecordingPainterRecords) {
  HeadlessFrame frame(400, 300);
  RecordingPainter rec;
  size_t vertices = 0;
  frame.run(InputFrame{}, [&] {
    ImGuiPainter im(ImGui::GetBackgroundDrawList());
    for (Painter* p : {static_cast<Painter*>(&im), static_cast<Painter*>(&rec)}) {
      p->rect_filled({10, 10}, {50, 30}, {6, 7, 10, 255}, 3);
      p->line({0, 0}, {100, 100}, {184, 115, 51, 255}, 2);
      p->text({12, 12}, {255, 255, 255, 255}, "\U0001F680 go");
      p->circle_filled({60, 60}, 4, {0, 204, 102, 255});
    }
  });
  ImDrawData* dd = frame.draw_data();
  ASSERT_NE(dd, nullptr);
  for (int i = 0; i < dd->CmdListsCount; ++i) vertices += dd->CmdLists[i]->VtxBuffer.Size;
  EXPECT_GT(vertices, 20u);
  ASSERT_EQ(rec.ops().size(), 4u);
  auto texts = rec.of(PaintOp::Kind::Text);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0].text, "\U0001F680 go");
  EXPECT_EQ(rec.of(PaintOp::Kind::Line)[0].colour, (Rgba8{184, 115, 51, 255}));
  EXPECT_EQ(rec.of(PaintOp::Kind::RectFilled)[0].b, (Vec2{50, 30}));
}

TEST(GuiPaint, InputFramesDriveWidgetsAndIntentsComeBack) {
  HeadlessFrame frame(400, 300);
  auto draw = [] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(200, 100));
    ImGui::Begin("banner", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorPos(ImVec2(10, 10));
    const bool clicked = ImGui::Button("Dismiss", ImVec2(80, 24));
    ImGui::End();
    return clicked;
  };
  InputFrame over;
  over.mouse_x = 30;
  over.mouse_y = 20;
  EXPECT_FALSE(frame.run(over, draw));
  over.mouse_down[0] = true;
  EXPECT_FALSE(frame.run(over, draw));
  over.mouse_down[0] = false;
  EXPECT_TRUE(frame.run(over, draw));  // released over the button
  EXPECT_FALSE(frame.run(over, draw));
  InputFrame away;
  away.mouse_x = 300;
  away.mouse_y = 200;
  away.mouse_down[0] = true;
  frame.run(away, draw);
  away.mouse_down[0] = false;
  EXPECT_FALSE(frame.run(away, draw));

  InputFrame typed;
  typed.text = "h\u00e9";
  typed.keys_down = {ImGuiKey_Enter};
  typed.ctrl = true;
  frame.run(typed, [] {
    EXPECT_TRUE(ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Enter)));
    EXPECT_TRUE(ImGui::GetIO().KeyCtrl);
  });
}

TEST(GuiPaint, AWindowWhoseButtonHoldsThePressStaysUnderThePointer) {
  HeadlessFrame frame(400, 300);
  // The pointer state read after the window, as the board reads it after
  // the windows drawn before it.
  const auto draw = [] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(200, 100));
    ImGui::Begin("popup", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::SetCursorPos(ImVec2(10, 10));
    ImGui::Button("Choice", ImVec2(80, 24));
    ImGui::End();
    return pointer_state();
  };
  struct Case {
    const char* what;
    float x, y;
    bool down, over;
  };
  for (const Case& c :
       {Case{"resting on the button", 30, 20, false, true}, Case{"pressing the button", 30, 20, true, true},
        Case{"pressing the window's background", 150, 80, true, true},
        Case{"pressing beside the window", 300, 200, true, false}}) {
    frame.run(at(c.x, c.y), draw);
    frame.run(at(c.x, c.y), draw);
    EXPECT_EQ(frame.run(at(c.x, c.y, c.down), draw).over_window, c.over) << c.what;
    EXPECT_EQ(frame.run(at(c.x, c.y, c.down), draw).over_window, c.over) << c.what << ", held";
    frame.run(at(c.x, c.y), draw);
  }
}

TEST(GuiPaint, PngDecodesToRgba) {
  const uint8_t rgba[] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 1, 2, 3, 4};
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 2;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  ASSERT_NE(png_image_write_to_memory(&image, nullptr, &size, 0, rgba, 0, nullptr), 0);
  std::vector<uint8_t> png(size);
  ASSERT_NE(png_image_write_to_memory(&image, png.data(), &size, 0, rgba, 0, nullptr), 0);
  auto decoded = decode_png_rgba(png);
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(decoded->width, 2);
  EXPECT_EQ(decoded->pixels, std::vector<uint8_t>(rgba, rgba + 16));
  const uint8_t junk[] = {0x89, 'P', 'N', 'G', 0, 0};
  EXPECT_FALSE(decode_png_rgba(junk));
}

}  // namespace
}  // namespace vumo::gui::ui
