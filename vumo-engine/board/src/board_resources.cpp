#include "vumo/engine/board/board_resources.hpp"

#include "vumo/protocol/components.hpp"

namespace vumo::engine::board {

base::Result<Chain> open_board_chain(const std::filesystem::path& path) {
  auto log = core::open_event_log(path);
  if (!log) return base::Err(log.error());
  return Chain(std::move(*log));
}

std::optional<ecs::Entity> find_node_entity(ecs::World& w, std::string_view id) {
  for (auto [e, nid] : w.view<const protocol::NodeId>())
    if (nid.value == id) return e;
  return std::nullopt;
}

LogFn board_log_fn(const ecs::World& w) {
  if (const auto* log = w.get_resource<EngineLog>()) return log->log;
  return log_to_stderr;
}

void board_log(const ecs::World& w, LogLevel level, std::string_view line) {
  if (const auto* log = w.get_resource<EngineLog>()) {
    (*log)(level, line);
  } else {
    log_to_stderr(level, line);
  }
}

void board_log_lines(const ecs::World& w, LogLevel level, std::string_view prefix,
                     const std::vector<std::string>& lines) {
  const auto* log = w.get_resource<EngineLog>();
  log_lines(log ? log->log : LogFn(log_to_stderr), level, prefix, lines);
}

}  // namespace vumo::engine::board
