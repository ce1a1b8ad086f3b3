#include "vumo/gui/app/run_modes.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

namespace vumo::gui::app {
namespace {

constexpr std::optional<int> kNone = std::nullopt;

// clang-format off
constexpr std::array<HeadlessRun, 34> kRuns = {{
    {"--headless-new-local",          "HEADLESS-NEW-LOCAL",          "driver", kNone, true, false, false},
    {"--headless-switch",             "HEADLESS-SWITCH",             "driver", kNone, true, false, false},
    {"--headless-host",               "HEADLESS-HOST",               "client", kNone, true, true,  true},
    {"--headless-wirekind",           "HEADLESS-WIREKIND",           "client", 30,    true, false, false},
    {"--headless-wirekind-verify",    "HEADLESS-WIREKIND-VERIFY",    "client", kNone, true, false, false},
    {"--headless-wirekind-unwire",    "HEADLESS-WIREKIND-UNWIRE",    "client", kNone, true, false, false},
    {"--headless-wire-embed",         "HEADLESS-WIRE-EMBED",         "client", kNone, true, false, false},
    {"--headless-kg3-wire",           "HEADLESS-KG3-WIRE",           "client", kNone, true, false, false},
    {"--headless-kg3-tray",           "HEADLESS-KG3-TRAY",           "client", kNone, true, false, false},
    {"--headless-kg3-verify",         "HEADLESS-KG3-VERIFY",         "client", kNone, true, false, false},
    {"--headless-chain",              "HEADLESS-CHAIN",              "client", 25,    true, false, false},
    {"--headless-chain-verify",       "HEADLESS-CHAIN-VERIFY",       "client", kNone, true, false, false},
    {"--headless-undo",               "HEADLESS-UNDO",               "client", 25,    true, false, false},
    {"--headless-undo-b",             "HEADLESS-UNDO-B",             "client", kNone, true, false, false},
    {"--headless-config",             "HEADLESS-CONFIG",             "client", 20,    true, false, false},
    {"--headless-predicted",          "HEADLESS-PREDICTED",          "driver", 150,   true, false, false},
    {"--headless-predicted-observe",  "HEADLESS-PREDICTED-OBSERVE",  "client", 150,   true, false, false},
    {"--headless-presence",           "HEADLESS-PRESENCE",           "client", 20,    true, false, false},
    {"--headless-catalog",            "HEADLESS-CATALOG",            "client", 15,    true, false, false},
    {"--headless-pty",                "HEADLESS-PTY",                "client", 20,    true, false, false},
    {"--headless-fire",               "HEADLESS-FIRE",               "client", kNone, true, false, false},
    {"--headless-spectate",           "HEADLESS-SPECTATE",           "client", kNone, true, false, false},
    {"--headless-script",             "HEADLESS-SCRIPT",             "client", kNone, true, false, false},
    {"--headless-invoke",             "HEADLESS-INVOKE",             "client", kNone, true, false, false},
    {"--headless-ctx",                "HEADLESS-CTX",                "client", kNone, true, false, false},
    {"--headless-trigger",            "HEADLESS-TRIGGER",            "client", kNone, true, false, false},
    {"--headless-promptsize",         "HEADLESS-PROMPTSIZE",         "client", kNone, false, false, false},
    {"--headless-prompt",             "HEADLESS-PROMPT",             "client", 15,    true, false, false},
    {"--headless-activity",           "HEADLESS-ACTIVITY",           "client", 15,    true, false, false},
    {"--headless-belts",              "HEADLESS-BELTS",              "client", kNone, true, false, false},
    {"--headless-cmd",                "HEADLESS-CMD",                "client", 15,    true, false, false},
    {"--headless-stamp",              "HEADLESS-STAMP",              "client", 15,    true, false, false},
    {"--headless-blueprint-journey",  "HEADLESS-BLUEPRINT-JOURNEY",  "client", 20,    true, false, true},
    {"--headless",                    "HEADLESS",                    "client", 8,     true, false, true},
}};
// clang-format on

bool present(std::span<const std::string> args, std::string_view sw) {
  return std::any_of(args.begin(), args.end(), [&](const std::string& a) { return a == sw; });
}

}  // namespace

std::span<const HeadlessRun> headless_runs() { return kRuns; }

RunChoice choose_run(std::span<const std::string> args) {
  // Every switch is ASCII, so an argument that is not UTF-8 never equals one.
  if (present(args, kSwarmsSwitch)) return RunChoice{RunKind::Listing, nullptr};
  for (const auto& run : kRuns) {
    if (present(args, run.switch_text)) return RunChoice{RunKind::Headless, &run};
  }
  return RunChoice{RunKind::Windowed, nullptr};
}

std::optional<std::string> start_line(const HeadlessRun& run) {
  if (!run.start_line) return std::nullopt;
  std::string line = fmt::format("[gui] starting {} {} @ {} Hz", run.name, run.noun, kStartLineRate);
  if (run.timeout_s) line += fmt::format(", timeout {}s", *run.timeout_s);
  if (run.until_killed) line += " (runs until killed)";
  return line;
}

std::string windowed_start_line() { return fmt::format("[gui] starting WINDOWED client @ {} Hz", kStartLineRate); }

}  // namespace vumo::gui::app
