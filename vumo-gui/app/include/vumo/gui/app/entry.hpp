#pragma once
// The process entry of vumo-gui. SIGTERM and SIGINT are blocked first, before
// any thread exists, so no thread is interrupted by them: the frame loop
// reads them from a signalfd and ends the run, which then shuts down
// (window and resources dropped, workers joined within 2 s) and exits 0.
// Any other end of the loop gives its exit value as the status, so a
// self-check that reports failure ends the process non-zero.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/base/unique_fd.hpp"
#include "vumo/ecs/world.hpp"

namespace vumo::gui::app {

// Blocks SIGTERM and SIGINT in the calling thread (and every thread started
// after it); a non-blocking signalfd that reads them.
base::Result<base::UniqueFd> block_shutdown_signals();

// World resource: the signalfd.
struct ShutdownSignals {
  std::shared_ptr<base::UniqueFd> fd;
};

// First-schedule system: on a waiting signal, "[gui] {SIGTERM|SIGINT}
// received — shutting down" and an exit with 0.
void watch_shutdown_signals(ecs::World& world);

// Start-up, the chosen run and its end; the process status.
int run_client(const std::vector<std::string>& args, std::shared_ptr<base::UniqueFd> signals);

// main(): run_client, then the sink's end; a worker that could not be joined
// is never waited for by the process's own exit.
int client_main(std::vector<std::string> args, base::Result<base::UniqueFd> signals);

}  // namespace vumo::gui::app
