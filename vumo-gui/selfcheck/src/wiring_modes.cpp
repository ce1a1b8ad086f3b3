// The data-access wiring, tray and wire-kind checks.
#include "vumo/gui/selfcheck/wiring_modes.hpp"

#include <charconv>

#include <fmt/format.h>

#include "board_view.hpp"
#include "vumo/core/prompt_envelope.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/connection/probes.hpp"
#include "vumo/gui/selfcheck/frame.hpp"
#include "vumo/gui/selfcheck/modes.hpp"
#include "vumo/replication/messages.hpp"

namespace vumo::gui::selfcheck {
namespace {

namespace c = net::cmd;
using K = pc::WireKind;
using connection::has_wire_between;

// How many entities carrying C have the id `id`.
template <class C>
size_t count_with_id(ecs::World& world, std::string_view id) {
  size_t n = 0;
  for (auto [e, nid, comp] : world.view<const pc::NodeId, const C>())
    if (nid.value == id) ++n;
  return n;
}

// Exactly one agent for each of agent-a and agent-b, one context for each
// of ctx-c and ctx-d.
bool four_nodes_once(ecs::World& world) {
  return count_with_id<pc::AgentStatus>(world, "agent-a") == 1 &&
         count_with_id<pc::AgentStatus>(world, "agent-b") == 1 && count_with_id<pc::DocText>(world, "ctx-c") == 1 &&
         count_with_id<pc::DocText>(world, "ctx-d") == 1;
}

bool any_wire_between(ecs::World& world, std::string_view a, std::string_view b) { return wire_between(world, a, b); }

// The tray node of `id`: the first entity with that NodeId, its Unplaced
// text and record count.
struct TrayNode {
  bool found = false;
  const pc::Unplaced* unplaced = nullptr;
  std::optional<uint64_t> count;
};
TrayNode tray_node(ecs::World& world, std::string_view id) {
  for (auto [e, nid] : world.view<const pc::NodeId>()) {
    if (nid.value != id) continue;
    TrayNode t{true, world.get<pc::Unplaced>(e), std::nullopt};
    if (const auto* rc = world.get<pc::RecordCount>(e)) t.count = rc->value;
    return t;
  }
  return {};
}

// ---- --headless-kg3-wire ----

void headless_kg3_wire_exercise(ecs::World& world, ecs::Local<bool> requested) {
  const auto link = command_link(world);
  if (!link) return;
  const std::string from = common::env_text("VUMO_KG3_FROM").value_or("agent-a"),
                    to = common::env_text("VUMO_KG3_TO").value_or("ctx-c");
  if (*requested) {
    if (!has_wire_between(world, from, to, K::DataAccess)) return;
    say(fmt::format("[NET] KG3 WIRE OK ({}<->{} DataAccess)", from, to));
    succeed(world);
    return;
  }
  if (!has_node(world, from) || !has_node(world, to)) return;
  send_cmd(world, *link, c::WireNodes{from, to});
  say(fmt::format("[NET] sent WireNodes {} -> {}", from, to));
  *requested = true;
}

// ---- --headless-kg3-tray ----

struct Kg3TrayRoundtrip {
  enum class Phase : uint8_t { AwaitTray, AwaitPlaced, AwaitReject };
  Phase phase = Phase::AwaitTray;
};

bool placed_at(ecs::World& world, std::string_view id, int32_t x, int32_t y) {
  for (auto [e, nid, pos] : world.view<const pc::NodeId, const pc::GridPos>().without<pc::Unplaced>())
    if (nid.value == id && pos.x == x && pos.y == y) return true;
  return false;
}

void headless_kg3_tray_roundtrip(ecs::World& world) {
  const auto link = command_link(world);
  auto* rt = world.get_resource<Kg3TrayRoundtrip>();
  if (!link || rt == nullptr) return;
  const std::string node = common::env_text("VUMO_KG3_NODE").value_or("ds-tray"),
                    agent = common::env_text("VUMO_KG3_AGENT").value_or("agent-a");
  using P = Kg3TrayRoundtrip::Phase;
  switch (rt->phase) {
    case P::AwaitTray: {
      const TrayNode t = tray_node(world, node);
      if (!t.found || t.unplaced == nullptr) return;
      say(fmt::format("[NET] KG3 UNPLACED OK ({} in tray, by '{}', count {})", node, t.unplaced->value,
                      optional_count(t.count)));
      send_cmd(world, *link, c::PlaceMaterialized{node, 6, 6});
      say(fmt::format("[NET] sent PlaceMaterialized {} -> (6, 6)", node));
      rt->phase = P::AwaitPlaced;
      return;
    }
    case P::AwaitPlaced:
      if (!placed_at(world, node, 6, 6) || !has_wire_between(world, agent, node, K::DataAccess)) return;
      say(fmt::format("[NET] KG3 PLACED OK ({} at (6, 6), Unplaced cleared)", node));
      say(fmt::format("[NET] KG3 WIRE-RENDER OK ({}<->{} DataAccess)", agent, node));
      send_cmd(world, *link, c::PlaceMaterialized{node, 10, 6});
      say(fmt::format("[NET] sent SECOND PlaceMaterialized {} (expect REJECT)", node));
      rt->phase = P::AwaitReject;
      return;
    case P::AwaitReject: {
      const auto* log = world.get_resource<common::ClientLog>();
      if (log == nullptr || !tray_rejection_logged(log->entries)) return;
      say("[NET] KG3 DOUBLE-PLACE REJECTED");
      say("[NET] KG3-TRAY OK");
      succeed(world);
      return;
    }
  }
}

// ---- --headless-kg3-verify ----

void headless_kg3_verify_exercise(ecs::World& world) {
  const std::string node = common::env_text("VUMO_KG3_NODE").value_or("ds-sales");
  const auto expected = parse_kg3_count(common::env_text("VUMO_KG3_COUNT"));
  const TrayNode t = tray_node(world, node);
  if (!t.found || t.unplaced == nullptr) return;
  if (expected && t.count != expected) return;
  say(fmt::format("[NET] KG3 VERIFY OK ({} still Unplaced, count {})", node, optional_count(t.count)));
  succeed(world);
}

// ---- --headless-wire-embed ----

struct WireEmbed {
  bool sent = false;
};

void headless_wire_embed_exercise(ecs::World& world) {
  const auto link = command_link(world);
  auto* rt = world.get_resource<WireEmbed>();
  if (!link || rt == nullptr) return;
  if (rt->sent) {
    if (!has_wire_between(world, "agent-a", "agent-b", K::Comms) ||
        !has_wire_between(world, "agent-a", "ctx-c", K::DataAccess) ||
        !has_wire_between(world, "ctx-c", "ctx-d", K::Relation))
      return;
    say("[NET] WIRE-EMBED OK (Comms + DataAccess + Relation wired)");
    succeed(world);
    return;
  }
  if (!four_nodes_once(world)) return;
  send_cmd(world, *link, c::WireNodes{"agent-a", "agent-b"});
  send_cmd(world, *link, c::WireNodes{"agent-a", "ctx-c"});
  send_cmd(world, *link, c::WireNodes{"ctx-c", "ctx-d"});
  say("[NET] sent 3 WireNodes (Comms / DataAccess / Relation)");
  rt->sent = true;
}

// ---- --headless-wirekind ----

struct WireKindRoundtrip {
  uint32_t phase = 0;
  uint32_t deadline = 0;
  uint32_t frames = 0;
};

inline constexpr uint32_t kLeakWatchFrames = 64;

void wire(ecs::World& world, ecs::Entity link, std::string_view from, std::string_view to, std::string_view head) {
  send_cmd(world, link, c::WireNodes{std::string(from), std::string(to)});
  say(fmt::format("{} {} -> {}", head, from, to));
}

// One step; true when it moved on.
bool wirekind_step(ecs::World& world, ecs::Entity link, WireKindRoundtrip& rt) {
  switch (rt.phase) {
    case 0:
      if (!four_nodes_once(world) || !has_wire_between(world, "agent-b", "ctx-d", K::DataAccess)) return false;
      say("[NET] WIREKIND LEGACY-DERIVE OK (agent-b<->ctx-d DataAccess on load)");
      wire(world, link, "agent-a", "agent-b", "[NET] sent WireNodes");
      return true;
    case 1:
      if (!has_wire_between(world, "agent-a", "agent-b", K::Comms)) return false;
      say("[NET] WIREKIND COMMS OK (agent<->agent => Comms)");
      send_cmd(world, link, c::Prompt{"Alpha", "agent-b", "comms-probe"});
      say("[NET] sent Prompt Alpha -> agent-b (via Comms wire)");
      return true;
    case 2: {
      bool proved = false;
      for (const auto& d : take_deliveries(world, link)) proved = proved || comms_probe_delivered(d);
      if (!proved) return false;
      say("[NET] WIREKIND COMMS-ROUTE OK (prompt delivered)");
      send_cmd(world, link, c::UnwireNodes{"agent-a", "agent-b"});
      say("[NET] sent UnwireNodes agent-a agent-b");
      return true;
    }
    case 3:
      if (any_wire_between(world, "agent-a", "agent-b")) return false;
      wire(world, link, "agent-a", "ctx-c", "[NET] unwire OK; sent WireNodes");
      return true;
    case 4:
      if (!has_wire_between(world, "agent-a", "ctx-c", K::DataAccess)) return false;
      say("[NET] WIREKIND DATAACCESS OK (agent<->context => DataAccess)");
      wire(world, link, "ctx-c", "agent-b", "[NET] sent WireNodes");
      return true;
    case 5:
      if (!has_wire_between(world, "ctx-c", "agent-b", K::DataAccess)) return false;
      send_cmd(world, link, c::Prompt{"Alpha", "agent-b", "leak-probe"});
      say("[NET] sent Prompt Alpha -> agent-b (DataAccess path only \u2014 must be REJECTED)");
      rt.deadline = rt.frames + kLeakWatchFrames;
      return true;
    case 6:
      for (const auto& d : take_deliveries(world, link)) {
        if (d.content.find("leak-probe") == std::string::npos) continue;
        fail(world, fmt::format("[NET] WIREKIND FAIL: DataAccess wires leaked into comms: {}", debug_delivery(d)));
        return false;
      }
      if (rt.frames < rt.deadline) return false;
      say("[NET] WIREKIND NOLEAK OK (DataAccess wires grant no prompt path)");
      wire(world, link, "ctx-c", "ctx-d", "[NET] sent WireNodes");
      return true;
    case 7:
      if (!has_wire_between(world, "ctx-c", "ctx-d", K::Relation)) return false;
      say("[NET] WIREKIND RELATION OK (context<->context => Relation)");
      send_cmd(world, link, c::UpdateDoc{"ctx-c", "wired knowledge"});
      say("[NET] sent UpdateDoc ctx-c (provenance leg)");
      return true;
    case 8: {
      const auto* doc = component_of<pc::DocText>(world, "ctx-c");
      if (doc == nullptr || doc->value != "wired knowledge") return false;
      say("[NET] WIREKIND-ROUNDTRIP OK");
      succeed(world);
      return false;
    }
  }
  return false;
}

void headless_wirekind_roundtrip(ecs::World& world) {
  const auto link = command_link(world);
  auto* rt = world.get_resource<WireKindRoundtrip>();
  if (!link || rt == nullptr || !world.has<replication::MessageInbox>(*link)) return;
  rt->frames += 1;
  if (wirekind_step(world, *link, *rt)) rt->phase += 1;
}

// ---- --headless-wirekind-unwire ----

struct WireKindUnwire {
  bool sent = false;
};

void headless_wirekind_unwire_exercise(ecs::World& world) {
  const auto link = command_link(world);
  auto* rt = world.get_resource<WireKindUnwire>();
  if (!link || rt == nullptr) return;
  if (!rt->sent) {
    if (!has_wire_between(world, "ctx-c", "ctx-d", K::Relation)) return;
    send_cmd(world, *link, c::UnwireNodes{"ctx-c", "ctx-d"});
    say("[NET] sent UnwireNodes ctx-c ctx-d");
    rt->sent = true;
    return;
  }
  if (any_wire_between(world, "ctx-c", "ctx-d")) return;
  say("[NET] WIREKIND UNWIRE OK");
  succeed(world);
}

// ---- --headless-wirekind-verify ----

void headless_wirekind_verify_exercise(ecs::World& world) {
  if (!has_wire_between(world, "agent-a", "ctx-c", K::DataAccess) ||
      !has_wire_between(world, "ctx-c", "agent-b", K::DataAccess) ||
      !has_wire_between(world, "ctx-c", "ctx-d", K::Relation) ||
      !has_wire_between(world, "agent-b", "ctx-d", K::DataAccess))
    return;
  say("[NET] WIREKIND VERIFY OK (4 wires, kinds survive restart)");
  succeed(world);
}

}  // namespace

std::optional<uint64_t> parse_kg3_count(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char ch : digits)
    if (ch < '0' || ch > '9') return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

bool tray_rejection_logged(const std::deque<common::ClientLogEntry>& lines) {
  for (const auto& entry : lines) {
    const std::string& l = entry.line;
    if (l.find("REJECT") != std::string::npos && l.find("PlaceMaterialized") != std::string::npos &&
        l.find("not awaiting placement") != std::string::npos)
      return true;
  }
  return false;
}

std::string optional_count(const std::optional<uint64_t>& count) {
  return count ? fmt::format("Some({})", *count) : std::string("None");
}

bool comms_probe_delivered(const net::PromptDelivery& d) {
  if (d.to_agent_id != "agent-b") return false;
  const auto parsed = core::parse_agent_prompt(d.content);
  return parsed && parsed->from == "Alpha" && parsed->body == "comms-probe";
}

void install_kg3_wire(ecs::App& app) {
  app.add_system(ecs::Update, "headless_kg3_wire_exercise", headless_kg3_wire_exercise);
}

void install_kg3_tray(ecs::App& app) {
  app.init_resource<Kg3TrayRoundtrip>();
  app.add_system(ecs::Update, "headless_kg3_tray_roundtrip", headless_kg3_tray_roundtrip);
}

void install_kg3_verify(ecs::App& app) {
  app.add_system(ecs::Update, "headless_kg3_verify_exercise", headless_kg3_verify_exercise);
}

void install_wire_embed(ecs::App& app) {
  app.init_resource<WireEmbed>();
  app.add_system(ecs::Update, "headless_wire_embed_exercise", headless_wire_embed_exercise);
}

void install_wirekind(ecs::App& app) {
  app.init_resource<WireKindRoundtrip>();
  // Ahead of the host's delivery, which takes every PromptDelivery it sees.
  app.add_systems(
      ecs::Update,
      ecs::make_system("headless_wirekind_roundtrip", headless_wirekind_roundtrip).before("deliver_prompts"));
}

void install_wirekind_unwire(ecs::App& app) {
  app.init_resource<WireKindUnwire>();
  app.add_system(ecs::Update, "headless_wirekind_unwire_exercise", headless_wirekind_unwire_exercise);
}

void install_wirekind_verify(ecs::App& app) {
  app.add_system(ecs::Update, "headless_wirekind_verify_exercise", headless_wirekind_verify_exercise);
}

}  // namespace vumo::gui::selfcheck
