#include "vumo/engine/startup/engine_args.hpp"
#include "vumo/engine/startup/engine_shutdown.hpp"
#include "vumo/engine/startup/engine_start.hpp"
#include "vumo/engine/startup/open_file_limit.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

int main(int argc, char** argv) {
  // --help and --version answer before anything exists: no key, file,
  // listener or thread comes of asking.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  if (auto status = vumo::engine::startup::answer_engine_args(args, stdout, stderr)) return *status;
  // Before anything is created: every file and folder the engine makes in its
  // data directory (the store's, the chain, modules, logs) is the owner's
  // alone, also those whose writers take the process's usual mode.
  ::umask(077);
  // First, while this is the only thread: every thread started later inherits
  // the blocked mask, so the signals wait for the frame loop.
  auto shutdown_signals = vumo::engine::startup::block_shutdown_signals();
  // A thousand agent event streams and links need more descriptors than the
  // usual soft limit; the hard limit is ours to take. Failing leaves the old one.
  (void)vumo::engine::startup::raise_open_file_limit();
  return vumo::engine::startup::run_engine(std::move(shutdown_signals));
}
