#include "vumo/sink/terminal.hpp"

#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "vumo/base/log.hpp"

namespace vumo::sink {

std::string terminal_time(std::chrono::system_clock::time_point at) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  if (ms < 0) ms = 0;
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&secs, &tm);
  return fmt::format("{:02}:{:02}:{:02}.{:03}Z", tm.tm_hour, tm.tm_min, tm.tm_sec, ms % 1000);
}

std::string terminal_text(Severity severity, std::string_view line, std::chrono::system_clock::time_point at) {
  return fmt::format("{} {} {}", terminal_time(at), severity_text(severity), line);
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
  text_ += terminal_text(severity, line, at);
  lines_.push_back(Line{severity, at, std::string(line)});
}

void TerminalLines::flush() {
  if (lines_.empty()) return;
  base::write_stderr_line(std::exchange(text_, {}));
  for (const auto& l : std::exchange(lines_, {})) sink_record_line(l.severity, l.line, l.at);
}

}  // namespace vumo::sink
