#include "vumo/engine/startup/engine_shutdown.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "vumo/core/event_chain.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/checkpoint.hpp"
#include "vumo/engine/scripts/script_host.hpp"
#include "vumo/engine/commands/frame_commit.hpp"
#include "vumo/engine/common/schedule_plan.hpp"
#include "vumo/engine/drains/api_drains.hpp"
#include "vumo/engine/drains/write_marks.hpp"
#include "vumo/engine/startup/listen_file.hpp"
#include "vumo/engine/startup/api_server_start.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "sso_start.hpp"

namespace vumo::engine::startup {

namespace {

sigset_t shutdown_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
  return set;
}

const char* signal_name(uint32_t sig) {
  switch (sig) {
    case SIGTERM:
      return "SIGTERM";
    case SIGINT:
      return "SIGINT";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}

// Step 1: no more requests; the listener's hooks (and the store they hold)
// are let go. The listener itself is kept so its socket file goes last. What
// only needs telling is told first, so that it winds down while the API's
// requests finish.
std::shared_ptr<BreakglassListener> stop_taking_work(ecs::World& w) {
  if (auto* host = w.get_resource<scripts::ScriptHost>(); host && host->runtime) host->runtime->stop();
  if (auto* retry = w.get_resource<JwksRetryRes>(); retry && retry->retry) retry->retry->stop();
  if (auto* api = w.get_resource<WebhookServerHandle>(); api && api->server) api->server->stop();
  w.remove_resource<WebhookServerHandle>();
  std::shared_ptr<BreakglassListener> breakglass;
  if (auto* server = w.get_resource<BreakglassServer>()) breakglass = server->listener;
  w.remove_resource<BreakglassServer>();
  if (breakglass) breakglass->stop();
  return breakglass;
}

// The requests that were in flight when the last frame ran finished after
// it: their writes are acknowledged, and their one-way notices (data writes
// and denials, secret audits, e-mails sent) wait in the channels. With the
// API stopped nothing adds to them, so one more drain and commit records
// them all before the chain's last flush. An endpoint served only pulses
// clients, so it needs nothing here.
// A replay still running leaves the board to it: what the drains would
// change there comes after the records it has yet to apply.
void drain_last_notices(ecs::World& w) {
  if (const auto* replay = w.get_resource<ReplayQueue>(); replay && replay->pending) return;
  drains::drain_data_writes(w);
  drains::drain_data_denials(w);
  drains::drain_secret_audits(w);
  drains::drain_email_sends(w);
  commands::commit_frame(w);
}

// Steps 2 and 3.
void flush_chain_and_join(ecs::World& w, const LogFn& log) {
  // The answers still waiting for a sync first: a checkpoint stamps the
  // chain's position, so what comes before it is on disk by then.
  commands::settle_frame_commits(w);
  // A board the last frames changed while the writer was busy goes to disk too.
  commands::settle_owed_checkpoint(w);
  std::shared_ptr<board::SnapshotWriter> writer;
  if (auto* res = w.get_resource<board::SnapshotWriterRes>()) writer = res->writer;
  w.remove_resource<board::SnapshotWriterRes>();
  if (writer) writer->drain();  // its checkpoint record lands before the flush
  if (auto* chain = w.get_resource<board::Chain>()) {
    chain->with_log([&](core::ChainLog& chain_log) {
      if (auto flushed = core::flush_chain(chain_log); !flushed) {
        log(LogLevel::kError, fmt::format("[engine] chain flush at shutdown failed: {}", flushed.error()));
      }
      return 0;
    });
  }
  writer.reset();  // the last owner: joins "vumo-snapshot"
  // What was kept beside the snapshot stands for the chain as it ends, so the
  // next start has only what follows to catch up with.
  if (const auto* snap = w.get_resource<board::EngineSnapshot>()) board::write_checkpoint_companion(w, *snap);
}

// Step 4. Every copy of the handle outside the world is gone by now (the
// break-glass hooks went in step 1), so this is the last one.
void close_store(ecs::World& w, const LogFn& log) {
  std::weak_ptr<store::StoreShared> shared;
  if (const auto* handle = w.get_resource<store::StoreHandle>(); handle && *handle) shared = handle->shared_ptr();
  w.remove_resource<store::StoreHandle>();
  if (!shared.expired()) {
    log(LogLevel::kWarning, "[engine] the store is still in use at shutdown; it closes with the world");
  }
}

}  // namespace

base::Result<base::UniqueFd> block_shutdown_signals() {
  const sigset_t set = shutdown_signal_set();
  sigset_t old;
  if (int err = ::pthread_sigmask(SIG_BLOCK, &set, &old); err != 0) {
    return base::Err("blocking the shutdown signals failed: {}", std::strerror(err));
  }
  base::UniqueFd fd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd) {
    const int err = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return base::Err("signalfd failed: {}", std::strerror(err));
  }
  return fd;
}

std::optional<std::string> take_shutdown_signal(int signal_fd) {
  signalfd_siginfo info{};
  for (;;) {
    ssize_t n = ::read(signal_fd, &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) return std::string(signal_name(info.ssi_signo));
    if (n < 0 && errno == EINTR) continue;
    return std::nullopt;  // EAGAIN: nothing waits
  }
}

void watch_shutdown_signals(ecs::World& world) {
  const auto* signals = world.get_resource<ShutdownSignals>();
  if (!signals || !signals->fd || !*signals->fd) return;
  auto name = take_shutdown_signal(signals->fd->get());
  if (!name) return;
  const auto* log = world.get_resource<EngineLog>();
  (log ? *log : EngineLog{})(LogLevel::kInfo, fmt::format("[engine] {} received — shutting down", *name));
  world.send_event(ecs::AppExit{0});
}

void shutdown_engine(std::unique_ptr<ecs::App> app, const LogFn& log) {
  if (!app) return;
  ecs::World& w = app->world();
  std::shared_ptr<BreakglassListener> breakglass = stop_taking_work(w);
  forget_listen_addresses(w);  // nothing listens there any more
  drain_last_notices(w);
  flush_chain_and_join(w, log);
  // Every line is on disk now: the marks of their writes can go.
  drains::release_write_marks(w, true);
  close_store(w, log);
  app.reset();         // step 5: the chain closes and its lock file goes
  breakglass.reset();  // then the socket file
  log(LogLevel::kInfo, "[engine] shutdown complete");
}

}  // namespace vumo::engine::startup
