#include "vumo/gui/panels/keyboard_help.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "paint_target.hpp"
#include "vumo/gui/ui/placement.hpp"

namespace vumo::gui::panels {
namespace {

constexpr size_t kKeyColumn = 22;

constexpr std::array<HelpRow, 6> kNavigation = {{
    {"W A S D / arrows", "pan camera (map) / walk (character)"},
    {"Ctrl+J", "toggle CHARACTER / MAP view"},
    {"M", "toggle minimap"},
    {"+ / -", "zoom in / out"},
    {"scroll", "zoom toward pointer"},
    {"drag empty space", "pan camera (map only)"},
}};
constexpr std::array<HelpRow, 6> kCharacter = {{
    {"W A S D / arrows", "walk your avatar (nodes are solid)"},
    {"mouse", "aim \u2014 your avatar faces the pointer"},
    {"Space (hold)", "fire pistol toward pointer (cosmetic)"},
    {"click in reach", "select / open (reach ~4 cells)"},
    {"click out of reach", "inert (dimmed outline on hover)"},
    {"stand on a pipe", "belt-ride in its direction"},
}};
constexpr std::array<HelpRow, 11> kSelection = {{
    {"click tile", "select (clears others)"},
    {"Shift+click tile", "toggle in selection"},
    {"Shift + drag bg", "marquee select (replaces)"},
    {"Ctrl + drag bg", "marquee select (adds)"},
    {"drag tile", "move node(s), snapped"},
    {"click background", "clear selection"},
    {"Q", "deselect everything"},
    {"Del / Backspace", "delete node(s) or wire"},
    {"Ctrl+Z", "undo"},
    {"Ctrl+Shift+Z", "redo"},
    {"Esc", "disarm tool / cancel wire"},
}};
constexpr std::array<HelpRow, 8> kBlueprints = {{
    {"Ctrl+C", "copy selection as a swarm (JSON)"},
    {"Ctrl+V", "paste a swarm \u2014 arms the ghost"},
    {"Ctrl+B", "save selection to your account (org-wide)"},
    {"Ctrl+L", "browse library / org / marketplace"},
    {"click / Enter", "stamp the previewed swarm"},
    {"Esc / right-click", "cancel the pending stamp"},
    {"drop a .toml/.yaml/.json", "stamp it (else: doc node)"},
    {"JAXO menu \u2192 EXPORT", "write swarm/selection to .toml"},
}};
constexpr std::array<HelpRow, 5> kNodes = {{
    {"1 - 0, E - N", "arm / toggle the slot whose tile shows it"},
    {"click (armed)", "place node at cell"},
    {"R", "rotate hovered node (or selection / place dir)"},
    {"right-click", "disarm placement tool"},
    {"double-click agent", "open terminal panel"},
}};
constexpr std::array<HelpRow, 3> kWires = {{
    {"Alt + drag tile\u2192tile", "wire two nodes"},
    {"click near wire (~6px)", "select wire"},
    {"Del / Backspace", "unwire (wire selected)"},
}};
constexpr std::array<HelpRow, 2> kPanels = {{
    {"`  (backtick)", "toggle engine log"},
    {"?  (Shift+/)", "toggle this help"},
}};
constexpr std::array<HelpRow, 5> kTerminal = {{
    {"click terminal", "focus terminal (keys \u2192 PTY)"},
    {"Ctrl+Shift+C", "copy terminal selection"},
    {"Ctrl+Shift+T", "dictate into the selected agent / context"},
    {"scroll (in panel)", "terminal scrollback"},
    {"Ctrl/Alt/Shift + key", "forwarded to PTY when focused"},
}};

constexpr std::array<HelpSection, 8> kSections = {{
    {"Navigation / Camera", kNavigation},
    {"Character mode (Ctrl+J)", kCharacter},
    {"Selection & Edit", kSelection},
    {"Blueprints (copy / paste a swarm)", kBlueprints},
    {"Nodes", kNodes},
    {"Wires", kWires},
    {"Panels / Overlays", kPanels},
    {"Agent / Terminal", kTerminal},
}};

}  // namespace

std::span<const HelpSection> help_sections() { return kSections; }

std::string help_key_text(std::string_view key) {
  std::string out = "  ";
  out += key;
  // Columns count characters, not bytes: the arrows and dashes are one each.
  size_t chars = 0;
  for (const char c : key) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  // A key longer than the column still keeps a space before its description.
  out.append(chars < kKeyColumn ? kKeyColumn - chars : 1, ' ');
  return out;
}

namespace {

constexpr float kSmall = theme::kMinTextPoints, kMono = 11, kColumnGap = 16, kCardMargin = 10, kCardTop = 56,
                kCardRight = 12;
// Kept clear under the card: the bottom chrome and a little air.
constexpr float kCardBottom = 54;

float section_height(const HelpSection& s) { return kSmall + 1 + static_cast<float>(s.rows.size()) * (kMono + 1); }

float row_width(const HelpRow& row) {
  const std::string key = help_key_text(row.key);
  return ui::text_size(ui::FontFace::Mono, kMono, key).x + ui::text_size(ui::FontFace::Mono, kMono, row.description).x;
}

// The first section of the second column: where the two halves' heights
// differ least.
size_t column_break(int columns) {
  if (columns < 2) return kSections.size();
  float total = 0;
  for (const auto& s : kSections) total += section_height(s) + 6;
  size_t best = 1;
  float before = 0, best_gap = total;
  for (size_t i = 0; i + 1 < kSections.size(); ++i) {
    before += section_height(kSections[i]) + 6;
    if (const float gap = std::abs(total - 2 * before); gap < best_gap) {
      best_gap = gap;
      best = i + 1;
    }
  }
  return best;
}

struct ColumnSpan {
  size_t from, to;
};

ui::Vec2 column_size(ColumnSpan span) {
  ui::Vec2 out{0, 0};
  for (size_t i = span.from; i < span.to; ++i) {
    out.y += (i > span.from ? 6 : 0) + section_height(kSections[i]);
    for (const auto& row : kSections[i].rows) out.x = std::max(out.x, row_width(row));
  }
  return out;
}

ui::Vec2 contents_size(int columns) {
  const size_t cut = column_break(columns);
  const ui::Vec2 a = column_size({0, cut});
  const ui::Vec2 b = cut < kSections.size() ? column_size({cut, kSections.size()}) : ui::Vec2{0, 0};
  const float head = kSmall + 4;
  return {a.x + (b.x > 0 ? kColumnGap + b.x : 0), head + std::max(a.y, b.y)};
}

}  // namespace

HelpCardRoom help_card_room(ui::Vec2 display, float bottom_chrome, float cover,
                            std::initializer_list<std::optional<canvas::Rect>> above,
                            const std::optional<LogWindowBox>& log) {
  constexpr float kClear = 8;
  HelpCardRoom room;
  room.cover = cover;
  for (const auto& box : above)
    if (box) room.top = std::max(room.top, box->max.y + kClear);
  room.bottom = log ? log->pos.y - kClear : display.y - bottom_chrome - 10;
  return room;
}

HelpCardLayout keyboard_help_layout(ui::Vec2 display, const HelpCardRoom& room) {
  const float top = std::max(kCardTop, room.top);
  const float bottom = room.bottom > 0 ? room.bottom : display.y - kCardBottom;
  const float right = display.x - room.cover - kCardRight;
  const float height = std::max(bottom - top, 100.0f);
  const float across = std::max(right - kCardRight, 100.0f);
  HelpCardLayout out;
  ui::Vec2 inner = contents_size(1);
  if (inner.y + 2 * kCardMargin > height) {
    const ui::Vec2 two = contents_size(2);
    if (two.x + 2 * kCardMargin <= across) {
      inner = two;
      out.columns = 2;
    }
  }
  // Room for the scroll bar when the card is cut short.
  const bool scrolls = inner.y + 2 * kCardMargin > height;
  out.size = {std::min(inner.x + 2 * kCardMargin + (scrolls ? 14 : 0) + 2, across),
              std::min(inner.y + 2 * kCardMargin + 2, height)};
  out.pos = {right - out.size.x, top};
  out.scrolls = scrolls;
  return out;
}

HelpCardLayout keyboard_help_place(ui::Vec2 display, float bottom_chrome, float cover, const canvas::CanvasCorner& top,
                                   const std::optional<LogWindowBox>& log) {
  const HelpCardLayout below =
      keyboard_help_layout(display, help_card_room(display, bottom_chrome, cover, {top.wave_line, top.minimap}, log));
  if (!below.scrolls || !top.minimap) return below;
  const float beside_cover = display.x - top.minimap->min.x;
  const HelpCardLayout beside =
      keyboard_help_layout(display, help_card_room(display, bottom_chrome, beside_cover, {top.wave_line}, log));
  return beside.scrolls ? below : beside;
}

void keyboard_help_view(ui::Painter* paint, int columns) {
  const size_t cut = column_break(columns);
  paint_with(paint, [&](ui::Painter& p) {
    ui::Vec2 at = ui::cursor_pos();
    p.text_styled(at, theme::kTextMuted, "KEYBOARD / COMMANDS", ui::FontFace::Sans, kSmall);
    const float head_w = ui::text_size(ui::FontFace::Sans, kSmall, "KEYBOARD / COMMANDS").x;
    p.text_styled({at.x + head_w + 6, at.y}, theme::kTextMuted, "\u00b7 ? to close", ui::FontFace::Sans, kSmall);
    const float top = at.y + kSmall + 4;
    float x = at.x, y = top, bottom = top;
    const float first_w = column_size({0, cut}).x;
    for (size_t i = 0; i < kSections.size(); ++i) {
      const auto& section = kSections[i];
      if (i == cut) {
        x = at.x + first_w + kColumnGap;
        y = top;
      } else if (i > 0) {
        y += 6;
      }
      p.text_styled({x, y}, theme::kSlate, section.title, ui::FontFace::Sans, kSmall);
      y += kSmall + 1;
      for (const auto& row : section.rows) {
        const std::string key = help_key_text(row.key);
        p.text_styled({x, y}, theme::kTextBright, key, ui::FontFace::Mono, kMono);
        const float key_w = ui::text_size(ui::FontFace::Mono, kMono, key).x;
        p.text_styled({x + key_w, y}, theme::kTextSecondary, row.description, ui::FontFace::Mono, kMono);
        y += kMono + 1;
      }
      bottom = std::max(bottom, y);
    }
    ui::reserve({contents_size(columns).x, bottom - at.y});
  });
}

}  // namespace vumo::gui::panels
