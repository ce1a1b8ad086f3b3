#include "vumo/base/log.hpp"

#include <cstdio>

namespace vumo::base {
namespace {

constexpr uint8_t kNothing = 0xFF;

uint8_t threshold(const LogSink& sink, LogLevel min_level) { return sink ? static_cast<uint8_t>(min_level) : kNothing; }

}  // namespace

std::string_view log_level_name(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
      return "TRACE";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      return "ERROR";
  }
  return "INFO";
}

std::string log_line(const LogRecord& r) {
  if (r.tag.empty()) return std::string(r.text);
  return fmt::format("[{}] {}", r.tag, r.text);
}

void write_to_stderr(const LogRecord& r) {
  // One fmt::print call per line keeps lines from different threads whole.
  if (r.tag.empty())
    fmt::print(stderr, "{} {}\n", log_level_name(r.level), r.text);
  else
    fmt::print(stderr, "{} [{}] {}\n", log_level_name(r.level), r.tag, r.text);
}

void write_stderr_line(std::string_view text) { fmt::print(stderr, "{}\n", text); }

void write_stdout_line(std::string_view text) {
  fmt::print(stdout, "{}\n", text);
  std::fflush(stdout);
}

Log::Log() {
  // Shared by every default handle; never changed after it is made.
  static const auto kDefault = std::make_shared<const State>(State{write_to_stderr, uint8_t(LogLevel::Info), {}});
  state_ = kDefault;
}

Log::Log(LogSink sink, LogLevel min_level, std::string tag) {
  uint8_t min = threshold(sink, min_level);
  state_ = std::make_shared<const State>(State{std::move(sink), min, std::move(tag)});
}

Log Log::discard() {
  static const auto kNone = std::make_shared<const State>(State{{}, kNothing, {}});
  return Log(kNone);
}

Log Log::with_tag(std::string tag) const {
  if (tag == state_->tag) return *this;
  return Log(std::make_shared<const State>(State{state_->sink, state_->min_level, std::move(tag)}));
}

void Log::write(LogLevel level, std::string_view text) const {
  if (!enabled(level)) return;
  state_->sink(LogRecord{level, state_->tag, text});
}

}  // namespace vumo::base
