#pragma once
// The engine log window: the client log's lines (the engine's LogLine
// messages and the client's own notes), oldest first, each after its UTC
// time of day and coloured by its first word.
//
// Engine lines are cleaned on arrival: ESC, the other C0 controls but tab,
// DEL and the C1 controls go, and a line is cut at 4 KiB, so a chatty or
// hostile engine bounds both the log's memory and the window's drawing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/common/client_log.hpp"
#include "vumo/gui/common/control_text.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::panels {

inline constexpr size_t kLogLineCap = 4096;  // bytes kept of one engine line

// What text from outside may carry to the toolkit.
using common::strip_controls;

// `text` without control characters (tab kept), cut at kLogLineCap bytes on
// a UTF-8 boundary.
std::string clean_log_line(std::string_view text);

// Update: every link's LogLine messages, in arrival order, into ClientLog.
void receive_log_lines(ecs::World& world);

// The colour of a line by its first whitespace-separated word.
ui::Rgba8 log_tag_colour(std::string_view text);
// "HH:MM:SS.mmm" in UTC; "00:00:00.000" before the epoch.
std::string log_time_stamp(std::chrono::system_clock::time_point at);

// Which of the log's lines the window shows (ui_config.toml's log limits):
// at most the newest `max_entries`, none older than `max_age` at `now`.
struct LogWindowLimits {
  uint64_t max_entries = common::kClientLogCapacity;
  std::optional<std::chrono::seconds> max_age;
  std::chrono::system_clock::time_point now{};
};
// The index of the first entry the window shows.
size_t first_shown_log_entry(const common::ClientLog& log, const LogWindowLimits& limits);

// Where the window stands in a `display`-sized client whose bottom chrome is
// `bottom` tall and whose right `cover` points the side panel takes: 12
// points from the left, 10 above the bottom chrome, 40 % of the window wide
// (at least 440 points, never past 12 points short of the side panel or the
// right edge). Expanded it is 16 % of the window tall (96 to 180 points,
// never above the top bar) and the list scrolls back; folded, as it opens,
// it holds its title and the newest line only, a strip lower than any
// tile, so it never hides a node on the board behind it.
struct LogWindowBox {
  ui::Vec2 pos, size;
};
inline constexpr float kFoldedLogHeight = 42;
LogWindowBox engine_log_box(ui::Vec2 display, float bottom, float cover = 0, bool expanded = true);

// `text` in rows of at most `columns` characters, broken after the last
// space of a row where there is one (a word longer than a row is cut).
std::vector<std::string> wrap_log_line(std::string_view text, size_t columns);

// The window's contents in `size` (header, then the lines oldest first,
// wrapped to the width, opening at the newest and following it while
// scrolled to the end), drawn into the current area; `paint` (tests)
// receives the painting instead of the window. Folded (not `expanded`):
// the header and the newest line's first row. Returns true when the header
// (or anywhere on the folded window) was clicked: the window folds or
// unfolds.
inline constexpr const char* kLogUnfoldHint = "\u00b7 click for more";
inline constexpr const char* kLogFoldHint = "\u00b7 click for less";
bool engine_log_view(const common::ClientLog& log, ui::Painter* paint = nullptr, const LogWindowLimits& limits = {},
                     ui::Vec2 size = {440, 140}, bool expanded = true);

}  // namespace vumo::gui::panels
