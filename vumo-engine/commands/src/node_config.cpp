#include "vumo/engine/commands/node_config.hpp"

#include <fmt/format.h>

#include "vumo/core/duration.hpp"
#include "vumo/core/types.hpp"
#include "vumo/engine/board/context_files.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/net/trigger_secrets.hpp"

namespace vumo::engine::commands {

using base::Err;
using protocol::Direction;
using protocol::PipeDirTag;
using protocol::TriggerConfig;

namespace {

std::string kind_name_of(ecs::World& w, ecs::Entity e) {
  const auto* tag = w.get<protocol::NodeKindTag>(e);
  return tag ? std::string(protocol::enum_name(tag->value)) : std::string("Unknown");
}

std::string trimmed(std::string_view t) {
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
  while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
  return std::string(t);
}

}  // namespace

std::optional<std::pair<TriggerConfig, bool>> trigger_config_from_snapshot(const core::GridSnapshot& s,
                                                                           std::string_view id) {
  for (const auto& l : s.loaders)
    if (l.node_id == id)
      return std::pair{TriggerConfig{protocol::trigger::Timer{core::loader_interval_ms(l), l.payload}}, l.enabled};
  for (const auto& h : s.http_fetch_loaders) {
    if (h.node_id != id) continue;
    protocol::trigger::HttpFetch f{h.method, h.url, h.headers, h.body, h.interval_ms};
    return std::pair{TriggerConfig{std::move(f)}, h.enabled};
  }
  for (const auto& wh : s.webhook_loaders) {
    if (wh.node_id != id) continue;
    protocol::trigger::Webhook hook{wh.path, wh.secret, wh.methods};
    return std::pair{TriggerConfig{std::move(hook)}, wh.enabled};
  }
  return std::nullopt;
}

std::string_view trigger_strategy_name(const TriggerConfig& config) {
  switch (config.index()) {
    case 0:
      return "timer";
    case 1:
      return "http_fetch";
    default:
      return "webhook";
  }
}

base::Result<PipeDirTag> set_pipe_direction(const BoardCtx& b, const std::string& id, PipeDirTag dir) {
  auto e = find_node_entity(b.world, id);
  if (!e) return Err("RotateNode {}: unknown node", id);
  const auto* cur = b.world.get<PipeDirTag>(*e);
  if (!cur) return Err("RotateNode {}: kind {} has no pipe direction", id, kind_name_of(b.world, *e));
  const PipeDirTag former = *cur;
  write_if_changed(b.world, *e, dir);
  if (const auto* style = b.world.get<protocol::NodeStyle>(*e)) {
    protocol::NodeStyle next = *style;
    next.icon = std::string(pipe_arrow(dir));
    write_if_changed(b.world, *e, std::move(next));
  }
  for (auto& p : b.snap().pipes)
    if (p.id == id) {
      p.dir = pipe_dir_of(dir);
      break;
    }
  return former;
}

base::Result<Direction> set_orientation(const BoardCtx& b, const std::string& id, Direction dir) {
  auto e = find_node_entity(b.world, id);
  if (!e) return Err("RotateNode {}: unknown node", id);
  const auto* cur = b.world.get<protocol::Orientation>(*e);
  if (!cur) return Err("RotateNode {}: kind {} has no orientation", id, kind_name_of(b.world, *e));
  const Direction former = cur->value;
  write_if_changed(b.world, *e, protocol::Orientation{dir});
  auto& s = b.snap();
  s.node_orientations[id] = dir;
  auto set_first = [&](auto& list) {
    for (auto& rec : list)
      if (rec.node_id == id) {
        rec.orientation = dir;
        return;
      }
  };
  set_first(s.loaders);
  set_first(s.http_fetch_loaders);
  set_first(s.webhook_loaders);
  set_first(s.prompt_loaders);
  return former;
}

base::Result<AgentFields> apply_update_agent(const BoardCtx& b, const std::string& id, const AgentFields& fields) {
  auto e = find_node_entity(b.world, id);
  if (!e) return Err("UpdateAgent {}: unknown node", id);
  const auto* tag = b.world.get<protocol::NodeKindTag>(*e);
  if (!tag || tag->value != protocol::ProtocolNodeKind::Agent)
    return Err("UpdateAgent {}: not an Agent node ({})", id, kind_name_of(b.world, *e));
  core::AgentNode* rec = find_agent_mut(b.es, id);
  if (!rec) return Err("UpdateAgent {}: missing from snapshot", id);
  AgentFields former;
  if (fields.name) {
    const auto* nm = b.world.get<protocol::NodeName>(*e);
    former.name = nm ? nm->value : rec->name;
    write_if_changed(b.world, *e, protocol::NodeName{*fields.name});
    rec->name = *fields.name;
  }
  if (fields.system_prompt) {
    former.system_prompt = rec->system_prompt;
    write_if_changed(b.world, *e, protocol::SystemPrompt{*fields.system_prompt});
    rec->system_prompt = *fields.system_prompt;
  }
  if (fields.projects) {
    former.projects = rec->projects;
    write_if_changed(b.world, *e, protocol::Projects{*fields.projects});
    rec->projects = *fields.projects;
  }
  if (fields.name) b.snap().agent_slugs[id] = unique_agent_slug(*fields.name, b.snap().agent_slugs, id);
  return former;
}

base::Result<void> apply_update_tool(const BoardCtx& b, const std::string& id, const std::string& tool_id,
                                     const std::string& env_var, const std::optional<std::string>& capability) {
  core::AgentNode* rec = find_agent_mut(b.es, id);
  if (!rec) return Err("UpdateTool {}: unknown node", id);
  if (node_kind_of(*rec) != core::NodeKind::Tool) return Err("UpdateTool {}: not a Tool node", id);
  rec->tool_id = trimmed(tool_id);
  rec->tool_env_var = trimmed(env_var);
  rec->capability.reset();
  if (capability) {
    std::string cap = trimmed(*capability);
    if (!cap.empty()) rec->capability = std::move(cap);
  }
  return base::Ok();
}

base::Result<std::pair<TriggerConfig, bool>> apply_update_trigger(const BoardCtx& b, const std::string& id,
                                                                  const TriggerConfig& incoming, bool enabled) {
  std::optional<ecs::Entity> found;
  for (auto [e, nid, cfg, en] :
       b.world.view<const protocol::NodeId, const TriggerConfig, const protocol::TriggerEnabled>()) {
    if (nid.value == id) {
      found = e;
      break;
    }
  }
  if (!found) return Err("UpdateTrigger {}: unknown or non-trigger node", id);
  std::pair<TriggerConfig, bool> former{*b.world.get<TriggerConfig>(*found),
                                        b.world.get<protocol::TriggerEnabled>(*found)->value};
  // Clients are shown secrets masked; one sent back masked keeps its value.
  const TriggerConfig config = net::keep_masked_secrets(&former.first, incoming).config;
  write_if_changed(b.world, *found, config);
  write_if_changed(b.world, *found, protocol::TriggerEnabled{enabled});

  auto& s = b.snap();
  const Direction orientation = loader_orientation(s, id);
  std::erase_if(s.loaders, [&](const auto& r) { return r.node_id == id; });
  std::erase_if(s.http_fetch_loaders, [&](const auto& r) { return r.node_id == id; });
  std::erase_if(s.webhook_loaders, [&](const auto& r) { return r.node_id == id; });
  if (const auto* t = std::get_if<protocol::trigger::Timer>(&config)) {
    s.loaders.push_back(
        {id, t->interval_ms, t->payload, orientation, enabled, core::format_duration_ms(t->interval_ms)});
  } else if (const auto* f = std::get_if<protocol::trigger::HttpFetch>(&config)) {
    s.http_fetch_loaders.push_back({id, f->method, f->url, f->headers, f->body, f->interval_ms, orientation, enabled});
  } else if (const auto* h = std::get_if<protocol::trigger::Webhook>(&config)) {
    s.webhook_loaders.push_back(core::WebhookSnapshot{id, h->path, h->secret, h->methods, orientation, enabled});
  }
  return former;
}

base::Result<std::string> apply_update_prompt_template(const BoardCtx& b, const std::string& id,
                                                       const std::string& text) {
  std::optional<ecs::Entity> found;
  for (auto [e, nid, tmpl] : b.world.view<const protocol::NodeId, const protocol::PromptTemplate>()) {
    if (nid.value == id) {
      found = e;
      break;
    }
  }
  if (!found) return Err("UpdatePromptTemplate {}: unknown or non-promptloader node", id);
  std::string former = b.world.get<protocol::PromptTemplate>(*found)->value;
  write_if_changed(b.world, *found, protocol::PromptTemplate{text});
  auto& s = b.snap();
  for (auto& p : s.prompt_loaders)
    if (p.node_id == id) {
      p.template_text = text;
      return former;
    }
  s.prompt_loaders.push_back({id, text, loader_orientation(s, id)});
  return former;
}

base::Result<std::string> update_doc_text(const BoardCtx& b, const std::string& id, const std::string& text,
                                          const std::optional<std::string>& actor) {
  if (const auto* rec = find_agent_mut(b.es, id)) {
    const auto kind = node_kind_of(*rec);
    if (kind == core::NodeKind::Belt || kind == core::NodeKind::Chest || kind == core::NodeKind::Loader)
      return Err("UpdateDoc {}: {} doc text is fold-owned (single-writer) — edits are refused", id,
                 core::node_kind_name(kind));
  }
  std::optional<ecs::Entity> found;
  for (auto [e, nid, doc] : b.world.view<const protocol::NodeId, const protocol::DocText>()) {
    if (nid.value == id) {
      found = e;
      break;
    }
  }
  if (!found) return Err("UpdateDoc {}: unknown or non-context node", id);
  std::string former = b.world.get<protocol::DocText>(*found)->value;
  write_if_changed(b.world, *found, protocol::DocText{text});
  if (actor) persist_doc_text(b, id, text, *actor, std::nullopt);
  return former;
}

void persist_doc_text(const BoardCtx& b, const std::string& id, const std::string& text, const std::string& actor,
                      const std::optional<std::string>& event_id) {
  auto store = board::board_store_of(b.store);
  board::write_context_text(store.get(), board::ContextWriter{actor, {}}, id, text, event_id, board_log_fn(b.world));
}

std::optional<std::string> read_doc_text(const BoardCtx& b, const std::string& id) {
  auto store = board::board_store_of(b.store);
  std::string text = board::read_context_text(store.get(), id, board_log_fn(b.world));
  if (!text.empty()) return text;
  for (auto [e, nid, doc] : b.world.view<const protocol::NodeId, const protocol::DocText>())
    if (nid.value == id) return doc.value;
  return std::nullopt;
}

bool is_single_select(std::string_view aggregate) {
  while (!aggregate.empty() && std::isspace(static_cast<unsigned char>(aggregate.front()))) aggregate.remove_prefix(1);
  if (aggregate.size() < 6) return false;
  for (size_t i = 0; i < 6; ++i)
    if (std::toupper(static_cast<unsigned char>(aggregate[i])) != "SELECT"[i]) return false;
  char quote = 0;
  for (char c : aggregate) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"' || c == '`') {
      quote = c;
    } else if (c == ';') {
      return false;
    }
  }
  return true;
}

base::Result<std::optional<std::string>> update_portal(const BoardCtx& b, const std::string& id,
                                                       const std::optional<std::string>& collection,
                                                       const std::optional<std::string>& aggregate) {
  core::AgentNode* rec = find_agent_mut(b.es, id);
  if (!rec) return Err("UpdatePortal {}: unknown node", id);
  const auto kind = node_kind_of(*rec);
  if (kind != core::NodeKind::Table && kind != core::NodeKind::Graph)
    return Err("UpdatePortal {}: not a Table/Portal node", id);
  std::string name = rec->name;
  if (collection && !trimmed(*collection).empty()) name = core::make_slug(trimmed(*collection));
  std::optional<std::string> former = rec->graph_query;
  const bool former_active = former && !trimmed(*former).empty();
  // The store steps come first and under the new name, so that a store error
  // leaves the record exactly as it was.
  if (b.store) {
    if (aggregate && !trimmed(*aggregate).empty()) {
      if (!is_single_select(*aggregate)) return Err("aggregate must be a `SELECT … FROM … [GROUP BY …]` statement");
      (void)remove_collection_table(*b.store, name);
      if (auto r = define_portal_view(*b.store, name, *aggregate); !r) return Err(r.error());
    } else {
      if (former_active) (void)remove_collection_table(*b.store, name);
      if (auto r = ensure_collection_table(*b.store, name, std::string("1h")); !r) return Err(r.error());
    }
  }
  rec->name = name;
  rec->graph_query = aggregate;
  return former;
}

base::Result<void> apply_place_materialized(const BoardCtx& b, const std::string& id, int32_t gx, int32_t gy) {
  core::AgentNode* rec = find_agent_mut(b.es, id);
  if (!rec) return Err("PlaceMaterialized {}: unknown node", id);
  if (!rec->unplaced) return Err("PlaceMaterialized {}: not awaiting placement", id);
  auto e = find_node_entity(b.world, id);
  if (!e) return Err("PlaceMaterialized {}: entity not found", id);
  rec->unplaced = false;
  rec->gx = gx;
  rec->gy = gy;
  write_if_changed(b.world, *e, protocol::GridPos{gx, gy});
  b.world.remove<protocol::Unplaced>(*e);
  return base::Ok();
}

base::Result<std::pair<int32_t, int32_t>> unplace_node(const BoardCtx& b, const std::string& id) {
  core::AgentNode* rec = find_agent_mut(b.es, id);
  if (!rec) return Err("Unplace {}: unknown node", id);
  if (rec->unplaced) return Err("Unplace {}: already in the tray", id);
  std::pair<int32_t, int32_t> former{rec->gx, rec->gy};
  auto e = find_node_entity(b.world, id);
  if (!e) return Err("Unplace {}: entity not found", id);
  rec->unplaced = true;
  rec->gx = 0;
  rec->gy = 0;
  write_if_changed(b.world, *e, protocol::GridPos{0, 0});
  b.world.insert(*e, protocol::Unplaced{rec->created_by});
  return former;
}

}  // namespace vumo::engine::commands
