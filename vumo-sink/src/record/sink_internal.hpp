#pragma once
// Pieces shared by the sink's own files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vumo::sink {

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
