#include "vumo/engine/startup/engine_shutdown.hpp"
#include "vumo/engine/startup/engine_start.hpp"

#include <utility>

int main() {
  // First, while this is the only thread: every thread started later inherits
  // the blocked mask, so the signals wait for the frame loop.
  auto shutdown_signals = vumo::engine::startup::block_shutdown_signals();
  return vumo::engine::startup::run_engine(std::move(shutdown_signals));
}
