#pragma once
// The reader thread of one hosted terminal: it reads everything the program
// writes, feeds it through its own parser into the shared screen, keeps the
// raw chunks for streaming (the newest 256), stamps the times of the last
// output and of the last output that held words, writes the screen's replies
// back to the program, and when the output ends collects the exit status and
// tells an orderly exit (4 s or more after the spawn: "exited") from a start
// that died (ExitedImmediately with the first output as plain text).

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/gui/common/sink_events.hpp"
#include "vumo/gui/terminals/locked.hpp"
#include "vumo/gui/terminals/pty.hpp"
#include "vumo/gui/terminals/term_screen.hpp"

namespace vumo::gui::terminals {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr size_t kReadBufferBytes = 8192;
inline constexpr size_t kMaxOutputChunks = 256;
inline constexpr size_t kFirstOutputBytes = 800;
inline constexpr size_t kFailureOutputChars = 600;
inline constexpr std::chrono::seconds kOrderlyRunTime{4};

// The parts of a session the reader thread, the panel, the input and the
// streaming share; each behind its own lock. Lock order: the screen before
// either time stamp; no other two are held at once.
struct TerminalShared {
  Shared<TermScreen> screen = make_shared_locked<TermScreen>(24, 80);
  Shared<std::unique_ptr<TermWriter>> writer = make_shared_locked<std::unique_ptr<TermWriter>>();
  Shared<std::optional<PtyChild>> child = make_shared_locked<std::optional<PtyChild>>();
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> painted = std::make_shared<std::atomic<bool>>(false);
  Shared<Instant> last_output_at = make_shared_locked<Instant>(std::chrono::steady_clock::now());
  Shared<Instant> last_words_at = make_shared_locked<Instant>(std::chrono::steady_clock::now());
  Shared<std::deque<std::string>> output_chunks = make_shared_locked<std::deque<std::string>>();
  Shared<std::optional<common::PtyFailure>> start_failure = make_shared_locked<std::optional<common::PtyFailure>>();
  Shared<float> scroll_remainder = make_shared_locked<float>(0.0f);
};

// Where the reader's events go: the sink in the client, recorders in tests.
struct ReaderEvents {
  std::function<void(std::string_view agent_id, common::PtyFailure failure)> pty =
      [](std::string_view id, common::PtyFailure f) { common::emit_pty_event(id, std::move(f)); };
  std::function<void(std::string_view agent_id, std::string_view word)> lifecycle =
      [](std::string_view id, std::string_view word) { common::emit_agent_lifecycle_event(id, word, std::nullopt); };
};

struct ReaderContext {
  std::string agent_id, agent_name;
  Instant spawned_at = std::chrono::steady_clock::now();
  PtyReader reader;
  TerminalShared shared;  // copies of the session's handles
  ReaderEvents events;
};

// The thread's body; returns when the output ends.
void run_pty_reader(ReaderContext ctx);

// Starts run_pty_reader on a worker named "gui-pty-{n}" (n counts the
// client's readers from 1).
void start_pty_reader(ReaderContext ctx);

// Appends a chunk, dropping the oldest beyond 256.
void push_output_chunk(std::deque<std::string>& chunks, std::string chunk);

// True when the printed characters of `bytes` (controls and sequences give
// none) hold three ASCII letters in a row.
bool has_visible_words(std::string_view bytes);

// `bytes` as plain text: CR and HT become blanks, LF stays, escape sequences
// and other controls are dropped, malformed UTF-8 is U+FFFD; trimmed and cut
// to 600 characters.
std::string plain_output_text(std::string_view bytes);

}  // namespace vumo::gui::terminals
