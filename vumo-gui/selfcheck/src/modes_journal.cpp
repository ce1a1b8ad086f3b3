// The undo roundtrip (clients A and B) and the event-chain drive with its
// verify run.
#include <fmt/format.h>

#include "board_view.hpp"
#include "vumo/gui/common/client_log.hpp"
#include "vumo/gui/common/theme.hpp"
#include "vumo/gui/selfcheck/frame.hpp"
#include "vumo/gui/selfcheck/modes.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/replication/messages.hpp"

namespace vumo::gui::selfcheck {
namespace {

namespace c = net::cmd;

// Whether some message M that a link received this frame satisfies `pred`;
// the messages stay in the inbox.
template <class M, class Pred>
bool any_message(ecs::World& world, Pred pred) {
  for (auto [e, inbox] : world.view<const replication::MessageInbox>()) {
    auto it = inbox.messages.find(typeid(M));
    if (it == inbox.messages.end()) continue;
    for (const auto& any : it->second) {
      if (const auto* m = std::any_cast<M>(&any); m != nullptr && pred(*m)) return true;
    }
  }
  return false;
}

// A node with a name at (x, y), as both undo clients read it.
bool named_at(ecs::World& world, std::string_view id, int32_t x, int32_t y) {
  for (auto [e, nid, name, pos] : world.view<const pc::NodeId, const pc::NodeName, const pc::GridPos>()) {
    if (nid.value == id && pos.x == x && pos.y == y) return true;
  }
  return false;
}

bool named_present(ecs::World& world, std::string_view id) {
  for (auto [e, nid, name, pos] : world.view<const pc::NodeId, const pc::NodeName, const pc::GridPos>()) {
    if (nid.value == id) return true;
  }
  return false;
}

bool named(ecs::World& world, std::string_view id, std::string_view want) {
  for (auto [e, nid, name] : world.view<const pc::NodeId, const pc::NodeName>()) {
    if (nid.value == id && name.value == want) return true;
  }
  return false;
}

// ---- --headless-undo-b ----

struct UndoBSent {
  bool sent = false;
};

void headless_undo_b_exercise(ecs::World& world) {
  const auto link = command_link(world);
  auto* b = world.get_resource<UndoBSent>();
  if (!link || b == nullptr) return;
  if (!b->sent) {
    if (!named_at(world, "agent-b", 10, 3)) return;
    send_cmd(world, *link, c::MoveNode{"agent-b", 12, 8});
    say("[NET] B: sent MoveNode agent-b -> (12, 8)");
    b->sent = true;
    return;
  }
  if (!named_at(world, "agent-b", 12, 8)) return;
  say("[NET] UNDO-B MOVE OK");
  succeed(world);
}

// ---- --headless-undo ----

struct UndoRoundtrip {
  uint8_t step = 0;
};

constexpr uint8_t kUndoDone = 12;

bool trigger_present(ecs::World& world) {
  for (auto [e, nid, cfg, enabled] :
       world.view<const pc::NodeId, const pc::TriggerConfig, const pc::TriggerEnabled>()) {
    if (nid.value == "trig-1") return true;
  }
  return false;
}

bool trigger_restored(ecs::World& world) {
  const pc::TriggerConfig want = pc::trigger::Timer{600000, "tick"};
  for (auto [e, nid, cfg, enabled] :
       world.view<const pc::NodeId, const pc::TriggerConfig, const pc::TriggerEnabled>()) {
    if (nid.value == "trig-1" && enabled.value && cfg == want) return true;
  }
  return false;
}

bool is_refusal(std::string_view line) {
  return line.find("REJECT Undo") != std::string_view::npos && line.find("nothing to undo") != std::string_view::npos;
}

// The engine's refusal, in the client log or among this frame's log lines
// (read in place, before the client log takes them in).
bool refusal_logged(ecs::World& world) {
  if (const auto* log = world.get_resource<common::ClientLog>()) {
    for (const auto& entry : log->entries)
      if (is_refusal(entry.line)) return true;
  }
  return any_message<net::LogLine>(world, [](const net::LogLine& l) { return is_refusal(l.value); });
}

// One step of client A: whether it holds, and what it does then (prints
// around its command, as the lines name commands already sent).
bool undo_step(ecs::World& world, ecs::Entity link, UndoRoundtrip& rt) {
  const bool wired = wire_between(world, "agent-a", "agent-b");
  switch (rt.step) {
    case 0:
      if (!named_at(world, "agent-a", 2, 3) || !named_at(world, "agent-b", 12, 8) || !wired) return false;
      if (!trigger_present(world)) return false;
      say("[NET] canvas replicated (a, b@(12, 8), trigger, wire)");
      send_cmd(world, link, c::MoveNode{"agent-a", 5, 6});
      say("[NET] sent MoveNode agent-a -> (5, 6)");
      return true;
    case 1:
      if (!named_at(world, "agent-a", 5, 6)) return false;
      send_cmd(world, link, c::Undo{});
      say("[NET] move OK; sent Undo");
      return true;
    case 2:
      if (!named_at(world, "agent-a", 2, 3)) return false;
      if (!named_at(world, "agent-b", 12, 8)) {
        fail(world, "[NET] UNDO-ROUNDTRIP FAIL: A's undo moved B's node");
        rt.step = kUndoDone;
        return false;
      }
      say("[NET] undo(move) OK \u2014 pos restored, B's move untouched");
      send_cmd(world, link, c::UpdateAgent{"agent-a", std::string("ALPHA-2"), std::nullopt, std::nullopt});
      say("[NET] sent UpdateAgent rename -> ALPHA-2");
      return true;
    case 3:
      if (!named(world, "agent-a", "ALPHA-2")) return false;
      send_cmd(world, link, c::Undo{});
      say("[NET] rename OK; sent Undo");
      return true;
    case 4:
      if (!named(world, "agent-a", "Alpha")) return false;
      say("[NET] undo(rename) OK \u2014 name restored");
      send_cmd(world, link, c::DeleteNode{"trig-1"});
      say("[NET] sent DeleteNode trig-1");
      return true;
    case 5:
      if (named_present(world, "trig-1") || !snapshot_trash_has("trig-1")) return false;
      say("[NET] delete OK; persisted trash entry present (trig-1)");
      send_cmd(world, link, c::Undo{});
      say("[NET] sent Undo (restore trig-1)");
      return true;
    case 6:
      if (!trigger_restored(world)) return false;
      say("[NET] undo(delete trigger) OK \u2014 TriggerConfig intact");
      send_cmd(world, link, c::DeleteNode{"agent-b"});
      say("[NET] sent DeleteNode agent-b (wired)");
      return true;
    case 7:
      if (named_present(world, "agent-b") || wired || !snapshot_trash_has("agent-b")) return false;
      say("[NET] delete OK (node + wire gone); persisted trash entry present (agent-b)");
      send_cmd(world, link, c::Undo{});
      say("[NET] sent Undo (restore agent-b)");
      return true;
    case 8:
      if (!named_at(world, "agent-b", 12, 8) || !wired) return false;
      say("[NET] undo(delete wired) OK \u2014 node back at B's cell (12, 8) + wire back");
      say("[NET] isolation OK (A's undos never reverted B's move)");
      send_cmd(world, link, c::Undo{});
      say("[NET] sent Undo (journal empty \u2014 expect REJECT)");
      return true;
    case 9:
      if (!refusal_logged(world)) return false;
      say("[NET] empty-journal REJECT received; client alive");
      send_cmd(world, link, c::Redo{});
      say("[NET] sent Redo (expect agent-b delete to re-apply)");
      return true;
    case 10:
      if (named_present(world, "agent-b") || wired) return false;
      say("[NET] redo OK \u2014 delete re-applied (node + wire gone)");
      send_cmd(world, link, c::Undo{});
      say("[NET] sent final Undo (restore agent-b)");
      return true;
    case 11:
      if (!named_at(world, "agent-b", 12, 8) || !wired) return false;
      say("[NET] UNDO-ROUNDTRIP OK");
      succeed(world);
      return true;
    default:
      return false;
  }
}

void headless_undo_roundtrip(ecs::World& world) {
  const auto link = command_link(world);
  auto* rt = world.get_resource<UndoRoundtrip>();
  if (!link || rt == nullptr || rt->step >= kUndoDone) return;
  if (undo_step(world, *link, *rt)) ++rt->step;
}

// ---- --headless-chain ----

struct ChainRoundtrip {
  uint8_t step = 0;
};

// Whether the delivery for "agent-a" arrived this frame. Read in place: the
// inbox holds only this frame's messages, and agent hosting takes them after
// this driver (deliver_prompts).
bool delivery_to_a(ecs::World& world) {
  return any_message<net::PromptDelivery>(world,
                                          [](const net::PromptDelivery& d) { return d.to_agent_id == "agent-a"; });
}

bool chain_step(ecs::World& world, ecs::Entity link, ChainRoundtrip& rt) {
  switch (rt.step) {
    case 0:
      if (!stands_at(world, "agent-a", 2, 3) || !stands_at(world, "agent-b", 10, 3)) return false;
      say("[NET] canvas replicated (a, b)");
      send_cmd(world, link, c::PlaceNode{"chain-c", "CHARLIE-0", 5, 5, 2, 2, theme::rgb(theme::kOkBright)});
      say("[NET] sent PlaceNode chain-c");
      return true;
    case 1:
      if (!stands_at(world, "chain-c", 5, 5)) return false;
      send_cmd(world, link, c::MoveNode{"chain-c", 6, 7});
      say("[NET] place OK; sent MoveNode -> (6, 7)");
      return true;
    case 2:
      if (!stands_at(world, "chain-c", 6, 7)) return false;
      send_cmd(world, link, c::UpdateAgent{"chain-c", std::string("CHARLIE"), std::nullopt, std::nullopt});
      say("[NET] move OK; sent UpdateAgent rename -> CHARLIE");
      return true;
    case 3:
      if (!named(world, "chain-c", "CHARLIE")) return false;
      send_cmd(world, link, c::WireNodes{"agent-a", "chain-c"});
      say("[NET] rename OK; sent WireNodes agent-a -> chain-c");
      return true;
    case 4:
      if (!wire_between(world, "agent-a", "chain-c")) return false;
      send_cmd(world, link, c::DeleteNode{"agent-b"});
      say("[NET] wire OK; sent DeleteNode agent-b");
      return true;
    case 5:
      if (has_node(world, "agent-b")) return false;
      send_cmd(world, link, c::Prompt{"loader", "agent-a", "chain-test"});
      say("[NET] delete OK; sent Prompt loader -> agent-a");
      return true;
    case 6:
      if (!delivery_to_a(world)) return false;
      send_cmd(world, link, c::Undo{});
      say("[NET] prompt delivered; sent Undo (restore agent-b)");
      return true;
    case 7:
      if (!chain_end_state(world)) return false;
      say("[NET] CHAIN-DRIVE OK");
      succeed(world);
      return true;
    default:
      return false;
  }
}

void headless_chain_roundtrip(ecs::World& world) {
  const auto link = command_link(world);
  auto* rt = world.get_resource<ChainRoundtrip>();
  if (!link || rt == nullptr || rt->step > 7) return;
  if (chain_step(world, *link, *rt)) ++rt->step;
}

void headless_chain_verify_runner(ecs::World& world) {
  if (!chain_end_state(world)) return;
  say("[NET] CHAIN-VERIFY OK");
  succeed(world);
}

}  // namespace

bool chain_end_state(ecs::World& world) {
  bool charlie = false;
  for (auto [e, nid, name, pos] : world.view<const pc::NodeId, const pc::NodeName, const pc::GridPos>()) {
    if (nid.value == "chain-c" && name.value == "CHARLIE" && pos.x == 6 && pos.y == 7) charlie = true;
  }
  return charlie && stands_at(world, "agent-a", 2, 3) && stands_at(world, "agent-b", 10, 3) &&
         wire_between(world, "agent-a", "chain-c");
}

void install_undo(ecs::App& app) {
  app.init_resource<UndoRoundtrip>();
  app.add_system(ecs::Update, "headless_undo_roundtrip", headless_undo_roundtrip);
}

void install_undo_b(ecs::App& app) {
  app.init_resource<UndoBSent>();
  app.add_system(ecs::Update, "headless_undo_b_exercise", headless_undo_b_exercise);
}

void install_chain(ecs::App& app) {
  app.init_resource<ChainRoundtrip>();
  app.add_systems(ecs::Update,
                  ecs::make_system("headless_chain_roundtrip", headless_chain_roundtrip).before("deliver_prompts"));
}

void install_chain_verify(ecs::App& app) {
  app.add_system(ecs::Update, "headless_chain_verify_exercise", headless_chain_verify_runner);
}

}  // namespace vumo::gui::selfcheck
