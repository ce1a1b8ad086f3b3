#pragma once
// The engine's command line. Its settings come from the environment and its
// data directory; the only arguments it takes are the two that answer and
// end at once, before anything is created (no keys, files, listeners or
// threads):
//
//   vumo-engine --help      the usage text on standard output, status 0
//   vumo-engine --version   "vumo-engine 0.1.0-<commit>", status 0
//   vumo-engine --bogus     a one-line usage hint on standard error, status 2
//
// An argument list with any other argument is refused as a whole; with no
// argument the engine runs.

#include <cstdio>
#include <optional>
#include <span>
#include <string>

namespace vumo::engine::startup {

enum class EngineArgsKind { kRun, kHelp, kVersion, kRefused };

struct EngineArgs {
  EngineArgsKind kind = EngineArgsKind::kRun;
  std::string refused;  // the first argument not taken, for kRefused
};

// `args` without the program's name. "--help" (or "-h") outranks "--version".
EngineArgs read_engine_args(std::span<const std::string> args);

std::string engine_help_text();
// "vumo-engine: unknown argument '{}' (usage: vumo-engine [--help | --version])"
std::string engine_refusal_line(std::string_view argument);

// For main: the status to exit with at once after writing the answer to
// `out` or `err`, or none when the engine is to run.
std::optional<int> answer_engine_args(std::span<const std::string> args, std::FILE* out, std::FILE* err);

}  // namespace vumo::engine::startup
