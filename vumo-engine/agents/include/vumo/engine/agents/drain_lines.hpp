#pragma once
// The operator lines a drain collects over its run: logged as "[engine] ..."
// at once or at the end, then sent to every client, in order.

#include <string>
#include <utility>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"

namespace vumo::engine::agents {

// Logs `text` at `level` and, while the server runs, sends it to every client.
inline void broadcast_line(ecs::World& w, LogLevel level, const std::string& text) {
  board::board_log(w, level, "[engine] " + text);
  if (auto* links = w.get_resource<commands::ClientLinks>()) commands::send_log_lines(*links, {text});
}

// Sends lines already logged by the operations that produced them.
inline void send_collected_lines(ecs::World& w, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  if (auto* links = w.get_resource<commands::ClientLinks>()) commands::send_log_lines(*links, lines);
}

// Logs each deferred line at INFO, then sends them.
inline void broadcast_deferred(ecs::World& w, const std::vector<std::string>& lines) {
  for (const auto& l : lines) board::board_log(w, LogLevel::kInfo, "[engine] " + l);
  send_collected_lines(w, lines);
}

}  // namespace vumo::engine::agents
