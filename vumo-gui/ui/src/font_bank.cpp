#include "vumo/gui/ui/font_bank.hpp"

#include <imgui.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "vumo/gui/ui/ui_text.hpp"

namespace vumo::gui::ui {
namespace {

// Latin, punctuation, arrows, mathematical operators, box drawing, shapes,
// symbols and dingbats, the supplemental arrows (⥉) and further arrows
// (⬆, ⬇), and the replacement character.
const ImWchar kRanges[] = {0x0020, 0x024F, 0x2000, 0x206F, 0x2190, 0x22FF, 0x2500, 0x27FF,
                           0x2900, 0x297F, 0x2B00, 0x2BFF, 0xFFFD, 0xFFFD, 0};

bool file_exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

ImFont* add_font(ImFontAtlas& atlas, const std::string& path, float size) {
  ImFontConfig cfg;
  cfg.SizePixels = size;
  if (file_exists(path)) {
    if (ImFont* f = atlas.AddFontFromFileTTF(path.c_str(), size, &cfg, kRanges)) return f;
  }
  return atlas.AddFontDefault(&cfg);
}

// A straight-alpha RGBA image of one glyph.
struct GlyphImage {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

struct FtLibrary {
  FT_Library lib = nullptr;
  FT_Face face = nullptr;
  ~FtLibrary() {
    if (face) FT_Done_Face(face);
    if (lib) FT_Done_FreeType(lib);
  }
};

// Box-filters a premultiplied BGRA bitmap into side x side pixels, the image
// centred and its aspect kept, and returns it with straight alpha.
GlyphImage box_filter(const FT_Bitmap& bm, int side) {
  GlyphImage out{side, side, std::vector<uint8_t>(static_cast<size_t>(side) * side * 4, 0)};
  const int sw = static_cast<int>(bm.width), sh = static_cast<int>(bm.rows);
  if (sw == 0 || sh == 0) return out;
  const double scale = static_cast<double>(std::max(sw, sh)) / side;
  const int dw = std::max(1, static_cast<int>(std::lround(sw / scale)));
  const int dh = std::max(1, static_cast<int>(std::lround(sh / scale)));
  const int ox = (side - dw) / 2, oy = (side - dh) / 2;
  for (int y = 0; y < dh; ++y) {
    const int y0 = static_cast<int>(y * scale), y1 = std::max(y0 + 1, std::min(sh, static_cast<int>((y + 1) * scale)));
    for (int x = 0; x < dw; ++x) {
      const int x0 = static_cast<int>(x * scale),
                x1 = std::max(x0 + 1, std::min(sw, static_cast<int>((x + 1) * scale)));
      double b = 0, g = 0, r = 0, a = 0;
      int n = 0;
      for (int sy = y0; sy < y1 && sy < sh; ++sy) {
        const uint8_t* row = bm.buffer + static_cast<ptrdiff_t>(sy) * bm.pitch;
        for (int sx = x0; sx < x1 && sx < sw; ++sx) {
          b += row[sx * 4 + 0];
          g += row[sx * 4 + 1];
          r += row[sx * 4 + 2];
          a += row[sx * 4 + 3];
          ++n;
        }
      }
      if (n == 0 || a <= 0) continue;
      uint8_t* px = &out.rgba[(static_cast<size_t>(oy + y) * side + (ox + x)) * 4];
      // Premultiplied sums: dividing by the alpha sum gives the straight colour.
      px[0] = static_cast<uint8_t>(std::min(255.0, std::round(r * 255.0 / a)));
      px[1] = static_cast<uint8_t>(std::min(255.0, std::round(g * 255.0 / a)));
      px[2] = static_cast<uint8_t>(std::min(255.0, std::round(b * 255.0 / a)));
      px[3] = static_cast<uint8_t>(std::round(a / n));
    }
  }
  return out;
}

// The colour glyphs of the table, by index; an entry the font lacks stays empty.
std::vector<std::optional<GlyphImage>> colour_glyphs(const std::string& path, int side) {
  std::vector<std::optional<GlyphImage>> out(emoji_glyphs().size());
  if (!file_exists(path)) return out;
  FtLibrary ft;
  if (FT_Init_FreeType(&ft.lib) != 0 || FT_New_Face(ft.lib, path.c_str(), 0, &ft.face) != 0) return out;
  if (FT_HAS_FIXED_SIZES(ft.face)) {
    if (FT_Select_Size(ft.face, ft.face->num_fixed_sizes - 1) != 0) return out;
  } else if (FT_Set_Pixel_Sizes(ft.face, 0, static_cast<FT_UInt>(side * 4)) != 0) {
    return out;
  }
  const auto table = emoji_glyphs();
  for (size_t i = 0; i < table.size(); ++i) {
    const FT_UInt index = FT_Get_Char_Index(ft.face, table[i].code_point);
    if (index == 0 || FT_Load_Glyph(ft.face, index, FT_LOAD_COLOR) != 0) continue;
    if (ft.face->glyph->format != FT_GLYPH_FORMAT_BITMAP &&
        FT_Render_Glyph(ft.face->glyph, FT_RENDER_MODE_NORMAL) != 0) {
      continue;
    }
    const FT_Bitmap& bm = ft.face->glyph->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_BGRA) continue;
    out[i] = box_filter(bm, side);
  }
  return out;
}

// The one-bit stand-in, white where set: ImGui tints it with the text colour.
GlyphImage bitmap_glyph(const std::array<uint16_t, 16>& bitmap, int side) {
  GlyphImage out{side, side, std::vector<uint8_t>(static_cast<size_t>(side) * side * 4, 0)};
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const int by = y * 16 / side, bx = x * 16 / side;
      if ((bitmap[by] >> (15 - bx)) & 1) {
        uint8_t* px = &out.rgba[(static_cast<size_t>(y) * side + x) * 4];
        px[0] = px[1] = px[2] = px[3] = 255;
      }
    }
  }
  return out;
}

struct PendingRect {
  int rect_id;
  ImFont* font;
  size_t entry;
  int side;
  bool symbol = false;  // an entry of symbol_glyphs(), else of emoji_glyphs()
};

}  // namespace

std::optional<std::string> emoji_font_from_env() {
  const char* v = std::getenv("VUMO_EMOJI_FONT");
  if (v == nullptr) return std::string(kDefaultEmojiFont);
  if (*v == '\0') return std::nullopt;
  return std::string(v);
}

FontBank build_font_bank(ImFontAtlas& atlas, const FontBankOptions& options) {
  atlas.Clear();
  FontBank bank;
  bank.sans = add_font(atlas, options.sans_path, options.size);
  bank.mono = add_font(atlas, options.mono_path, options.mono_size);

  std::vector<PendingRect> rects;
  const auto table = emoji_glyphs();
  for (ImFont* font : {bank.sans, bank.mono}) {
    const float size = font == bank.sans ? options.size : options.mono_size;
    const int side = std::max(8, static_cast<int>(std::lround(size)) - 1);
    for (size_t i = 0; i < table.size(); ++i) {
      const int id = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(table[i].pua), side, side,
                                                  static_cast<float>(side + 1), ImVec2(0, 1));
      rects.push_back(PendingRect{id, font, i, side});
    }
    const auto symbols = symbol_glyphs();
    for (size_t i = 0; i < symbols.size(); ++i) {
      const int id = atlas.AddCustomRectFontGlyph(font, static_cast<ImWchar>(symbols[i].code_point), side, side,
                                                  static_cast<float>(side + 1), ImVec2(0, 1));
      rects.push_back(PendingRect{id, font, i, side, true});
    }
  }
  atlas.Build();
  unsigned char* pixels = nullptr;
  int tex_w = 0, tex_h = 0;
  atlas.GetTexDataAsRGBA32(&pixels, &tex_w, &tex_h);

  // One FreeType pass per glyph size.
  std::vector<std::pair<int, std::vector<std::optional<GlyphImage>>>> colour;
  auto colour_for = [&](int side) -> const std::vector<std::optional<GlyphImage>>& {
    for (const auto& c : colour) {
      if (c.first == side) return c.second;
    }
    colour.emplace_back(side, options.emoji_font ? colour_glyphs(*options.emoji_font, side)
                                                 : std::vector<std::optional<GlyphImage>>(table.size()));
    return colour.back().second;
  };
  auto paste = [&](const GlyphImage& img, const ImFontAtlasCustomRect& r) {
    for (int y = 0; y < img.height && r.Y + y < tex_h; ++y) {
      for (int x = 0; x < img.width && r.X + x < tex_w; ++x) {
        const uint8_t* src = &img.rgba[(static_cast<size_t>(y) * img.width + x) * 4];
        uint8_t* dst = pixels + (static_cast<size_t>(r.Y + y) * tex_w + (r.X + x)) * 4;
        std::copy(src, src + 4, dst);
      }
    }
  };
  for (const auto& pending : rects) {
    const ImFontAtlasCustomRect* r = atlas.GetCustomRectByIndex(pending.rect_id);
    if (r == nullptr || !r->IsPacked()) continue;
    if (pending.symbol) {
      paste(bitmap_glyph(symbol_glyphs()[pending.entry].bitmap, pending.side), *r);
      continue;
    }
    const auto& from_font = colour_for(pending.side)[pending.entry];
    paste(from_font ? *from_font : bitmap_glyph(table[pending.entry].bitmap, pending.side), *r);
    if (from_font) {
      // A colour glyph keeps its own colours instead of the text colour.
      if (const ImFontGlyph* g = pending.font->FindGlyphNoFallback(static_cast<ImWchar>(table[pending.entry].pua))) {
        const_cast<ImFontGlyph*>(g)->Colored = 1;
      }
      if (pending.font == bank.sans) ++bank.emoji_from_font;
    }
  }
  bank.emoji = bank.emoji_from_font > 0 ? EmojiSource::ColourFont : EmojiSource::Bitmaps;
  return bank;
}

}  // namespace vumo::gui::ui
