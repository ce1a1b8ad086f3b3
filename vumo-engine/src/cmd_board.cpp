#include "vumo/engine/cmd_board.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vumo/engine/board_store.hpp"
#include "vumo/engine/checkpoint.hpp"
#include "vumo/engine/node_spawn.hpp"

namespace vumo::engine {

using protocol::ProtocolNodeKind;
using protocol::WireKind;

base::Result<Chain> open_board_chain(const std::filesystem::path& path) {
  auto log = core::open_event_log(path);
  if (!log) return base::Err(log.error());
  return Chain(std::move(*log));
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

core::NodeKind record_kind(const core::AgentNode& node) { return core::node_kind_for_template_id(node.template_id); }

const core::AgentNode* find_agent(const core::GridSnapshot& s, std::string_view id) {
  for (const auto& a : s.agents)
    if (a.id == id) return &a;
  return nullptr;
}

core::AgentNode* find_agent_mut(core::GridSnapshot& s, std::string_view id) {
  for (auto& a : s.agents)
    if (a.id == id) return &a;
  return nullptr;
}

const core::PipeNode* find_pipe(const core::GridSnapshot& s, std::string_view id) {
  for (const auto& p : s.pipes)
    if (p.id == id) return &p;
  return nullptr;
}

uint64_t unix_now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() < 0 ? 0 : static_cast<uint64_t>(ms.count());
}

std::string clip_text(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t cut = max_bytes;
  // Step back over continuation bytes so the cut lands on a character start.
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

ProtocolNodeKind kind_tag_of(core::NodeKind kind) {
  return *protocol::protocol_node_kind_from_catalogue(static_cast<uint8_t>(kind));
}

protocol::PipeDirTag pipe_tag_of(core::PipeDir d) { return static_cast<protocol::PipeDirTag>(static_cast<uint8_t>(d)); }
core::PipeDir pipe_dir_of(protocol::PipeDirTag d) { return static_cast<core::PipeDir>(static_cast<uint8_t>(d)); }

std::string_view pipe_arrow(protocol::PipeDirTag d) {
  switch (d) {
    case protocol::PipeDirTag::Right: return "\u25B6";
    case protocol::PipeDirTag::Left: return "\u25C0";
    case protocol::PipeDirTag::Up: return "\u25B2";
    case protocol::PipeDirTag::Down: return "\u25BC";
  }
  return "\u25B6";
}

std::optional<ecs::Entity> find_node_entity(ecs::World& w, std::string_view id) {
  for (auto [e, nid] : w.view<const protocol::NodeId>())
    if (nid.value == id) return e;
  return std::nullopt;
}

ecs::Entity spawn_node_bundle(ecs::World& w, const std::string& id, const std::string& name, int32_t gx, int32_t gy,
                              int32_t width, int32_t height, protocol::Rgb color, std::string icon,
                              ProtocolNodeKind kind) {
  return w.spawn(protocol::NodeId{id}, protocol::NodeName{name}, protocol::GridPos{gx, gy},
                 protocol::GridSize{width, height}, protocol::NodeStyle{color, std::move(icon)},
                 protocol::NodeKindTag{kind}, board::ReplicateToAll{});
}

void add_agent_components(ecs::World& w, ecs::Entity e, const std::string& system_prompt,
                          const std::vector<std::string>& projects) {
  ecs::Commands cmd(w);
  board::AgentStart start;
  start.system_prompt = system_prompt;
  start.projects = projects;
  board::insert_agent_components(cmd, e, std::move(start));
  w.flush();
}

// The board's spawners queue on a command buffer; the commands apply them at
// once so that the rest of the frame sees the entity.
ecs::Entity spawn_pipe_entity(ecs::World& w, const core::PipeNode& pipe) {
  ecs::Commands cmd(w);
  ecs::Entity e = board::spawn_pipe_entity(cmd, pipe);
  w.flush();
  return e;
}

ecs::Entity spawn_wire_entity(ecs::World& w, const std::string& from, const std::string& to, WireKind kind) {
  ecs::Commands cmd(w);
  ecs::Entity e = board::spawn_wire_entity(cmd, core::WireSnapshot{from, to, std::nullopt, std::nullopt}, kind);
  w.flush();
  return e;
}

ecs::Entity spawn_snapshot_node(ecs::World& w, const core::GridSnapshot& s, const core::AgentNode& node,
                                const store::StoreHandle* store) {
  ecs::Commands cmd(w);
  auto adapter = board::board_store_of(store);
  ecs::Entity e = board::spawn_snapshot_nodes(cmd, s, node, adapter.get(), board_log_fn(w));
  w.flush();
  return e;
}

void spawn_board(ecs::World& w, const core::GridSnapshot& s) {
  for (const auto& a : s.agents) spawn_snapshot_node(w, s, a, nullptr);
  for (const auto& p : s.pipes) spawn_pipe_entity(w, p);
  for (const auto& wire : s.wires) spawn_wire_entity(w, wire.from, wire.to, wire_kind_of(s, wire));
}

void checkpoint_board(const ecs::World& w, Chain* chain, EngineSnapshot& es) {
  if (chain) return board::write_chain_checkpoint(*chain, es, board_log_fn(w));
  Chain none;
  board::write_chain_checkpoint(none, es, board_log_fn(w));
}

}  // namespace vumo::engine
