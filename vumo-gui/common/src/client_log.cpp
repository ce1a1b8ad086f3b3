#include "vumo/gui/common/client_log.hpp"

#include <utility>

namespace vumo::gui::common {

void push_client_log(ClientLog& log, std::string line) {
  push_client_log_at(log, std::chrono::system_clock::now(), std::move(line));
}

void push_client_log_at(ClientLog& log, std::chrono::system_clock::time_point at, std::string line) {
  log.entries.push_back(ClientLogEntry{at, std::move(line)});
  while (log.entries.size() > kClientLogCapacity) log.entries.pop_front();
}

}  // namespace vumo::gui::common
