#include "vumo/sink/terminal.hpp"

#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "sink_internal.hpp"
#include "vumo/base/log.hpp"

namespace vumo::sink {

namespace {

void append_terminal_text(std::string& out, Severity severity, std::string_view line,
                          std::chrono::system_clock::time_point at) {
  const std::string_view level = severity_text(severity);
  out.reserve(out.size() + 15 + level.size() + line.size());
  append_clock_time(out, utc_time(at));
  out += ' ';
  out += level;
  out += ' ';
  out += line;
}

}  // namespace

TaggedLine split_tag(std::string_view line) {
  if (line.size() < 3 || line.front() != '[') return {{}, line};
  const size_t close = line.find(']');
  if (close == std::string_view::npos || close == 1) return {{}, line};
  if (close + 1 == line.size()) return {line.substr(1, close - 1), {}};
  if (line[close + 1] != ' ') return {{}, line};
  return {line.substr(1, close - 1), line.substr(close + 2)};
}

std::string terminal_text(Severity severity, std::string_view line, std::chrono::system_clock::time_point at) {
  std::string out;
  append_terminal_text(out, severity, line, at);
  return out;
}

void terminal_line(Severity severity, std::string_view line) {
  TerminalLines one;
  one.add(severity, line);
}

TerminalLines::~TerminalLines() { flush(); }

void TerminalLines::add(Severity severity, std::string_view line) {
  add(severity, line, std::chrono::system_clock::now());
}

void TerminalLines::add(Severity severity, std::string_view line, std::chrono::system_clock::time_point at) {
  if (!text_.empty()) text_ += '\n';
  append_terminal_text(text_, severity, line, at);
  lines_.push_back(TimedLine{severity, at, std::string(line)});
}

void TerminalLines::flush() {
  if (lines_.empty()) return;
  base::write_stderr_line(std::exchange(text_, {}));
  sink_record_lines(std::exchange(lines_, {}));
}

}  // namespace vumo::sink
