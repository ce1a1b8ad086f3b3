#pragma once
// The client's in-memory log of operator lines (engine log lines, hosting
// and connection notes), oldest first, bounded to the newest 500. Only main-
// thread systems touch it, so it needs no lock.

#include <chrono>
#include <cstddef>
#include <deque>
#include <string>

namespace vumo::gui::common {

inline constexpr size_t kClientLogCapacity = 500;

struct ClientLogEntry {
  std::chrono::system_clock::time_point at;  // wall clock at the append
  std::string line;                          // kept as given
};

// World resource.
struct ClientLog {
  std::deque<ClientLogEntry> entries;
};

// Appends `line` stamped with the wall clock and drops the oldest entries
// beyond the bound.
void push_client_log(ClientLog& log, std::string line);
// The same with a given time: order is the order of the appends, whatever
// the times say.
void push_client_log_at(ClientLog& log, std::chrono::system_clock::time_point at, std::string line);

}  // namespace vumo::gui::common
