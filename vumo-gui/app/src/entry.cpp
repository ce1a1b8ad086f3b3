#include "vumo/gui/app/entry.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "vumo/base/log.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/gui/app/assembly.hpp"
#include "vumo/gui/app/client_plugin.hpp"
#include "vumo/gui/app/run_modes.hpp"
#include "vumo/gui/app/update_check.hpp"
#include "vumo/gui/common/model_catalogue.hpp"
#include "vumo/gui/common/sink_events.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/files/swarm_listing.hpp"
#include "vumo/gui/files/swarm_registry_handle.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::gui::app {
namespace {

sigset_t shutdown_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

// Start lines and client notes: "LEVEL [vumo_gui] text" on standard error.
base::Log client_log() { return base::Log(base::write_to_stderr, base::LogLevel::Info, "vumo_gui"); }

}  // namespace

base::Result<base::UniqueFd> block_shutdown_signals() {
  const sigset_t set = shutdown_set();
  if (int err = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); err != 0) {
    return base::Err("blocking the shutdown signals failed: {}", std::strerror(err));
  }
  base::UniqueFd fd(::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
  if (!fd) {
    const int err = errno;
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return base::Err("signalfd failed: {}", std::strerror(err));
  }
  return fd;
}

void watch_shutdown_signals(ecs::World& world) {
  const auto* signals = world.get_resource<ShutdownSignals>();
  if (signals == nullptr || !signals->fd || !*signals->fd) return;
  signalfd_siginfo info{};
  if (::read(signals->fd->get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
  const char* name = info.ssi_signo == SIGTERM ? "SIGTERM" : "SIGINT";
  if (const auto* log = world.get_resource<GuiLog>()) log->log.info("[gui] {} received \u2014 shutting down", name);
  world.send_event(ecs::AppExit{0});
}

int run_client(const std::vector<std::string>& args, std::shared_ptr<base::UniqueFd> signals) {
  const base::Log log = client_log();
  sink::init_sink(sink::SinkService::Gui, kClientVersion);
  common::emit_gui_log_event("INFO", "session", fmt::format("event=start pid={}", ::getpid()));

  // One registry file for the whole run, wherever the environment put it
  // now: the listing reads it, and the world (with its connect workers)
  // shares it.
  const std::shared_ptr<files::SwarmRegistryFile> registry = files::open_swarm_registry_file();
  const RunChoice choice = choose_run(args);
  if (choice.kind == RunKind::Listing) {
    const std::string text = files::swarm_listing_text(files::read_swarm_listing(*registry));
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    common::join_workers_at_exit(log);
    return 0;
  }

  int status = 0;
  {
    auto app = std::make_unique<ecs::App>();
    app->set_error_handler(client_error_handler(app->world()));
    app->insert_resource(ProcessArgs{args});
    app->insert_resource(ShutdownSignals{std::move(signals)});
    app->insert_resource(files::SwarmRegistryHandle{registry});
    app->add_system(ecs::First, "watch_shutdown_signals", watch_shutdown_signals);
    common::add_model_catalogue(*app);
    if (choice.kind == RunKind::Windowed) {
      if (auto assembled = assemble_windowed(*app, log); !assembled) {
        log.error("[gui] the windowed client cannot start: {}", assembled.error());
        status = 1;
      }
    } else {
      assemble_headless(*app, *choice.run, log);
    }
    if (status == 0) status = app->run();
  }  // the window, the resources and the plugins' state go here
  common::join_workers_at_exit(log);
  return status;
}

int client_main(std::vector<std::string> args, base::Result<base::UniqueFd> signals) {
  // Asked what it is: answered before the sink, the catalogue fetch or a window exist.
  if (auto text = help_or_version_text(args)) {
    std::fwrite(text->data(), 1, text->size(), stdout);
    std::fflush(stdout);
    return 0;
  }
  std::shared_ptr<base::UniqueFd> fd;
  if (signals)
    fd = std::make_shared<base::UniqueFd>(std::move(*signals));
  else
    base::write_stderr_line(fmt::format("[gui] {}; signals end the process at once", signals.error()));
  const int status = run_client(args, std::move(fd));
  sink::shutdown_sink();
  std::fflush(nullptr);
  // A detached worker may still be inside a library call: leave without
  // running static destructors under it.
  std::_Exit(status);
}

}  // namespace vumo::gui::app
