#include "vumo/engine/commands/swarm_stamp.hpp"

#include <fmt/format.h>

#include "vumo/core/swarm_file_json.hpp"
#include "vumo/core/types.hpp"
#include "vumo/engine/commands/cmd_placement.hpp"
#include "vumo/engine/commands/node_config.hpp"

namespace vumo::engine::commands {

namespace {

core::AgentNode agent_node_from_swarm_agent(const protocol::SwarmAgent& a) {
  core::AgentNode n;
  n.id = a.id;
  n.name = a.name;
  n.gx = a.gx;
  n.gy = a.gy;
  n.width = a.width;
  n.height = a.height;
  n.template_id = a.template_id;
  n.webhook_path = a.webhook_path;
  n.graph_query = a.graph_query;
  n.portal_endpoint = a.portal_endpoint;
  n.endpoint_auth = a.endpoint_auth;
  n.tool_id = a.tool_id;
  n.tool_env_var = a.tool_env_var;
  n.email_default_to = a.email_default_to;
  n.email_from_name = a.email_from_name;
  n.doc_text = a.doc_text;
  return n;
}

std::set<std::string> taken_ids(const core::GridSnapshot& s) {
  std::set<std::string> out;
  for (const auto& a : s.agents) out.insert(a.id);
  for (const auto& p : s.pipes) out.insert(p.id);
  for (const auto& t : s.trash) out.insert(std::string(core::trashed_node_id(t)));
  return out;
}

}  // namespace

base::Result<net::SwarmStampFacts> stamp_swarm(const BoardCtx& b, const std::optional<std::string>& actor,
                                               const protocol::SwarmFile& file, int32_t gx, int32_t gy,
                                               const std::optional<net::SwarmStampFacts>& recorded) {
  auto& s = b.snap();
  base::Result<protocol::StampPlan> plan = base::Err("unreachable");
  if (recorded) {
    auto ids = std::make_shared<size_t>(0);
    const auto& list = recorded->node_ids;
    protocol::StampIdGenerator next = [ids, list]() -> base::Result<std::string> {
      if (*ids >= list.size()) return base::Err("stamp replay: ran out of recorded node ids");
      return list[(*ids)++];
    };
    plan = protocol::stamp_swarm_file(file, recorded->anchor.first, recorded->anchor.second, {}, {}, next);
    if (plan && *ids < list.size())
      return base::Err("StampSwarm replay: {} recorded node id(s) left over (file/era drift)", list.size() - *ids);
  } else {
    plan = protocol::stamp_swarm_file(file, gx, gy, core::occupied_rects(s), taken_ids(s),
                                      [] { return base::Result<std::string>(core::random_short_id()); });
  }
  if (!plan) return base::Err(plan.error());
  net::SwarmStampFacts facts;
  facts.anchor = plan->anchor;
  facts.id_map = plan->id_map;
  for (const auto& a : plan->agents) {
    if (snapshot_has_node(s, a.id)) return base::Err("StampSwarm: id {} already exists", a.id);
  }
  for (const auto& a : plan->agents) {
    core::AgentNode node = agent_node_from_swarm_agent(a);
    if (a.orientation) s.node_orientations[a.id] = *a.orientation;
    s.agents.push_back(node);
    facts.node_ids.push_back(a.id);
  }
  for (const auto& a : plan->agents) {
    const auto* node = find_agent(s, a.id);
    if (actor && node->doc_text && !node->doc_text->empty())
      persist_doc_text(b, a.id, *node->doc_text, *actor, std::nullopt);
    spawn_snapshot_node(b.world, s, *node, b.store);
  }
  for (const auto& w : plan->wires) {
    auto r = wire_nodes(b, w.from, w.to, w.value, "stamp");
    if (!r) {
      board_log(b.world, LogLevel::kWarning, fmt::format("[engine] StampSwarm: planned wire rejected: {}", r.error()));
      continue;
    }
    facts.wires.emplace_back(w.from, w.to);
  }
  assign_missing_agent_slugs(s);
  return facts;
}

base::Result<net::SwarmStampFacts> stamp_swarm_command(const BoardCtx& b, const std::string& actor,
                                                       const net::cmd::StampSwarm& c) {
  auto file = core::read_swarm_file_json(c.file);
  if (!file) return base::Err("StampSwarm: malformed swarm-file JSON: {}", file.error());
  for (const auto& a : file->agents) {
    if (auto bad = core::node_name_fault("name", a.name)) return base::Err("StampSwarm: node {}: {}", a.id, *bad);
  }
  return stamp_swarm(b, actor, *file, c.gx, c.gy, std::nullopt);
}

base::Result<net::MaterializeFacts> materialize_node(const BoardCtx& b, const MaterializeRequest& req) {
  auto& s = b.snap();
  if (snapshot_has_node(s, req.id)) return base::Err("Materialize {}: id already exists", req.id);
  struct Kind {
    const char* template_id;
    int32_t w, h;
    protocol::Rgb color;
    const char* icon;
    core::NodeKind kind;
  };
  const Kind k = req.vault     ? Kind{"builtin-vault", 1, 1, {74, 85, 96}, "\U0001F512", core::NodeKind::Vault}
                 : req.dataset ? Kind{"builtin-table", 2, 2, {0, 229, 143}, "\U0001F5C3", core::NodeKind::Table}
                               : Kind{"builtin-context", 2, 1, {74, 158, 255}, "\U0001F4C4", core::NodeKind::Context};
  ecs::Entity e = spawn_node_bundle(b.world, node_bundle(req.id, req.name, 0, 0, k.w, k.h, k.color, k.icon, k.kind));
  b.world.insert(e, protocol::Unplaced{req.by});
  if (k.kind == core::NodeKind::Table)
    b.world.insert(e, protocol::PortalAggregate{""}, protocol::RecordCount{req.record_count});
  if (k.kind == core::NodeKind::Context) b.world.insert(e, protocol::DocText{req.doc_text.value_or("")});
  core::AgentNode rec = board::new_agent_node(req.id, req.name, 0, 0, k.w, k.h, k.color);
  rec.template_id = k.template_id;
  rec.created_by = req.by;
  rec.unplaced = true;
  s.agents.push_back(std::move(rec));
  net::MaterializeFacts facts{req.id, req.name, req.dataset, req.vault, req.by, std::nullopt};
  if (req.auto_wire_from) {
    auto r = wire_nodes(b, *req.auto_wire_from, req.id, std::nullopt, req.by);
    if (r) {
      board_log(b.world, LogLevel::kInfo,
                fmt::format("[engine] auto-wire {} <-> {} ({}) — creator access", *req.auto_wire_from, req.id,
                            wire_kind_name(*r)));
      facts.auto_wire = std::pair{*req.auto_wire_from, req.id};
    } else {
      board_log(b.world, LogLevel::kWarning,
                fmt::format("[engine] auto-wire for materialized {} FAILED: {}", req.id, r.error()));
    }
  }
  return facts;
}

}  // namespace vumo::engine::commands
