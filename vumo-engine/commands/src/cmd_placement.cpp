#include "vumo/engine/commands/cmd_placement.hpp"

#include <fmt/format.h>

#include <set>

#include "vumo/core/stamping.hpp"
#include "vumo/core/types.hpp"
#include "vumo/engine/commands/node_config.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_handle.hpp"

namespace vumo::engine::commands {

using base::Err;
using protocol::ProtocolNodeKind;
using protocol::WireKind;

namespace {

void mirror_wire(const BoardCtx& b, const std::string& from, const std::string& to, WireKind kind,
                 const std::optional<std::string>& value, const std::string& actor) {
  if (!b.store) {
    board_log(b.world, LogLevel::kWarning,
              fmt::format("[engine] DEGRADED: wire {} -> {} not mirrored (no durable store)", from, to));
    return;
  }
  if (auto r = mirror_wire_edge(*b.store, from, to, std::string(wire_kind_name(kind)), value, actor); !r)
    board_log(b.world, LogLevel::kError,
              fmt::format("[engine] persist failed: wire mirror {} -> {}: {}", from, to, r.error()));
}

void unmirror_wire(const BoardCtx& b, const std::string& from, const std::string& to) {
  if (!b.store) {
    board_log(b.world, LogLevel::kWarning,
              fmt::format("[engine] DEGRADED: wire {} -> {} unmirror skipped (no durable store)", from, to));
    return;
  }
  if (auto r = remove_wire_edge(*b.store, from, to); !r)
    board_log(b.world, LogLevel::kError,
              fmt::format("[engine] persist failed: wire unmirror {} -> {}: {}", from, to, r.error()));
}

bool has_wire(const core::GridSnapshot& s, std::string_view from, std::string_view to) {
  for (const auto& w : s.wires)
    if (w.from == from && w.to == to) return true;
  return false;
}

}  // namespace

base::Result<void> place_agent_node(const BoardCtx& b, const net::cmd::PlaceNode& c) {
  // A pipe with the same id would leave two entities answering to one id.
  if (snapshot_has_node(b.snap(), c.id)) return Err("PlaceNode {}: id already exists", c.id);
  ecs::Entity e = spawn_node_bundle(
      b.world, node_bundle(c.id, c.name, c.gx, c.gy, c.width, c.height, c.color, "\u2699", core::NodeKind::Agent));
  add_agent_components(b.world, e, "", {});
  core::AgentNode rec;
  rec.id = c.id;
  rec.name = c.name;
  rec.gx = c.gx;
  rec.gy = c.gy;
  rec.width = c.width;
  rec.height = c.height;
  rec.template_color = c.color;
  b.snap().agents.push_back(std::move(rec));
  b.snap().agent_slugs[c.id] = unique_agent_slug(c.name, b.snap().agent_slugs, c.id);
  return base::Ok();
}

base::Result<void> place_pipe_node(const BoardCtx& b, const net::cmd::PlacePipe& c) {
  if (snapshot_has_node(b.snap(), c.id)) return Err("PlacePipe {}: id already exists", c.id);
  core::PipeNode pipe{c.id, c.gx, c.gy, pipe_dir_of(c.dir)};
  spawn_pipe_entity(b.world, pipe);
  b.snap().pipes.push_back(std::move(pipe));
  return base::Ok();
}

base::Result<std::pair<int32_t, int32_t>> move_node(const BoardCtx& b, const std::string& id, int32_t gx, int32_t gy) {
  auto e = find_node_entity(b.world, id);
  if (!e) return Err("MoveNode {}: unknown node", id);
  if (const auto* tag = b.world.get<protocol::NodeKindTag>(*e); tag && tag->value == ProtocolNodeKind::FloorItem)
    return Err("MoveNode {}: cargo on the floor is moved by belts and loaders, never by hand", id);
  const auto* pos = b.world.get<protocol::GridPos>(*e);
  std::pair<int32_t, int32_t> former = pos ? std::pair{pos->x, pos->y} : std::pair{0, 0};
  write_if_changed(b.world, *e, protocol::GridPos{gx, gy});
  if (auto* rec = find_agent_mut(b.es, id)) {
    rec->gx = gx;
    rec->gy = gy;
  } else if (auto* pipe = find_pipe_mut(b.es, id)) {
    pipe->gx = gx;
    pipe->gy = gy;
  }
  return former;
}

base::Result<size_t> delete_node(const BoardCtx& b, const std::string& id) {
  auto e = find_node_entity(b.world, id);
  if (!e) return Err("DeleteNode {}: unknown node", id);
  if (const auto* tag = b.world.get<protocol::NodeKindTag>(*e); tag && tag->value == ProtocolNodeKind::FloorItem)
    return Err("DeleteNode {}: cargo on the floor is lifted by a loader, never deleted", id);
  auto& s = b.snap();
  core::TrashedNode entry;
  if (const auto* a = find_agent_mut(b.es, id)) entry.agent = *a;
  if (const auto* p = find_pipe_mut(b.es, id)) entry.pipe = *p;
  if (!entry.agent && !entry.pipe) return Err("DeleteNode {}: missing from snapshot", id);
  if (entry.agent && node_kind_of(*entry.agent) == core::NodeKind::Context) entry.doc_text = read_doc_text(b, id);
  entry.deleted_at_epoch_ms = static_cast<int64_t>(unix_now_ms());
  for (const auto& l : s.loaders)
    if (l.node_id == id) entry.trigger_cfg = l;
  for (const auto& l : s.prompt_loaders)
    if (l.node_id == id) entry.prompt_loader_cfg = l;
  for (const auto& l : s.http_fetch_loaders)
    if (l.node_id == id) entry.http_cfg = l;
  for (const auto& l : s.webhook_loaders)
    if (l.node_id == id) entry.webhook_cfg = l;
  for (const auto& w : s.wires)
    if (w.from == id || w.to == id) entry.wires.push_back(w);

  if (b.store && entry.agent && entry.agent->graph_query && !entry.agent->graph_query->empty()) {
    const auto kind = node_kind_of(*entry.agent);
    if (kind == core::NodeKind::Table || kind == core::NodeKind::Graph) {
      if (auto r = remove_collection_table(*b.store, entry.agent->name); r)
        board_log(b.world, LogLevel::kInfo,
                  fmt::format("[engine] portal view '{}' torn down (derived — undo rebuilds)", entry.agent->name));
      else
        board_log(b.world, LogLevel::kWarning,
                  fmt::format("[engine] portal teardown '{}' skipped: {}", entry.agent->name, r.error()));
    }
  }
  b.world.despawn(*e);
  std::vector<ecs::Entity> wires;
  for (auto [we, link] : b.world.view<const protocol::WireLink>())
    if (link.from_id == id || link.to_id == id) wires.push_back(we);
  for (auto we : wires) b.world.despawn(we);
  for (const auto& w : entry.wires) unmirror_wire(b, w.from, w.to);

  std::erase_if(s.agents, [&](const auto& r) { return r.id == id; });
  std::erase_if(s.pipes, [&](const auto& r) { return r.id == id; });
  std::erase_if(s.wires, [&](const auto& r) { return r.from == id || r.to == id; });
  std::erase_if(s.loaders, [&](const auto& r) { return r.node_id == id; });
  std::erase_if(s.prompt_loaders, [&](const auto& r) { return r.node_id == id; });
  std::erase_if(s.http_fetch_loaders, [&](const auto& r) { return r.node_id == id; });
  std::erase_if(s.webhook_loaders, [&](const auto& r) { return r.node_id == id; });
  s.trash.push_back(std::move(entry));
  if (s.trash.size() > kTrashCap) s.trash.erase(s.trash.begin(), s.trash.end() - kTrashCap);
  return wires.size();
}

base::Result<size_t> restore_from_trash(const BoardCtx& b, const std::string& id,
                                        const std::optional<std::string>& actor) {
  auto& s = b.snap();
  auto it = std::find_if(s.trash.begin(), s.trash.end(), [&](const auto& t) { return core::trashed_node_id(t) == id; });
  if (it == s.trash.end()) return Err("Restore {}: not in trash", id);
  if (snapshot_has_node(s, id)) return Err("Restore {}: id already live", id);
  core::TrashedNode entry = std::move(*it);
  s.trash.erase(it);
  if (entry.pipe) {
    spawn_pipe_entity(b.world, *entry.pipe);
    s.pipes.push_back(*entry.pipe);
  } else if (entry.agent) {
    if (entry.trigger_cfg) s.loaders.push_back(*entry.trigger_cfg);
    if (entry.prompt_loader_cfg) s.prompt_loaders.push_back(*entry.prompt_loader_cfg);
    if (entry.http_cfg) s.http_fetch_loaders.push_back(*entry.http_cfg);
    if (entry.webhook_cfg) s.webhook_loaders.push_back(*entry.webhook_cfg);
    core::AgentNode node = *entry.agent;
    if (entry.doc_text && !node.doc_text) node.doc_text = entry.doc_text;
    s.agents.push_back(node);
    spawn_snapshot_node(b.world, s, node, b.store);
    if (entry.doc_text && actor) {
      const bool stored = b.store && [&] {
        auto r = read_doc(*b.store, id);
        return r && r->has_value();
      }();
      if (!stored) persist_doc_text(b, id, *entry.doc_text, *actor, std::nullopt);
    }
  } else {
    return Err("Restore {}: empty trash record", id);
  }
  size_t dead = 0;
  for (auto& w : entry.wires) {
    if (!snapshot_has_node(s, w.from) || !snapshot_has_node(s, w.to) || has_wire(s, w.from, w.to)) {
      ++dead;
      continue;
    }
    w.kind.reset();
    const WireKind kind = wire_kind_of(s, w);
    w.kind = std::string(wire_kind_name(kind));
    spawn_wire_entity(b.world, w, kind);
    mirror_wire(b, w.from, w.to, kind, w.value, actor.value_or("replay"));
    s.wires.push_back(w);
  }
  return dead;
}

base::Result<WireKind> wire_nodes(const BoardCtx& b, const std::string& from, const std::string& to,
                                  const std::optional<std::string>& value, const std::string& actor) {
  if (from == to) return Err("WireNodes {}->{}: self-wire", from, to);
  auto& s = b.snap();
  if (!snapshot_has_node(s, from) || !snapshot_has_node(s, to)) return Err("WireNodes {}->{}: unknown node", from, to);
  // A second identical wire would double every Comms grant and leave one
  // record behind after an unwire.
  if (has_wire(s, from, to)) return Err("WireNodes {}->{}: already wired", from, to);
  const WireKind kind = derive_wire_kind(s.agents, from, to);
  spawn_wire_entity(b.world, core::WireSnapshot{from, to, std::nullopt, std::nullopt}, kind);
  mirror_wire(b, from, to, kind, value, actor);
  std::optional<std::string> rec_value;
  if (value && !value->empty()) {
    rec_value = value;
  } else if (b.store) {
    if (auto v = wire_value_of(*b.store, from, to); v && !v->empty()) rec_value = v;
  }
  s.wires.push_back({from, to, std::string(wire_kind_name(kind)), rec_value});
  return kind;
}

base::Result<WireKind> unwire_nodes(const BoardCtx& b, const std::string& from, const std::string& to) {
  std::optional<ecs::Entity> found;
  for (auto [e, link] : b.world.view<const protocol::WireLink>())
    if (link.from_id == from && link.to_id == to) {
      found = e;
      break;
    }
  if (!found) return Err("UnwireNodes {}->{}: no such wire", from, to);
  auto& s = b.snap();
  WireKind kind = derive_wire_kind(s.agents, from, to);
  for (const auto& w : s.wires)
    if (w.from == from && w.to == to) {
      kind = wire_kind_of(s, w);
      break;
    }
  b.world.despawn(*found);
  std::erase_if(s.wires, [&](const auto& w) { return w.from == from && w.to == to; });
  unmirror_wire(b, from, to);
  return kind;
}

void assign_missing_agent_slugs(core::GridSnapshot& s) {
  for (const auto& a : s.agents) {
    if (node_kind_of(a) != core::NodeKind::Agent || s.agent_slugs.count(a.id)) continue;
    s.agent_slugs[a.id] = unique_agent_slug(a.name, s.agent_slugs, a.id);
  }
}

}  // namespace vumo::engine::commands
