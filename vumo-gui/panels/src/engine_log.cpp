#include "vumo/gui/panels/engine_log.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include <fmt/format.h>

#include "paint_target.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/replication/messages.hpp"

namespace vumo::gui::panels {
namespace {

using ui::Rgba8;

struct Tag {
  std::string_view word;
  Rgba8 colour;
};
constexpr std::array<Tag, 11> kTags = {{
    {"MSG", theme::kTextWhite},
    {"WIRE", theme::kCyan},
    {"WARN", theme::kDanger},
    {"DATA", theme::kTeal},
    {"DENY", theme::kRefusal},
    {"CHKPT", theme::kSlate},
    {"LOADER", theme::kOk},
    {"PROMPT", theme::kOrangeSoft},
    {"SCRIPT", theme::kViolet},
    {"SECRET", theme::kOchre},
    {"MATERIALIZE", theme::kMint},
}};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::string clean_log_line(std::string_view text) {
  std::string out = strip_controls(text, false);
  if (out.size() > kLogLineCap) {
    size_t cut = kLogLineCap;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
    out.resize(cut);
  }
  return out;
}

void receive_log_lines(ecs::World& world) {
  auto* log = world.get_resource<common::ClientLog>();
  if (log == nullptr) return;
  std::vector<ecs::Entity> links;
  for (auto [e, inbox] : world.view<const replication::MessageInbox>()) links.push_back(e);
  for (const ecs::Entity e : links) {
    auto inbox = world.get_mut<replication::MessageInbox>(e);
    if (!inbox) continue;
    for (auto& line : inbox.bypass_change_detection().take<net::LogLine>()) {
      common::push_client_log(*log, clean_log_line(line.value));
    }
  }
}

Rgba8 log_tag_colour(std::string_view text) {
  size_t start = 0;
  while (start < text.size() && is_space(text[start])) ++start;
  size_t end = start;
  while (end < text.size() && !is_space(text[end])) ++end;
  const std::string_view word = text.substr(start, end - start);
  for (const auto& tag : kTags) {
    if (tag.word == word) return tag.colour;
  }
  return theme::kTextMuted;
}

std::string log_time_stamp(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  if (ms < 0) return "00:00:00.000";
  const long long secs = ms / 1000;
  return fmt::format("{:02}:{:02}:{:02}.{:03}", (secs / 3600) % 24, (secs / 60) % 60, secs % 60, ms % 1000);
}

size_t first_shown_log_entry(const common::ClientLog& log, const LogWindowLimits& limits) {
  const size_t n = log.entries.size();
  size_t first = n > limits.max_entries ? n - static_cast<size_t>(limits.max_entries) : 0;
  if (limits.max_age) {
    // Entries come in order of their appends, not of their times: the first
    // one young enough starts the shown part.
    while (first < n && limits.now - log.entries[first].at > *limits.max_age) ++first;
  }
  return first;
}

LogWindowBox engine_log_box(ui::Vec2 display, float bottom, float cover, bool expanded) {
  constexpr float kMargin = 12, kAbove = 10, kTopBar = 36;
  const float open = std::max(display.x - cover - 2 * kMargin, 1.0f);
  const float width = std::min(std::max(display.x * 0.4f, 440.0f), open);
  const float room = std::max(display.y - bottom - kAbove - kTopBar - kMargin, 1.0f);
  // A few lines tall: the board keeps its room and the list scrolls back.
  const float height = std::min(expanded ? std::clamp(display.y * 0.16f, 96.0f, 180.0f) : kFoldedLogHeight, room);
  return {{kMargin, display.y - bottom - kAbove - height}, {width, height}};
}

std::vector<std::string> wrap_log_line(std::string_view text, size_t columns) {
  columns = std::max<size_t>(columns, 1);
  std::vector<std::string> rows;
  while (!text.empty()) {
    // Byte offsets of the first `columns` characters' ends.
    size_t end = 0, count = 0, space = std::string_view::npos;
    while (end < text.size() && count < columns) {
      if (text[end] == ' ') space = end;
      ++end;
      while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
      ++count;
    }
    if (end < text.size() && text[end] != ' ' && space != std::string_view::npos && space > 0) end = space + 1;
    rows.emplace_back(text.substr(0, end));
    text.remove_prefix(end);
  }
  if (rows.empty()) rows.emplace_back();
  return rows;
}

bool engine_log_view(const common::ClientLog& log, ui::Painter* paint, const LogWindowLimits& limits, ui::Vec2 size,
                     bool expanded) {
  const size_t first = first_shown_log_entry(log, limits);
  constexpr float kSmall = theme::kMinTextPoints, kMono = theme::kMinTextPoints, kScrollBar = 14;
  const ui::Vec2 origin = ui::cursor_pos();
  // Header: five small runs, 6 points apart.
  const std::array<std::pair<std::string, Rgba8>, 5> header = {{
      {"ENGINE LOG", theme::kTextMuted},
      {fmt::format("\u00b7 {}", log.entries.size() - first), theme::kTextMuted},
      {"\u00b7 ` toggle", theme::kTextMuted},
      {"\u00b7 ? help", theme::kTextMuted},
      {expanded ? kLogFoldHint : kLogUnfoldHint, theme::kTextMuted},
  }};
  paint_with(paint, [&](ui::Painter& p) {
    float x = origin.x;
    for (const auto& [text, colour] : header) {
      p.text_styled({x, origin.y}, colour, text, ui::FontFace::Sans, kSmall);
      x += ui::text_size(ui::FontFace::Sans, kSmall, text).x + 6;
    }
  });
  const float glyph = std::max(ui::text_size(ui::FontFace::Mono, kMono, "M").x, 1.0f);
  if (!expanded) {
    // The header and the newest line's first row; a click anywhere unfolds.
    const ui::Vec2 row{origin.x, origin.y + kSmall + 3};
    if (first < log.entries.size()) {
      const auto& entry = log.entries.back();
      paint_with(paint, [&](ui::Painter& p) {
        const std::string stamp = log_time_stamp(entry.at) + "  ";
        p.text_styled(row, theme::kTextMuted, stamp, ui::FontFace::Mono, kMono);
        const float stamp_w = ui::text_size(ui::FontFace::Mono, kMono, stamp).x;
        const auto columns = static_cast<size_t>(std::max((size.x - stamp_w) / glyph, 8.0f));
        p.text_styled({row.x + stamp_w, row.y}, log_tag_colour(entry.line), wrap_log_line(entry.line, columns).front(),
                      ui::FontFace::Mono, kMono);
      });
    }
    return ui::interact_region("engine-log-fold", origin, {origin.x + size.x, row.y + kMono + 1}).clicked;
  }
  const bool clicked =
      ui::interact_region("engine-log-fold", origin, {origin.x + size.x, origin.y + kSmall + 2}).clicked;
  // The window's own spacing and scroll bars take room the given size does
  // not know of: the list fits what is left, so no line runs under a bar.
  ui::ScrollRegion list("engine-log-lines", std::max(std::min(size.y - kSmall - 2, ui::available_height()), 1.0f));
  const float width = std::min(size.x - kScrollBar, ui::available_width());
  paint_with(paint, [&](ui::Painter& p) {
    for (size_t i = first; i < log.entries.size(); ++i) {
      const auto& entry = log.entries[i];
      const ui::Vec2 at = ui::cursor_pos();
      const std::string stamp = log_time_stamp(entry.at) + "  ";
      p.text_styled(at, theme::kTextMuted, stamp, ui::FontFace::Mono, kMono);
      const float stamp_w = ui::text_size(ui::FontFace::Mono, kMono, stamp).x;
      const auto columns = static_cast<size_t>(std::max((width - stamp_w) / glyph, 8.0f));
      const Rgba8 colour = log_tag_colour(entry.line);
      const auto rows = wrap_log_line(entry.line, columns);
      for (size_t r = 0; r < rows.size(); ++r)
        p.text_styled({at.x + stamp_w, at.y + static_cast<float>(r) * (kMono + 1)}, colour, rows[r], ui::FontFace::Mono,
                      kMono);
      ui::reserve({width, static_cast<float>(rows.size()) * (kMono + 1)});
    }
  });
  ui::stick_to_end();
  return clicked;
}

}  // namespace vumo::gui::panels
