#include "vumo/engine/board/board_resources.hpp"

#include "vumo/protocol/components.hpp"

namespace vumo::engine::board {

base::Result<Chain> open_board_chain(const std::filesystem::path& path, std::unique_ptr<core::ChainFile> file) {
  auto log = core::open_event_log(path, std::move(file));
  if (!log) return base::Err(log.error());
  return Chain(std::move(*log));
}

std::optional<uint64_t> board_chain_head(const ecs::World& w) {
  const auto* chain = w.get_resource<Chain>();
  if (!chain || !chain->journaled()) return std::nullopt;
  return chain->last_seq();
}

namespace {

// The index of a world, installed with its observers on first use and
// filled with the entities already there.
NodeEntities& node_entities(ecs::World& w) {
  if (auto* index = w.get_resource<NodeEntities>()) return *index;
  auto& index = w.insert_resource(NodeEntities{});
  w.on_add<protocol::NodeId>("node_entities_added", [](ecs::World& world, ecs::Entity e) {
    auto* nodes = world.get_resource<NodeEntities>();
    if (const auto* id = world.get<protocol::NodeId>(e); nodes && id) nodes->added(id->value, e);
  });
  w.on_remove<protocol::NodeId>("node_entities_removed", [](ecs::World& world, ecs::Entity e) {
    auto* nodes = world.get_resource<NodeEntities>();
    if (const auto* id = world.get<protocol::NodeId>(e); nodes && id) nodes->removed(id->value, e);
  });
  for (auto [e, nid] : w.view<const protocol::NodeId>()) index.added(nid.value, e);
  return index;
}

}  // namespace

std::optional<ecs::Entity> find_node_entity(ecs::World& w, std::string_view id) {
  ecs::Entity e;
  if (node_entities(w).only(id, e)) {
    if (const auto* nid = w.get<protocol::NodeId>(e); nid && nid->value == id) return e;
  }
  // None known, several, or an id that changed under the index.
  for (auto [found, nid] : w.view<const protocol::NodeId>())
    if (nid.value == id) return found;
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
