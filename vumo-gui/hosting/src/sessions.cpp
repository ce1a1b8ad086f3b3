#include "vumo/gui/hosting/sessions.hpp"

#include <signal.h>

#include <thread>

#include <fmt/format.h>

#include "vumo/base/log.hpp"

namespace vumo::gui::hosting {
namespace {

std::optional<terminals::PtyChild> take_child(AgentSession& session) {
  auto child = session.shared.child->lock();
  std::optional<terminals::PtyChild> out = std::move(*child);
  child->reset();
  return out;
}

void drop_handles(AgentSession& session) {
  session.master.reset();
  session.shared.writer->lock()->reset();
}

void signal_group(const terminals::PtyChild& child, int sig) {
  if (child.pid() <= 0) return;
  ::kill(-child.pid(), sig);  // the program leads its own session and group
  ::kill(child.pid(), sig);
}

// SIGTERM to every group, one wait for all, SIGKILL to the ones left; each
// is reaped before this returns.
void end_children(std::vector<terminals::PtyChild>& children, std::chrono::milliseconds grace) {
  std::vector<bool> done(children.size(), false);
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i].try_wait())
      done[i] = true;
    else
      signal_group(children[i], SIGTERM);
  }
  const auto until = Clock::now() + grace;
  auto all_done = [&] {
    bool all = true;
    for (size_t i = 0; i < children.size(); ++i) {
      if (!done[i] && children[i].try_wait()) done[i] = true;
      all = all && done[i];
    }
    return all;
  };
  while (!all_done() && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (size_t i = 0; i < children.size(); ++i) {
    // Also the group of a leader that ended on SIGTERM: a grandchild that
    // ignored it must not outlive the agent.
    signal_group(children[i], SIGKILL);
    if (!done[i]) children[i].terminate_and_wait();  // reaps the killed leader
  }
}

}  // namespace

AgentSession* Sessions::find(std::string_view id) {
  auto it = by_id.find(std::string(id));
  return it == by_id.end() ? nullptr : &it->second;
}

const AgentSession* Sessions::find(std::string_view id) const {
  auto it = by_id.find(std::string(id));
  return it == by_id.end() ? nullptr : &it->second;
}

AgentSession new_idle_session() { return AgentSession{}; }

void park_sessions(Sessions& sessions, ParkedBoards& parked, const std::string& board) {
  auto& slot = parked.boards[board];
  for (auto& [id, session] : sessions.by_id) slot.insert_or_assign(id, std::move(session));
  sessions.by_id.clear();
  if (slot.empty()) parked.boards.erase(board);
}

Reattached reattach_parked_sessions(Sessions& sessions, std::map<std::string, AgentSession> parked) {
  Reattached out;
  std::vector<AgentSession*> gone;
  for (auto& [id, session] : parked) {
    if (session.started && session.shared.alive->load()) {
      if (auto* old = sessions.find(id)) kill_agent_session(*old);
      sessions.by_id.insert_or_assign(id, std::move(session));
      ++out.reattached;
    } else {
      gone.push_back(&session);
      ++out.exited;
    }
  }
  kill_agent_sessions(gone);
  return out;
}

void kill_agent_sessions(const std::vector<AgentSession*>& sessions, std::chrono::milliseconds grace) {
  std::vector<terminals::PtyChild> children;
  for (AgentSession* s : sessions) {
    if (auto child = take_child(*s)) children.push_back(std::move(*child));
  }
  end_children(children, grace);
  for (AgentSession* s : sessions) {
    drop_handles(*s);
    s->shared.alive->store(false);
    s->started = false;
    s->shared.start_failure->lock()->reset();
  }
}

void kill_agent_session(AgentSession& session, std::chrono::milliseconds grace) {
  kill_agent_sessions({&session}, grace);
}

void stop_agent_process(AgentSession& session) {
  if (auto child = take_child(session)) (void)child->try_wait();
  drop_handles(session);
  session.shared.alive->store(false);
  session.shared.painted->store(false);
  session.started = false;
}

void resize_agent_session(AgentSession& session, uint64_t rows, uint64_t cols) {
  if ((rows == session.rows && cols == session.cols) || rows == 0 || cols == 0) return;
  session.rows = rows;
  session.cols = cols;
  session.shared.screen->lock()->resize(static_cast<uint16_t>(rows), static_cast<uint16_t>(cols));
  if (session.master) (void)session.master->resize(static_cast<uint16_t>(rows), static_cast<uint16_t>(cols));
}

std::optional<StartFailure> failed_start(const AgentSession& session) {
  if (!session.started || session.shared.alive->load()) return std::nullopt;
  return *session.shared.start_failure->lock();
}

std::string failed_start_word(const StartFailure& failure) {
  const auto base = [](const std::string& program) {
    const size_t slash = program.find_last_of('/');
    return slash == std::string::npos ? program : program.substr(slash + 1);
  };
  struct V {
    decltype(base)& name;
    std::string operator()(const common::BinaryNotFound& f) const { return name(f.binary_name) + " missing"; }
    std::string operator()(const common::SpawnFailed& f) const { return name(f.binary_name) + " won't run"; }
    std::string operator()(const common::ExitedImmediately&) const { return "exited at start"; }
    std::string operator()(const common::StartRefused&) const { return "start refused"; }
    std::string operator()(const common::PtyOpenFailed&) const { return "no terminal"; }
  };
  return std::visit(V{base}, failure);
}

void record_start_failure(AgentSession& session, std::string_view agent_id, StartFailure failure,
                          const PtyEventFn& report) {
  if (report) report(agent_id, failure);
  *session.shared.start_failure->lock() = std::move(failure);
}

void flush_pty_writes(Sessions& sessions) {
  for (auto& [id, session] : sessions.by_id) {
    auto writer = session.shared.writer->lock();
    if (*writer) (void)(*writer)->flush();
  }
}

bool write_pty(AgentSession& session, std::string_view /*agent_id*/, std::string_view bytes,
               const common::GuiEventFn& log) {
  const auto say = [&](const std::string& text) {
    if (log)
      log("ERROR", "pty", text);
    else
      common::emit_gui_log_event("ERROR", "pty", text);
  };
  auto writer = session.shared.writer->lock();
  if (!*writer) {
    say("event=write-failed code=pty.no_writer bytes_intended=0");
    return false;
  }
  terminals::TermWriter& w = **writer;
  const bool was_overflowing = w.overflowing();
  if (!w.write(bytes)) {
    if (!w.overflowing()) {
      say(fmt::format("event=write-failed code=pty.short_write bytes_intended={} err={}", bytes.size(),
                      w.last_error()));
    } else if (!was_overflowing) {
      say(fmt::format("event=write-failed code=pty.queue_full bytes_intended={}", bytes.size()));
    }
    return false;
  }
  return true;
}

}  // namespace vumo::gui::hosting
