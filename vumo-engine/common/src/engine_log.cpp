#include "vumo/engine/common/engine_log.hpp"

#include <algorithm>
#include <atomic>
#include <utility>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/sink/terminal.hpp"

namespace vumo::engine {
namespace {

LogLevel from_base(base::LogLevel level) {
  if (level == base::LogLevel::Error) return LogLevel::kError;
  if (level == base::LogLevel::Warn) return LogLevel::kWarning;
  return LogLevel::kInfo;
}

sink::Severity to_severity(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return sink::Severity::Error;
    case LogLevel::kWarning:
      return sink::Severity::Warn;
    case LogLevel::kInfo:
      return sink::Severity::Info;
  }
  return sink::Severity::Info;
}

std::atomic<std::shared_ptr<RepeatedLines>>& installed_repeats() {
  static std::atomic<std::shared_ptr<RepeatedLines>> lines;
  return lines;
}

std::string summary_of(std::string_view text, uint64_t count, std::chrono::steady_clock::duration over) {
  const std::string_view head = base::utf8_cut_bytes(text, RepeatedLines::kSummaryHeadBytes);
  const auto seconds = std::max<int64_t>(
      1, std::chrono::duration_cast<std::chrono::seconds>(over + std::chrono::milliseconds(500)).count());
  return fmt::format("{}{} repeated {} {} in the last {} s", head, head.size() < text.size() ? "…" : " …",
                     grouped_digits(count), count == 1 ? "time" : "times", seconds);
}

void add_lines(sink::TerminalLines& pass, const std::vector<RepeatedLines::Line>& lines) {
  for (const auto& l : lines) pass.add(to_severity(l.level), l.text);
}

}  // namespace

std::string grouped_digits(uint64_t n) {
  std::string digits = std::to_string(n);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
  return digits;
}

RepeatedLines::RepeatedLines(std::chrono::steady_clock::duration interval, Clock clock)
    : interval_(interval), clock_(clock ? std::move(clock) : Clock(std::chrono::steady_clock::now)) {}

void RepeatedLines::collect(std::chrono::steady_clock::time_point now, bool all, std::vector<Line>& out) {
  if (!all && (!next_due_ || now < *next_due_)) return;
  const size_t first = out.size();
  next_due_.reset();
  for (auto it = kinds_.begin(); it != kinds_.end();) {
    Kind& kind = it->second;
    const bool ended = all || now - kind.since >= interval_;
    if (ended && kind.count > 0)
      out.push_back({kind.level, summary_of(std::string_view(it->first).substr(1), kind.count, now - kind.since)});
    if (ended && (all || kind.count == 0)) {
      it = kinds_.erase(it);
      continue;
    }
    if (ended) {
      kind.since = now;
      kind.count = 0;
    }
    if (!next_due_ || kind.since + interval_ < *next_due_) next_due_ = kind.since + interval_;
    ++it;
  }
  // Several due at once leave in one order, whatever the table's.
  std::sort(out.begin() + static_cast<std::ptrdiff_t>(first), out.end(),
            [](const Line& a, const Line& b) { return a.text < b.text; });
}

bool RepeatedLines::admit(LogLevel level, std::string_view line, std::vector<Line>& due) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto now = clock_();
  collect(now, false, due);
  if (level == LogLevel::kInfo) return true;
  std::string key;
  key.reserve(line.size() + 1);
  key.push_back(static_cast<char>('0' + static_cast<int>(level)));
  key.append(line);
  if (auto it = kinds_.find(key); it != kinds_.end()) {
    ++it->second.count;
    return false;
  }
  // A full table gives up the kinds seen once, which owe no summary.
  if (kinds_.size() >= kMaxKinds) std::erase_if(kinds_, [](const auto& k) { return k.second.count == 0; });
  if (kinds_.size() < kMaxKinds) {
    kinds_.emplace(std::move(key), Kind{level, now, 0});
    if (!next_due_ || now + interval_ < *next_due_) next_due_ = now + interval_;
  }
  return true;
}

std::vector<RepeatedLines::Line> RepeatedLines::due() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Line> out;
  collect(clock_(), false, out);
  return out;
}

std::vector<RepeatedLines::Line> RepeatedLines::drain() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<Line> out;
  collect(clock_(), true, out);
  return out;
}

void collapse_repeated_lines(std::shared_ptr<RepeatedLines> lines) { installed_repeats().store(std::move(lines)); }

void tell_repeated_lines(bool all) {
  const auto repeats = installed_repeats().load();
  if (!repeats) return;
  const auto lines = all ? repeats->drain() : repeats->due();
  if (lines.empty()) return;
  sink::TerminalLines pass;
  add_lines(pass, lines);
}

void log_to_stderr(LogLevel level, std::string_view line) {
  const auto repeats = installed_repeats().load();
  if (!repeats) {
    sink::terminal_line(to_severity(level), line);
    return;
  }
  std::vector<RepeatedLines::Line> due;
  const bool write = repeats->admit(level, line, due);
  if (due.empty()) {
    if (write) sink::terminal_line(to_severity(level), line);
    return;
  }
  sink::TerminalLines pass;
  add_lines(pass, due);
  if (write) pass.add(to_severity(level), line);
}

LogBatch::LogBatch(LogFn log) : log_(log ? std::move(log) : LogFn(log_to_stderr)) {
  using Sink = void (*)(LogLevel, std::string_view);
  const Sink* sink = log_.target<Sink>();
  if (sink != nullptr && *sink == &log_to_stderr) terminal_.emplace();
}

LogBatch::~LogBatch() { flush(); }

void LogBatch::operator()(LogLevel level, std::string_view line) {
  if (terminal_) {
    if (const auto repeats = installed_repeats().load()) {
      std::vector<RepeatedLines::Line> due;
      const bool write = repeats->admit(level, line, due);
      add_lines(*terminal_, due);
      if (!write) return;
    }
    terminal_->add(to_severity(level), line);
  } else {
    lines_.emplace_back(level, std::string(line));
  }
}

void LogBatch::flush() {
  if (terminal_) terminal_->flush();
  for (auto& [level, line] : std::exchange(lines_, {})) log_(level, line);
}

void log_lines(const LogFn& log, LogLevel level, std::string_view prefix, const std::vector<std::string>& lines) {
  LogBatch batch(log);
  std::string line;
  for (const auto& l : lines) {
    line.assign(prefix);
    line += l;
    batch(level, line);
  }
}

base::Log EngineLog::as_log(std::string tag) const {
  auto sink = [fn = log ? log : LogFn(log_to_stderr)](const base::LogRecord& r) {
    fn(from_base(r.level), base::log_line(r));
  };
  return base::Log(std::move(sink), base::LogLevel::Info, std::move(tag));
}

}  // namespace vumo::engine
