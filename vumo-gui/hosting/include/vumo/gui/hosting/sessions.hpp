#pragma once
// The terminal sessions of the agents this client hosts or watches, keyed by
// agent id, and the small operations on one: create, resize, stop, kill.
// A session is a plain movable value, so a swarm switch can move a board's
// sessions out (ParkedBoards), keep their processes running, and move them
// back; the reader thread holds its own copies of the shared handles.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/core/terminal_text.hpp"
#include "vumo/gui/common/sink_events.hpp"
#include "vumo/gui/connection/targets.hpp"
#include "vumo/gui/terminals/pty.hpp"
#include "vumo/gui/terminals/pty_reader.hpp"

namespace vumo::gui::hosting {

using Clock = std::chrono::steady_clock;
using terminals::Instant;
using StartFailure = common::PtyFailure;
using LineFn = std::function<void(std::string_view line)>;

// How long a hosted agent gets to end after SIGTERM before its process group
// is killed.
inline constexpr std::chrono::milliseconds kKillGrace{2000};

struct AgentSession {
  std::string harness;
  std::string token;  // engine-minted; empty when the agent has none
  std::optional<connection::ConnectedSpawnTarget> spawn_target;
  std::optional<Instant> started_at;
  bool started = false;
  uint64_t cols = 80, rows = 24;
  std::optional<terminals::PtyMaster> master;
  // screen, writer, child, alive, painted, the two time stamps, the output
  // chunks, the start failure and the panel's wheel remainder.
  terminals::TerminalShared shared;
  // After a start that did not find its program: when the program was last
  // looked for, and whether it was there then.
  std::optional<Clock::time_point> program_looked_at;
  bool program_back = false;
};

// World resource, main thread only.
struct Sessions {
  std::map<std::string, AgentSession> by_id;
  AgentSession* find(std::string_view id);
  const AgentSession* find(std::string_view id) const;
};

// World resource, main thread only: board key -> (agent id -> session), the
// sessions a swarm switch moved out while their processes keep running.
struct ParkedBoards {
  std::map<std::string, std::map<std::string, AgentSession>> boards;
};

AgentSession new_idle_session();

// A swarm switch: every session moves out under `board` with its process
// left running (the agent's next Start takes it back), and Sessions is left empty.
void park_sessions(Sessions& sessions, ParkedBoards& parked, const std::string& board);

struct Reattached {
  size_t reattached = 0;
  size_t exited = 0;
};
// Entering a board again: each parked session whose process still runs goes
// back into Sessions (replacing one there under its name); the others are
// killed and dropped.
Reattached reattach_parked_sessions(Sessions& sessions, std::map<std::string, AgentSession> parked);

// Ends the process group of the session's program: SIGTERM, at most `grace`
// for it to end, then SIGKILL, and reaps it. Then the master and writer go,
// alive, started and start_failure are cleared.
void kill_agent_session(AgentSession& session, std::chrono::milliseconds grace = kKillGrace);
// The same for many sessions within one shared bound.
void kill_agent_sessions(const std::vector<AgentSession*>& sessions, std::chrono::milliseconds grace = kKillGrace);

// Lets go of the program without ending it; start_failure stays.
void stop_agent_process(AgentSession& session);

// Nothing for the current size or a zero dimension.
void resize_agent_session(AgentSession& session, uint64_t rows, uint64_t cols);

using PtyEventFn = std::function<void(std::string_view agent_id, StartFailure failure)>;
void record_start_failure(AgentSession& session, std::string_view agent_id, StartFailure failure,
                          const PtyEventFn& report);

// How often a start that did not find its program looks for it again.
inline constexpr std::chrono::seconds kProgramLookEvery{1};

// The start that left the session without a running program: its failure,
// while the session counts as started and no program runs. None once a
// program runs, after a stop, and before any start.
std::optional<StartFailure> failed_start(const AgentSession& session);
// A few words for the agent's tile on what stopped the start
// ("claude missing"); a program named by a path by its last part.
std::string failed_start_word(const StartFailure& failure);

// Each frame: what the agents' programs had not read yet goes on as they read.
void flush_pty_writes(Sessions& sessions);

// Writes `bytes` to the session's program without waiting: what the kernel
// does not take now waits in the writer's queue (at most
// terminals::PtyWriter::kMaxPending bytes), which flush_pty_writes drains.
// False when the bytes were dropped: no writer ("event=write-failed
// code=pty.no_writer bytes_intended=0"), a failed write ("code=pty.short_write
// bytes_intended=N err=..."), or a full queue ("code=pty.queue_full
// bytes_intended=N", once per overflow: again only after the queue drained).
// Lines go to `log` with level "ERROR" and tag "pty" (the sink when empty).
bool write_pty(AgentSession& session, std::string_view agent_id, std::string_view bytes,
               const common::GuiEventFn& log = {});

// How text typed into a terminal on the operator's behalf is cleaned: the
// engine reads a pasted prompt by the same rule (core::terminal_text).
using core::LineBreaks;
using core::terminal_text;
inline std::string terminal_safe_text(std::string_view text) { return terminal_text(text, LineBreaks::AsSpaces); }

}  // namespace vumo::gui::hosting
