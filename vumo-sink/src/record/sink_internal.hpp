#pragma once
// Pieces shared by the sink's own files.

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/sink/sink.hpp"

namespace vumo::sink {

// "2026-01-02T03:04:05.678Z": UTC, milliseconds.
std::string rfc3339(std::chrono::system_clock::time_point at);

// A time in UTC to the millisecond (a time before the epoch reads as the
// epoch). The calendar fields come from gmtime_r once a second on each
// thread: every line of a busy second shares them.
struct UtcTime {
  std::tm tm{};
  int ms = 0;
};
UtcTime utc_time(std::chrono::system_clock::time_point at);
// "03:04:05.678Z" appended.
void append_clock_time(std::string& out, const UtcTime& t);

// The "resource" member of every record.
nlohmann::json resource_object(const SinkResource& resource);
std::string resource_json(const SinkResource& resource);
// "process.peak_rss_mb" and "process.cpu_ms", which ERROR records carry
// (nothing when the usage cannot be read).
void add_process_usage(nlohmann::json& attributes);

// write_line_record with the resource already written as JSON.
std::string line_record(Severity severity, std::string_view line, std::chrono::system_clock::time_point at,
                        std::string_view resource_json);

// Every item queued, in order, after waiting for the first; empty once the
// queue is closed and nothing is left.
std::vector<SinkItem> sink_queue_pop_all(SinkQueue& q);

// HOME when set and not empty, else the account entry's home folder.
std::optional<std::string> sink_home_dir();

// First 8 bytes of SHA-256 of the identifier, 16 lowercase hex digits.
std::string agent_id_hash(std::string_view agent_id);

struct ProcessUsage {
  uint64_t peak_rss_bytes = 0;
  uint64_t cpu_ms = 0;
};
// Peak resident set (ru_maxrss, KiB on Linux) and user+system CPU time.
std::optional<ProcessUsage> read_process_usage();
// The current resident set from /proc/self/statm.
std::optional<uint64_t> read_current_rss_bytes();

}  // namespace vumo::sink
