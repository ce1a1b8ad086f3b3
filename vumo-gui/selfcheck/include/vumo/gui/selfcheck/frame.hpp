#pragma once
// What every windowless self-check run stands on: the frame counter the
// watchdogs advance, the verdict lines on standard output, the engine link
// the drivers send on, and the settings they read.
//
// A run ends after the first frame that wrote an exit message; an error
// written in the same frame as a success wins (ecs::App::run), so a driver's
// OK and a watchdog's FAIL in one frame end with status 1.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/ecs/app.hpp"
#include "vumo/net/cmd.hpp"
#include "vumo/net/messages.hpp"

namespace vumo::gui::selfcheck {

// World resource of every self-check run. `frames` has one writer, the
// mode's watchdog; `arrived_at` one, the plain mode's driver.
struct Watchdog {
  std::optional<uint32_t> arrived_at;
  uint32_t frames = 0;
};

// One frame of a watchdog with limit `limit`: counts the frame and answers
// whether the run has now reached its limit.
bool watchdog_step(Watchdog& dog, uint32_t limit);

// Adds the watchdog system `name`: at the limit it prints `fail_line` and
// ends the run with status 1.
void add_watchdog(ecs::App& app, std::string name, uint32_t limit, std::string fail_line);

// One whole line on standard output, flushed at once (the harness reads it
// while the run goes on).
void say(std::string_view line);
void succeed(ecs::World& world);
void fail(ecs::World& world, std::string_view line);

// The client's one engine link, when it has exactly one; drivers that send
// commands skip the frame otherwise.
std::optional<ecs::Entity> command_link(ecs::World& world);
// Sends `cmd` on the command channel of `link`; a refusal is written to
// standard error (the driver then waits for its watchdog).
void send_cmd(ecs::World& world, ecs::Entity link, net::Cmd cmd);
// Every prompt delivery waiting on `link`; its inbox is emptied of them.
std::vector<net::PromptDelivery> take_deliveries(ecs::World& world, ecs::Entity link);

// Settings. `warn` receives the note about a value that does not parse.
using Warn = std::function<void(const std::string&)>;
void warn_stderr(const std::string& line);

// A decimal floating-point number covering the whole text as it stands (no
// trimming): an optional sign, digits with an optional point and exponent,
// or inf / nan.
std::optional<double> parse_decimal(std::string_view text);

// Seconds to frames at 64 a second: truncated, saturated to 32 bits, 0 for
// zero, less or not a number.
uint32_t seconds_to_frames(double seconds);

// A seconds setting's text (none when unset) to a frame budget: seconds
// times 64, truncated, saturated to 32 bits, 0 for zero or less; a text that
// is not a decimal number gives `fallback`, with a note to `warn` naming
// `variable` (no note without `warn`).
uint32_t frame_budget(std::string_view variable, const std::optional<std::string>& text, uint32_t fallback,
                      const Warn& warn);

inline constexpr uint32_t kFireDefaultBudget = 1920;  // 30 s at 64 frames a second
// VUMO_FIRE_TIMEOUT_SECS's budget.
uint32_t fire_frame_budget(const std::optional<std::string>& text, const Warn& warn);

// Whether `text`, a persisted board, records `id` as deleted: it holds a
// "[[trash]]" table and the id in double quotes anywhere.
bool trash_text_has(std::string_view text, std::string_view id);
// The same over the file VUMO_SNAPSHOT names, read anew on every call; false
// when the variable is unset or the file cannot be read as UTF-8 text.
bool snapshot_trash_has(std::string_view id);

}  // namespace vumo::gui::selfcheck
