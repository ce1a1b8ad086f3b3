// Template and blueprint placement: one node (or pipe) from a catalogue
// template, or a whole blueprint. A replay passes the recorded answer back
// in, so the replayed board gets the same names, sizes, colours and ids.
#include <fmt/format.h>

#include "vumo/core/duration.hpp"
#include "vumo/core/stamping.hpp"
#include "vumo/core/types.hpp"
#include "vumo/engine/commands/cmd_placement.hpp"

namespace vumo::engine::commands {

using base::Err;
using core::NodeKind;

namespace {

// The trigger a Loop starts with; Manual, PromptInject or none run as a
// one-minute timer.
protocol::TriggerConfig loop_trigger(const core::Components& comps) {
  if (comps.trigger) {
    if (const auto* cron = std::get_if<core::CronTrigger>(&comps.trigger->strategy))
      return protocol::trigger::Timer{cron->interval_ms, cron->payload};
    if (const auto* f = std::get_if<core::FetchTrigger>(&comps.trigger->strategy))
      return protocol::trigger::HttpFetch{f->method, f->url, f->headers, f->body, f->interval_ms};
    if (const auto* h = std::get_if<core::WebhookTrigger>(&comps.trigger->strategy))
      return protocol::trigger::Webhook{h->path, h->secret, h->methods};
  }
  return protocol::trigger::Timer{60000, ""};
}

std::string prompt_inject_template(const core::Components& comps) {
  if (comps.trigger)
    if (const auto* p = std::get_if<core::PromptInjectTrigger>(&comps.trigger->strategy)) return p->template_text;
  return "{{payload}}";
}

void record_template_loader(core::GridSnapshot& s, const std::string& id, const core::Components& comps, NodeKind kind,
                            protocol::Direction orientation) {
  if ((kind != NodeKind::Loop && kind != NodeKind::PromptLoader) || !comps.trigger) return;
  const auto& strategy = comps.trigger->strategy;
  if (const auto* cron = std::get_if<core::CronTrigger>(&strategy)) {
    s.loaders.push_back(
        {id, cron->interval_ms, cron->payload, orientation, true, core::format_duration_ms(cron->interval_ms)});
  } else if (const auto* f = std::get_if<core::FetchTrigger>(&strategy)) {
    s.http_fetch_loaders.push_back({id, f->method, f->url, f->headers, f->body, f->interval_ms, orientation, true});
  } else if (const auto* h = std::get_if<core::WebhookTrigger>(&strategy)) {
    s.webhook_loaders.push_back({id, h->path, h->secret, h->methods, orientation, true});
  } else if (const auto* p = std::get_if<core::PromptInjectTrigger>(&strategy)) {
    s.prompt_loaders.push_back({id, p->template_text, orientation});
  }
}

// The kind components of a freshly placed node.
void add_kind_components(ecs::World& w, ecs::Entity e, NodeKind kind, const core::Components& comps,
                         protocol::Direction orientation) {
  switch (kind) {
    case NodeKind::Context:
      w.insert(e, protocol::DocText{comps.context ? comps.context->content : ""});
      break;
    case NodeKind::Loop:
      w.insert(e, loop_trigger(comps), protocol::TriggerEnabled{true}, protocol::TriggerFire{});
      break;
    case NodeKind::PromptLoader:
      w.insert(e, protocol::PromptTemplate{prompt_inject_template(comps)});
      break;
    case NodeKind::Script:
      w.insert(e, protocol::DocText{comps.context ? comps.context->content : ""}, protocol::ScriptResult{},
               protocol::ScriptModule{});
      break;
    case NodeKind::Agent:
      add_agent_components(w, e, comps.prompt ? comps.prompt->system_prompt : "",
                           comps.projects ? comps.projects->directories : std::vector<std::string>{});
      break;
    default:
      break;
  }
  if (kind == NodeKind::Loop || kind == NodeKind::PromptLoader || kind == NodeKind::Belt || kind == NodeKind::Loader)
    w.insert(e, protocol::Orientation{orientation});
}

protocol::PipeDirTag pipe_dir_for(protocol::Direction d) {
  switch (d) {
    case protocol::Direction::Up:
      return protocol::PipeDirTag::Up;
    case protocol::Direction::Down:
      return protocol::PipeDirTag::Down;
    case protocol::Direction::Left:
      return protocol::PipeDirTag::Left;
    case protocol::Direction::Right:
      return protocol::PipeDirTag::Right;
  }
  return protocol::PipeDirTag::Right;
}

}  // namespace

base::Result<net::TemplatePlacementFacts> apply_place_from_template(
    const BoardCtx& b, const BoardCatalog& catalog, const std::string& template_id, const std::string& id, int32_t gx,
    int32_t gy, protocol::Direction orientation, const std::optional<net::TemplatePlacementFacts>& recorded) {
  std::optional<core::NodeTemplate> tmpl = core::retired_prompt_loader_template(template_id);
  if (tmpl && !recorded)
    return Err(
        "PlaceFromTemplate {}: builtin-promptloader is retired (closed gate, not an error) — the kind is tombstoned "
        "and nothing new places. Existing nodes still load and restore; legacy chains migrate with "
        "scripts/migrate-promptloaders.sh",
        id);
  if (!tmpl) {
    auto it = catalog.templates.find(template_id);
    if (it == catalog.templates.end()) return Err("PlaceFromTemplate {}: unknown template {}", id, template_id);
    tmpl = it->second;
  }
  auto& s = b.snap();
  if (snapshot_has_node(s, id)) return Err("PlaceFromTemplate {}: id already exists", id);

  if (tmpl->kind == NodeKind::Pipe) {
    const auto dir = pipe_dir_for(orientation);
    ecs::Entity e = spawn_node_bundle(
        b.world, node_bundle(id, "", gx, gy, 1, 1, tmpl->color, std::string(pipe_arrow(dir)), NodeKind::Pipe));
    b.world.insert(e, dir);
    s.pipes.push_back({id, gx, gy, pipe_dir_of(dir)});
    return net::TemplatePlacementFacts{"", 1, 1, tmpl->color};
  }

  const core::Components comps = core::resolve_template_components(*tmpl, catalog.templates);
  std::string name;
  if (recorded) {
    name = recorded->name;
  } else {
    const size_t n = s.agents.size() + 1;
    name = tmpl->name.empty() ? fmt::format("AGENT {}", n) : fmt::format("{} {}", tmpl->name, n);
    if (tmpl->kind == NodeKind::Table || tmpl->kind == NodeKind::Graph) name = core::make_slug(name);
    if (tmpl->kind == NodeKind::Vault) {
      const std::string base = canonical_name(name);
      name = base;
      for (int k = 2; find_vault_by_name(s.agents, name, ""); ++k) name = fmt::format("{}_{}", base, k);
    }
  }
  const int32_t width = recorded ? recorded->width : tmpl->size.first;
  const int32_t height = recorded ? recorded->height : tmpl->size.second;
  const protocol::Rgb color = recorded ? recorded->color : tmpl->color;

  ecs::Entity e =
      spawn_node_bundle(b.world, node_bundle(id, name, gx, gy, width, height, color, tmpl->icon, tmpl->kind));
  add_kind_components(b.world, e, tmpl->kind, comps, orientation);
  if (tmpl->kind == NodeKind::Table || tmpl->kind == NodeKind::Graph)
    b.world.insert(e, protocol::RecordCount{0}, protocol::PortalAggregate{""});
  if (tmpl->kind == NodeKind::Belt || tmpl->kind == NodeKind::Loader) s.node_orientations[id] = orientation;

  core::AgentNode rec = board::new_agent_node(id, name, gx, gy, width, height, color);
  rec.system_prompt = comps.prompt ? comps.prompt->system_prompt : "";
  if (comps.projects) rec.projects = comps.projects->directories;
  rec.template_id = template_id;
  s.agents.push_back(std::move(rec));
  record_template_loader(s, id, comps, tmpl->kind, orientation);
  if (tmpl->kind == NodeKind::Agent) s.agent_slugs[id] = unique_agent_slug(name, s.agent_slugs, id);
  return net::TemplatePlacementFacts{name, width, height, color};
}

nlohmann::json BlueprintFacts::to_json() const {
  nlohmann::json j = nlohmann::json::object();
  j["members"] = members;
  j["node_ids"] = node_ids;
  j["pipe_ids"] = pipe_ids;
  return j;
}

base::Result<BlueprintFacts> apply_place_blueprint(
    const BoardCtx& b, const BoardCatalog& catalog, const std::string& blueprint_id, int32_t gx, int32_t gy,
    const std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>>& recorded) {
  auto it = catalog.blueprints.find(blueprint_id);
  if (it == catalog.blueprints.end()) return Err("PlaceBlueprint {}: unknown blueprint", blueprint_id);
  auto& s = b.snap();
  base::Result<core::BlueprintStamp> stamp = Err("unreachable");
  if (recorded) {
    stamp = core::stamp_blueprint_replay(it->second, gx, gy, catalog.templates, catalog.blueprints, recorded->first,
                                         recorded->second);
  } else {
    std::vector<core::NodeSpec> placed;
    for (const auto& a : s.agents) placed.push_back(core::agent_node_spec(a));
    if (core::blueprint_overlaps(it->second, gx, gy, placed, s.pipes))
      return Err("PlaceBlueprint {} at ({},{}): collision", blueprint_id, gx, gy);
    std::set<std::string> taken;
    for (const auto& a : s.agents) taken.insert(a.id);
    for (const auto& p : s.pipes) taken.insert(p.id);
    stamp = core::stamp_blueprint(it->second, gx, gy, catalog.templates, catalog.blueprints, taken);
  }
  if (!stamp) return Err(stamp.error());
  for (const auto& n : stamp->nodes)
    if (snapshot_has_node(s, n.id)) return Err("PlaceBlueprint {}: id {} already exists", blueprint_id, n.id);
  for (const auto& p : stamp->pipes)
    if (snapshot_has_node(s, p.id)) return Err("PlaceBlueprint {}: id {} already exists", blueprint_id, p.id);

  BlueprintFacts facts;
  for (const auto& n : stamp->nodes) {
    facts.node_ids.push_back(n.id);
    facts.members.push_back({{"gx", n.gx},
                             {"gy", n.gy},
                             {"height", n.height},
                             {"id", n.id},
                             {"kind", core::node_kind_name(n.kind)},
                             {"width", n.width}});
    std::string icon = "\u2699";
    protocol::Rgb color{204, 51, 51};
    if (n.template_id)
      if (auto t = catalog.templates.find(*n.template_id); t != catalog.templates.end()) {
        icon = t->second.icon;
        color = t->second.color;
      }
    ecs::Entity e =
        spawn_node_bundle(b.world, node_bundle(n.id, n.name, n.gx, n.gy, n.width, n.height, color, icon, n.kind));
    add_kind_components(b.world, e, n.kind, n.components, protocol::Direction::Right);
    record_template_loader(s, n.id, n.components, n.kind, protocol::Direction::Right);
    s.agents.push_back(core::agent_node_from_stamp(n));
  }
  for (const auto& p : stamp->pipes) {
    facts.pipe_ids.push_back(p.id);
    facts.members.push_back({{"gx", p.gx}, {"gy", p.gy}, {"height", 1}, {"id", p.id}, {"kind", "Pipe"}, {"width", 1}});
    spawn_pipe_entity(b.world, p);
    s.pipes.push_back(p);
  }
  assign_missing_agent_slugs(s);
  return facts;
}

}  // namespace vumo::engine::commands
