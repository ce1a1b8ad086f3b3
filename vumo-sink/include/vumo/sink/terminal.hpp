#pragma once
// What a program shows on its terminal. Each line goes to standard error as
//
//   01:02:03.456Z INFO [engine] starting headless authoritative server
//
// (the time in UTC, the level, then the line exactly as given) and, once
// init_sink has run, into the sink's log as a "log.line" record with the
// same time, level, component (the bracketed tag, without its brackets) and
// text, so the JSON log holds every line the operator saw.
//
//   terminal_line(Severity::Warn, "[engine] CLOUD body for agent a exited");
//   TerminalLines pass;                       // the lines of one pass over a batch
//   pass.add(Severity::Info, "[engine] a");
//   pass.add(Severity::Error, "[engine] b");
//   pass.flush();                             // or its destructor: one write
//
// Promises: a line, or a flushed batch, reaches standard error in one write,
// so lines of different threads never interleave; the terminal never waits
// for the sink (a full queue drops the record, counted as the sink counts,
// never the terminal line); a line keeps its bytes, the record scrubs the
// home folder as every sink text.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/sink/sink.hpp"

namespace vumo::sink {

// "[tag] text" taken apart; a line that starts with no tag has an empty tag
// and is all text.
struct TaggedLine {
  std::string_view tag;
  std::string_view text;
};
TaggedLine split_tag(std::string_view line);

// "01:02:03.456Z INFO line", without a line feed.
std::string terminal_text(Severity severity, std::string_view line, std::chrono::system_clock::time_point at);

// One line, stamped now.
void terminal_line(Severity severity, std::string_view line);

// Lines that leave together when the pass ends; each is stamped when added.
class TerminalLines {
 public:
  TerminalLines() = default;
  TerminalLines(const TerminalLines&) = delete;
  TerminalLines& operator=(const TerminalLines&) = delete;
  ~TerminalLines();
  void add(Severity severity, std::string_view line);
  void add(Severity severity, std::string_view line, std::chrono::system_clock::time_point at);
  void flush();
  bool empty() const { return lines_.empty(); }

 private:
  std::string text_;  // the terminal's bytes so far, without the last line feed
  std::vector<TimedLine> lines_;
};

}  // namespace vumo::sink
