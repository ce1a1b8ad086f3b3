#pragma once
// The engine's end. SIGTERM, SIGINT and SIGHUP are blocked first thing in
// main, before any thread exists, so every thread inherits the mask and none
// is ever interrupted by them; the frame loop reads them from a signalfd once
// a frame and asks the app to exit. Nothing runs inside a signal handler.
//
// When the loop has ended, for whatever reason (a signal, or a start-up
// failure that exits with status 1), shutdown_engine closes in this order,
// within one deadline (kShutdownDeadline) for everything in flight:
//   1. stop taking work: script runs (and the fetches and model calls they
//      wait on) and the key-set retries are cancelled at once; the HTTP API
//      closes its idle connections and those still sending a request, lets
//      the requests in flight finish for a quarter of the deadline, then
//      cancels them and joins its threads by half of it; the break-glass
//      socket stops accepting and lets its hooks (and the store they hold)
//      go; the record of the listening addresses goes too (listen_file.hpp);
//   2. record what the requests that finished in step 1 left for the frame
//      (their data write, denial, secret audit and e-mail notices), then
//      flush the chain: a checkpoint being written completes first, then the
//      lines the chain still buffers (the checkpoint record among them) are
//      written and synced;
//   3. join the threads the world owns (the snapshot writer);
//   4. close the store: its worker is joined and the database closed here;
//   5. drop the world, which closes the chain and removes its lock file, and
//      remove the socket file.
// Nothing of the engine runs after that.
//
// A process the engine starts inherits the blocked mask through fork and
// exec, and must get the three signals unblocked (posix_spawnattr_setsigmask).

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "vumo/base/result.hpp"
#include "vumo/base/unique_fd.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/engine/common/engine_log.hpp"

namespace vumo::engine::startup {

inline constexpr std::chrono::milliseconds kShutdownDeadline{2000};

// Blocks SIGTERM, SIGINT and SIGHUP in the calling thread (and so in every
// thread started after) and returns a non-blocking signalfd that reads them.
// On failure the mask is left as it was, so the signals still end the process.
base::Result<base::UniqueFd> block_shutdown_signals();

// World resource: the signalfd of block_shutdown_signals.
struct ShutdownSignals {
  std::shared_ptr<base::UniqueFd> fd;
};

// The name ("SIGTERM", "SIGINT", "SIGHUP") of a signal waiting in
// `signal_fd`, taken from it; none when nothing waits.
std::optional<std::string> take_shutdown_signal(int signal_fd);

// First-schedule system: when a signal waits, logs
// "[engine] {SIGTERM|SIGINT|SIGHUP} received — shutting down" and sends
// AppExit{0}.
void watch_shutdown_signals(ecs::World& world);

// Steps 1 to 5 above, then "[engine] shutdown complete". Takes the app: it is
// gone when this returns.
void shutdown_engine(std::unique_ptr<ecs::App> app, const LogFn& log);

}  // namespace vumo::engine::startup
