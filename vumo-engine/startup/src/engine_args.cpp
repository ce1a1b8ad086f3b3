#include "vumo/engine/startup/engine_args.hpp"

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/engine/startup/engine_start.hpp"

namespace vumo::engine::startup {

EngineArgs read_engine_args(std::span<const std::string> args) {
  EngineArgs out;
  for (const auto& a : args) {
    if (a == "--help" || a == "-h") {
      out.kind = EngineArgsKind::kHelp;
    } else if (a == "--version") {
      if (out.kind == EngineArgsKind::kRun) out.kind = EngineArgsKind::kVersion;
    } else {
      return EngineArgs{EngineArgsKind::kRefused, a};
    }
  }
  return out;
}

std::string engine_help_text() {
  return fmt::format(
      "vumo-engine {}: the headless authoritative server of a vumo board.\n"
      "\n"
      "Usage: vumo-engine [--help | --version]\n"
      "\n"
      "  --help     print this text and exit\n"
      "  --version  print the version and exit\n"
      "\n"
      "Without an argument the engine runs in the foreground until SIGTERM, SIGINT or\n"
      "SIGHUP, and then stops in order. Its settings come from VUMO_* and JAXO_*\n"
      "environment variables and from config.toml in its data directory\n"
      "($JAXO_DATA_DIR, else $VUMO_DATA_DIR, else ~/.local/share/jaxo), where it also\n"
      "records the addresses it listens on (engine-listen.toml) while it runs. Its\n"
      "lines go to standard error and, one JSON record each, to vumo-engine.jsonl in\n"
      "its log folder ($VUMO_LOG_DIR, else $JAXO_LOG_DIR, else ~/.local/state/jaxo/logs).\n"
      "Every setting is listed in docs/configuration.md of the source tree.\n",
      engine_version());
}

std::string engine_refusal_line(std::string_view argument) {
  // The argument is shown, never interpreted: control characters would
  // otherwise reach the terminal as they are.
  return fmt::format("vumo-engine: unknown argument {} (usage: vumo-engine [--help | --version])",
                     base::debug_quoted(argument));
}

std::optional<int> answer_engine_args(std::span<const std::string> args, std::FILE* out, std::FILE* err) {
  const EngineArgs read = read_engine_args(args);
  switch (read.kind) {
    case EngineArgsKind::kRun:
      return std::nullopt;
    case EngineArgsKind::kHelp:
      fmt::print(out, "{}", engine_help_text());
      return 0;
    case EngineArgsKind::kVersion:
      fmt::print(out, "vumo-engine {}\n", engine_version());
      return 0;
    case EngineArgsKind::kRefused:
      fmt::print(err, "{}\n", engine_refusal_line(read.refused));
      return 2;
  }
  return 2;
}

}  // namespace vumo::engine::startup
