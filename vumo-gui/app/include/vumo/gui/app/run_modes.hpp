#pragma once
// The command line of vumo-gui: 35 switches, each matched only as a whole
// argument (byte for byte, the program path included, no prefixes, no
// "=value" forms, no short forms), repeated or reordered freely. Every
// other argument is ignored, except "--help" and "--version", which
// outrank them all: they print and end before anything starts.
//
//   "--headless-swarms"  lists the swarm registry and exits (outranks all);
//   33 headless switches select one headless run, the first present one in
//                        precedence order deciding;
//   "--headless"         the plain headless client, when no other is there;
//   nothing of the above the windowed client.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vumo/ecs/app.hpp"

namespace vumo::gui::app {

inline constexpr std::string_view kSwarmsSwitch = "--headless-swarms";
inline constexpr int kStartLineRate = 64;

// What a headless run hosts: agents in terminals (they then run as the
// engine asks), and with them the local socket the command-line client
// talks to; a check that only drives the board does neither, so it never
// takes over the operator's socket.
enum class HeadlessHosting : uint8_t { None, AgentHost, AgentHostAndRelay };

// One headless run: its switch, the name in its start line and that line's
// shape.
struct HeadlessRun {
  std::string_view switch_text;
  std::string_view name;         // "HEADLESS-CMD"
  std::string_view noun;         // "client" or "driver"
  std::optional<int> timeout_s;  // shown as ", timeout {}s"
  bool start_line = true;        // the prompt-size sweep writes none
  bool until_killed = false;     // " (runs until killed)"
  // Adds the mode's probe resource, driver and observers.
  void (*install)(ecs::App&) = nullptr;
  // The mode's Watchdog-counted limit; limit 0 for a mode that bounds its
  // run itself (or counts in its probe resource).
  struct Watch {
    std::string_view name;
    uint32_t limit = 0;
    std::string_view fail_line;
  } watchdog;
  HeadlessHosting hosting = HeadlessHosting::None;
};

// The 34 headless runs (the 33 switches and the plain client, which is
// last), in precedence order.
std::span<const HeadlessRun> headless_runs();

enum class RunKind : uint8_t { Listing, Windowed, Headless };

struct RunChoice {
  RunKind kind = RunKind::Windowed;
  const HeadlessRun* run = nullptr;  // for Headless
};

RunChoice choose_run(std::span<const std::string> args);

// What "--help" (the usage and every switch) or "--version" ("vumo-gui
// 0.9.0") prints, when either is among the arguments after the program's
// path; none otherwise. "--help" wins over "--version".
std::optional<std::string> help_or_version_text(std::span<const std::string> args);

// "[gui] starting HEADLESS-CMD client @ 64 Hz, timeout 15s"; none for a run
// without one.
std::optional<std::string> start_line(const HeadlessRun& run);

// "[gui] starting WINDOWED client @ 64 Hz".
std::string windowed_start_line();

}  // namespace vumo::gui::app
