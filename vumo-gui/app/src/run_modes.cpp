#include "vumo/gui/app/run_modes.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "vumo/gui/app/update_check.hpp"
#include "vumo/gui/selfcheck/catalog_modes.hpp"
#include "vumo/gui/selfcheck/modes.hpp"
#include "vumo/gui/selfcheck/presence_modes.hpp"
#include "vumo/gui/selfcheck/switch_modes.hpp"
#include "vumo/gui/selfcheck/wiring_modes.hpp"

namespace vumo::gui::app {
namespace {

constexpr std::optional<int> kNone = std::nullopt;

// clang-format off
constexpr std::array<HeadlessRun, 34> kRuns = {{
    {"--headless-new-local",          "HEADLESS-NEW-LOCAL",          "driver", kNone, true, false, selfcheck::install_new_local, {"swarm_driver_watchdog", 2560, "[SWARM] FAIL: driver did not complete within timeout"}},
    {"--headless-switch",             "HEADLESS-SWITCH",             "driver", kNone, true, false, selfcheck::install_switch, {"swarm_driver_watchdog", 2560, "[SWARM] FAIL: driver did not complete within timeout"}},
    {"--headless-host",               "HEADLESS-HOST",               "client", kNone, true, true, selfcheck::install_host, {}, HeadlessHosting::AgentHostAndRelay},
    {"--headless-wirekind",           "HEADLESS-WIREKIND",           "client", 30,    true, false, selfcheck::install_wirekind, {"wirekind_watchdog", 1920, "[NET] WIREKIND-ROUNDTRIP FAIL: timeout"}},
    {"--headless-wirekind-verify",    "HEADLESS-WIREKIND-VERIFY",    "client", kNone, true, false, selfcheck::install_wirekind_verify, {"wirekind_verify_watchdog", 512, "[NET] WIREKIND VERIFY FAIL: timeout"}},
    {"--headless-wirekind-unwire",    "HEADLESS-WIREKIND-UNWIRE",    "client", kNone, true, false, selfcheck::install_wirekind_unwire, {"wirekind_unwire_watchdog", 512, "[NET] WIREKIND UNWIRE FAIL: timeout"}},
    {"--headless-wire-embed",         "HEADLESS-WIRE-EMBED",         "client", kNone, true, false, selfcheck::install_wire_embed, {"wire_embed_watchdog", 512, "[NET] WIRE-EMBED FAIL: timeout"}},
    {"--headless-kg3-wire",           "HEADLESS-KG3-WIRE",           "client", kNone, true, false, selfcheck::install_kg3_wire, {"kg3_wire_watchdog", 1280, "[NET] KG3 WIRE FAIL: timeout"}},
    {"--headless-kg3-tray",           "HEADLESS-KG3-TRAY",           "client", kNone, true, false, selfcheck::install_kg3_tray, {"kg3_tray_watchdog", 1280, "[NET] KG3-TRAY FAIL: timeout"}},
    {"--headless-kg3-verify",         "HEADLESS-KG3-VERIFY",         "client", kNone, true, false, selfcheck::install_kg3_verify, {"kg3_verify_watchdog", 1280, "[NET] KG3 VERIFY FAIL: timeout"}},
    {"--headless-chain",              "HEADLESS-CHAIN",              "client", 25,    true, false, selfcheck::install_chain, {"chain_watchdog", 1600, "[NET] CHAIN-DRIVE FAIL: timeout"}},
    {"--headless-chain-verify",       "HEADLESS-CHAIN-VERIFY",       "client", kNone, true, false, selfcheck::install_chain_verify, {"chain_verify_watchdog", 960, "[NET] CHAIN-VERIFY FAIL: timeout"}},
    {"--headless-undo",               "HEADLESS-UNDO",               "client", 25,    true, false, selfcheck::install_undo, {"undo_watchdog", 1600, "[NET] UNDO-ROUNDTRIP FAIL: timeout"}},
    {"--headless-undo-b",             "HEADLESS-UNDO-B",             "client", kNone, true, false, selfcheck::install_undo_b, {"undo_b_watchdog", 960, "[NET] UNDO-B FAIL: timeout"}},
    {"--headless-config",             "HEADLESS-CONFIG",             "client", 20,    true, false, selfcheck::install_config, {"config_watchdog", 1280, "[NET] CONFIG-ROUNDTRIP FAIL: timeout"}},
    {"--headless-predicted",          "HEADLESS-PREDICTED",          "driver", 150,   true, false, selfcheck::install_predicted, {"predicted_watchdog", 9600, "[NET] PREDICTED FAIL: timeout"}},
    {"--headless-predicted-observe",  "HEADLESS-PREDICTED-OBSERVE",  "client", 150,   true, false, selfcheck::install_predicted_observe, {"predicted_watchdog", 9600, "[NET] PREDICTED FAIL: timeout"}},
    {"--headless-presence",           "HEADLESS-PRESENCE",           "client", 20,    true, false, selfcheck::install_presence, {"presence_watchdog", 1280, "[NET] PRESENCE FAIL: timeout"}},
    {"--headless-catalog",            "HEADLESS-CATALOG",            "client", 15,    true, false, selfcheck::install_catalog, {"catalog_watchdog", 960, "[NET] CATALOG-ROUNDTRIP FAIL: timeout"}},
    {"--headless-pty",                "HEADLESS-PTY",                "client", 20,    true, false, selfcheck::install_pty, {"pty_watchdog", 1280, "[NET] PTY-ROUNDTRIP FAIL: timeout"}, HeadlessHosting::AgentHostAndRelay},
    {"--headless-fire",               "HEADLESS-FIRE",               "client", kNone, true, false, selfcheck::install_fire, {}, HeadlessHosting::AgentHostAndRelay},
    {"--headless-spectate",           "HEADLESS-SPECTATE",           "client", kNone, true, false, selfcheck::install_spectate, {}, HeadlessHosting::AgentHost},
    {"--headless-script",             "HEADLESS-SCRIPT",             "client", kNone, true, false, selfcheck::install_script, {}},
    {"--headless-invoke",             "HEADLESS-INVOKE",             "client", kNone, true, false, selfcheck::install_invoke, {}, HeadlessHosting::AgentHost},
    {"--headless-ctx",                "HEADLESS-CTX",                "client", kNone, true, false, selfcheck::install_ctx, {}, HeadlessHosting::AgentHost},
    {"--headless-trigger",            "HEADLESS-TRIGGER",            "client", kNone, true, false, selfcheck::install_trigger, {}, HeadlessHosting::AgentHostAndRelay},
    {"--headless-promptsize",         "HEADLESS-PROMPTSIZE",         "client", kNone, false, false, selfcheck::install_promptsize, {}},
    {"--headless-prompt",             "HEADLESS-PROMPT",             "client", 15,    true, false, selfcheck::install_prompt, {"prompt_watchdog", 960, "[NET] PROMPT-ROUNDTRIP FAIL: timeout"}},
    {"--headless-activity",           "HEADLESS-ACTIVITY",           "client", 15,    true, false, selfcheck::install_activity, {}},
    {"--headless-belts",              "HEADLESS-BELTS",              "client", kNone, true, false, selfcheck::install_belts, {"cmd_watchdog", 960, "[NET] CMD-ROUNDTRIP FAIL"}},
    {"--headless-cmd",                "HEADLESS-CMD",                "client", 15,    true, false, selfcheck::install_cmd, {"cmd_watchdog", 960, "[NET] CMD-ROUNDTRIP FAIL"}},
    {"--headless-stamp",              "HEADLESS-STAMP",              "client", 15,    true, false, selfcheck::install_stamp, {}},
    {"--headless-blueprint-journey",  "HEADLESS-BLUEPRINT-JOURNEY",  "client", 20,    true, false, selfcheck::install_blueprint_journey, {}},
    {"--headless",                    "HEADLESS",                    "client", 8,     true, false, selfcheck::install_plain, {"watchdog", 512, "[NET] FAIL: no replication within timeout"}},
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

std::optional<std::string> help_or_version_text(std::span<const std::string> args) {
  const auto rest = args.empty() ? args : args.subspan(1);
  if (present(rest, "--help")) {
    std::string text = fmt::format(
        "vumo-gui {}: the desktop client of vumo.\n"
        "\n"
        "Usage: vumo-gui [--help | --version | {} | --headless[-<check>]]\n"
        "\n"
        "Without a switch the windowed client starts; its settings come from VUMO_*\n"
        "environment variables and its own files (docs/configuration.md of the source\n"
        "tree lists them). A switch selects a windowless run instead; other arguments\n"
        "are ignored.\n"
        "\n"
        "  {:<30}print this text and exit\n"
        "  {:<30}print the version and exit\n"
        "  {:<30}print the swarm registry and exit\n",
        kClientVersion, kSwarmsSwitch, "--help", "--version", kSwarmsSwitch);
    for (const auto& run : kRuns) {
      text += fmt::format("  {:<30}the {} {}{}\n", run.switch_text, run.name,
                          run.noun == "driver" ? "check (the driving client)" : "check",
                          run.until_killed ? ", hosting agents until killed" : "");
    }
    return text;
  }
  if (present(rest, "--version")) return fmt::format("vumo-gui {}\n", kClientVersion);
  return std::nullopt;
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
