#include "vumo/engine/startup/engine_shutdown.hpp"
#include "vumo/engine/startup/engine_start.hpp"
#include "vumo/engine/startup/open_file_limit.hpp"

#include <utility>

int main() {
  // First, while this is the only thread: every thread started later inherits
  // the blocked mask, so the signals wait for the frame loop.
  auto shutdown_signals = vumo::engine::startup::block_shutdown_signals();
  // A thousand agent event streams and links need more descriptors than the
  // usual soft limit; the hard limit is ours to take. Failing leaves the old one.
  (void)vumo::engine::startup::raise_open_file_limit();
  return vumo::engine::startup::run_engine(std::move(shutdown_signals));
}
