// The catalogue roundtrip, the stamp roundtrip and the blueprint journey.
#include "vumo/gui/selfcheck/catalog_modes.hpp"

#include <bit>
#include <variant>

#include <fmt/format.h>

#include "board_view.hpp"
#include "vumo/core/swarm_file_json.hpp"
#include "vumo/gui/canvas/state.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/selfcheck/frame.hpp"

namespace vumo::gui::selfcheck {
namespace {

namespace c = net::cmd;

inline constexpr size_t kNeededBuiltins = 8;
inline constexpr int32_t kTemplateCell = 30, kBlueprintCell = 60, kStampCell = 20;

// ---- --headless-catalog ----

struct AwaitCatalog {};
struct AwaitTemplateNode {
  std::string node_id, blueprint_id;
  std::pair<int32_t, int32_t> template_size;
  pc::Rgb template_color{};
  uint64_t expected_members = 0;
  std::pair<int32_t, int32_t> box_size;
};
struct AwaitMembers {
  uint64_t baseline_nodes = 0, expected_members = 0;
  std::pair<int32_t, int32_t> box_size;
};
struct CatalogRoundtrip {
  std::variant<AwaitCatalog, AwaitTemplateNode, AwaitMembers> state;
};

std::string colour_text(const pc::Rgb& c) { return fmt::format("[{}, {}, {}]", c[0], c[1], c[2]); }
std::string size_text(int32_t w, int32_t h) { return fmt::format("({}, {})", w, h); }

auto styled_nodes(ecs::World& world) {
  return world.view<const pc::NodeId, const pc::GridPos, const pc::GridSize, const pc::NodeStyle>();
}

// The catalogue's checks; the next state, or none after a FAIL.
std::optional<AwaitTemplateNode> check_catalog(ecs::World& world, const net::CatalogMessage& cat) {
  std::vector<std::string> ids;
  for (const auto& t : cat.templates) ids.push_back(t.id);
  const size_t builtins = builtin_template_count(ids);
  std::string blueprints;
  for (const auto& b : cat.blueprints) blueprints += (blueprints.empty() ? "" : ",") + b.id;
  say(fmt::format("[NET] catalog: {} templates ({} builtin), blueprints=[{}]", cat.templates.size(), builtins,
                  blueprints));
  if (builtins < kNeededBuiltins) {
    fail(world,
         fmt::format("[NET] CATALOG-ROUNDTRIP FAIL: only {} builtin templates (need {})", builtins, kNeededBuiltins));
    return std::nullopt;
  }
  if (cat.blueprints.empty()) {
    fail(world, "[NET] CATALOG-ROUNDTRIP FAIL: no user blueprint in catalog");
    return std::nullopt;
  }
  const net::TemplateInfo* agent = nullptr;
  for (const auto& t : cat.templates) {
    if (agent == nullptr && t.id == "builtin-agent") agent = &t;
  }
  if (agent == nullptr) {
    fail(world, "[NET] CATALOG-ROUNDTRIP FAIL: builtin-agent missing from catalog");
    return std::nullopt;
  }
  const auto& first = cat.blueprints.front();
  return AwaitTemplateNode{catalog_node_id(std::chrono::system_clock::now()),
                           first.id,
                           agent->size,
                           agent->color,
                           first.node_count + first.pipe_count,
                           {first.width, first.height}};
}

void headless_catalog_roundtrip(ecs::World& world) {
  const auto link = command_link(world);
  auto* rt = world.get_resource<CatalogRoundtrip>();
  const auto* catalog = world.get_resource<canvas::Catalog>();
  if (!link || rt == nullptr) return;
  if (std::holds_alternative<AwaitCatalog>(rt->state)) {
    if (catalog == nullptr || !catalog->catalog) return;
    auto next = check_catalog(world, *catalog->catalog);
    if (!next) return;
    send_cmd(world, *link,
             c::PlaceFromTemplate{"builtin-agent", next->node_id, kTemplateCell, kTemplateCell, pc::Direction::Right});
    say(fmt::format("[NET] sent PlaceFromTemplate builtin-agent -> {} at (30,30)", next->node_id));
    rt->state = std::move(*next);
    return;
  }
  if (auto* await = std::get_if<AwaitTemplateNode>(&rt->state)) {
    for (auto [e, id, pos, size, style] : styled_nodes(world)) {
      if (id.value != await->node_id) continue;
      if (style.color != await->template_color || size.width != await->template_size.first ||
          size.height != await->template_size.second) {
        fail(world, fmt::format("[NET] CATALOG-ROUNDTRIP FAIL: placed node color/size mismatch (got {}/{}, want {}/{})",
                                colour_text(style.color), size_text(size.width, size.height),
                                colour_text(await->template_color),
                                size_text(await->template_size.first, await->template_size.second)));
        return;
      }
      say("[NET] template node arrived with template color/size");
      const uint64_t baseline = styled_nodes(world).count();
      send_cmd(world, *link, c::PlaceBlueprint{await->blueprint_id, kBlueprintCell, kBlueprintCell});
      say(fmt::format("[NET] sent PlaceBlueprint {} at (60,60)", await->blueprint_id));
      rt->state = AwaitMembers{baseline, await->expected_members, await->box_size};
      return;
    }
    return;
  }
  const auto& members = std::get<AwaitMembers>(rt->state);
  uint64_t n = 0, in_box = 0;
  for (auto [e, id, pos, size, style] : styled_nodes(world)) {
    ++n;
    if (pos.x >= kBlueprintCell && pos.x < kBlueprintCell + members.box_size.first && pos.y >= kBlueprintCell &&
        pos.y < kBlueprintCell + members.box_size.second)
      ++in_box;
  }
  if (n < members.baseline_nodes + members.expected_members || in_box < members.expected_members) return;
  say(fmt::format("[NET] blueprint members arrived ({} nodes in stamp box)", in_box));
  say("[NET] CATALOG-ROUNDTRIP OK");
  succeed(world);
}

// ---- the stamp and the journey: a swarm file stamped at (20, 20) ----

std::set<std::string> node_ids(ecs::World& world) {
  std::set<std::string> ids;
  for (auto [e, id] : world.view<const pc::NodeId>()) ids.insert(id.value);
  return ids;
}

// The size of the new-nodes set when the stamp has fully arrived: a wire
// between two new nodes and `text` on one of them; none before.
std::optional<size_t> stamp_arrived(ecs::World& world, const std::set<std::string>& baseline, std::string_view text) {
  std::set<std::string> fresh;
  for (const auto& id : node_ids(world))
    if (!baseline.contains(id)) fresh.insert(id);
  if (fresh.size() < 2) return std::nullopt;
  bool wire = false, doc = false;
  for (auto [e, w] : world.view<const pc::WireLink>())
    if (fresh.contains(w.from_id) && fresh.contains(w.to_id)) wire = true;
  for (auto [e, id, d] : world.view<const pc::NodeId, const pc::DocText>())
    if (fresh.contains(id.value) && d.value == text) doc = true;
  if (!wire || !doc) return std::nullopt;
  return fresh.size();
}

void stamp(ecs::World& world, ecs::Entity link, const protocol::SwarmFile& file) {
  send_cmd(world, link, c::StampSwarm{core::write_swarm_file_json(file), kStampCell, kStampCell});
}

struct StampRoundtrip {
  std::optional<std::set<std::string>> baseline;
  uint32_t frames = 0;
};

void headless_stamp_roundtrip(ecs::World& world) {
  auto* rt = world.get_resource<StampRoundtrip>();
  if (rt == nullptr) return;
  // Every frame counts, linked or not, so a run whose engine never answers
  // still ends.
  rt->frames += 1;
  const auto link = command_link(world);
  if (!link) return;
  if (!rt->baseline) {
    auto ids = node_ids(world);
    if (ids.empty()) return;
    stamp(world, *link, stamp_swarm_file());
    say(fmt::format("[NET] sent StampSwarm (2 agents, 1 wire, doc_text on Context); baseline {} node(s)", ids.size()));
    rt->baseline = std::move(ids);
    return;
  }
  if (auto n = stamp_arrived(world, *rt->baseline, kStampDocText)) {
    say(fmt::format("[NET] STAMP-ROUNDTRIP OK (nodes={} wire=1 doc_text replicated over the wire)", *n));
    succeed(world);
  }
}

void stamp_watchdog(ecs::World& world) {
  const auto* rt = world.get_resource<StampRoundtrip>();
  if (rt != nullptr && rt->frames >= kStampFrameBudget) fail(world, "[NET] STAMP-ROUNDTRIP FAIL");
}

void headless_journey_driver(ecs::World& world) {
  auto* j = world.get_resource<BlueprintJourney>();
  if (j == nullptr) return;
  // The worker's answer is taken with or without a link: its error ends the
  // run even before any engine answered.
  j->frames += 1;
  const auto link = command_link(world);
  if (link && !j->baseline) {
    auto ids = node_ids(world);
    if (!ids.empty()) {
      say(fmt::format("[JOURNEY] engine live, baseline {} node(s)", ids.size()));
      j->baseline = std::move(ids);
    }
  }
  if (!j->file) {
    if (auto result = j->result_channel.try_recv()) {
      if (!*result) {
        fail(world, fmt::format("[JOURNEY] BLUEPRINT-JOURNEY FAIL: {}", result->error()));
        return;
      }
      j->file = std::move(**result);
    }
  }
  if (!link) return;
  if (j->sent) {
    if (auto n = stamp_arrived(world, *j->baseline, account::kJourneyMarker)) {
      say(fmt::format("[JOURNEY] BLUEPRINT-JOURNEY OK (nodes={} wire=1 doc_text survived canvas->account->canvas)",
                      *n));
      succeed(world);
    }
    return;
  }
  if (!j->baseline || !j->file) return;
  stamp(world, *link, *j->file);
  say("[JOURNEY] sent StampSwarm from the control-round-tripped file");
  j->sent = true;
}

void journey_watchdog(ecs::World& world) {
  const auto* j = world.get_resource<BlueprintJourney>();
  if (j != nullptr && j->frames >= kJourneyFrameBudget) fail(world, "[JOURNEY] BLUEPRINT-JOURNEY FAIL (timeout)");
}

protocol::SwarmAgent stamp_agent(std::string id, std::string name, int32_t gx) {
  protocol::SwarmAgent a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.gx = gx;
  a.gy = 0;
  a.width = a.height = 2;
  return a;
}

}  // namespace

std::string catalog_node_id(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  if (since.count() < 0) return "00000000";
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  const uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(secs.count()));
  const uint32_t v = (std::rotl(low, 13) * 0x9E3779B1u) ^ static_cast<uint32_t>(nanos);
  return fmt::format("{:08x}", v);
}

size_t builtin_template_count(const std::vector<std::string>& ids) {
  size_t n = 0;
  for (const auto& id : ids)
    if (id.size() >= 8 && id.starts_with("builtin-")) ++n;
  return n;
}

protocol::SwarmFile stamp_swarm_file() {
  protocol::SwarmFile file;
  file.agents.push_back(stamp_agent("local-agent", "Stamped Agent", 0));
  auto ctx = stamp_agent("local-ctx", "Stamped Context", 3);
  ctx.template_id = "builtin-context";
  ctx.doc_text = std::string(kStampDocText);
  file.agents.push_back(std::move(ctx));
  file.wires.push_back(protocol::SwarmWire{"local-agent", "local-ctx", std::nullopt});
  return file;
}

void install_catalog(ecs::App& app) {
  app.init_resource<CatalogRoundtrip>();
  app.add_system(ecs::Update, "headless_catalog_roundtrip", headless_catalog_roundtrip);
}

void install_stamp(ecs::App& app) {
  app.init_resource<StampRoundtrip>();
  app.add_system(ecs::Update, "headless_stamp_roundtrip", headless_stamp_roundtrip);
  app.add_system(ecs::Update, "stamp_watchdog", stamp_watchdog);
}

void install_blueprint_journey(ecs::App& app) {
  BlueprintJourney journey;
  journey.result_channel = account::start_blueprint_journey(common::env_text("VUMO_CONTROL_URL").value_or(""),
                                                            common::env_text("VUMO_CONTROL_JWT").value_or(""));
  app.insert_resource(std::move(journey));
  app.add_system(ecs::Update, "headless_journey_driver", headless_journey_driver);
  app.add_system(ecs::Update, "journey_watchdog", journey_watchdog);
}

}  // namespace vumo::gui::selfcheck
