// Prompt loaders: which agent each one faces, the closed gate that holds
// their payloads, and the short memory of wire pulses.

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "vumo/runtime/wires/wire_systems.hpp"

namespace vumo::runtime::wires {

namespace {

protocol::GridPos faced_cell(const protocol::GridPos& pos, protocol::Direction d) {
  switch (d) {
    case protocol::Direction::Up:
      return {pos.x, pos.y - 1};
    case protocol::Direction::Down:
      return {pos.x, pos.y + 1};
    case protocol::Direction::Left:
      return {pos.x - 1, pos.y};
    case protocol::Direction::Right:
      break;
  }
  return {pos.x + 1, pos.y};
}

bool covers(const protocol::GridPos& at, const protocol::GridSize* size, const protocol::GridPos& cell) {
  // Widened to 64 bits: a footprint at the edge of the 32-bit grid must not wrap.
  const int64_t w = size ? std::max(size->width, 1) : 2;
  const int64_t h = size ? std::max(size->height, 1) : 2;
  return cell.x >= at.x && cell.x < at.x + w && cell.y >= at.y && cell.y < at.y + h;
}

}  // namespace

void prompt_loader_resolve_system(ecs::World& w) {
  auto& queue = w.init_resource<EngineEventQueue>();
  // A loader's target follows from positions, sizes and which nodes are
  // agents or loaders alone: while none of them changed, every target stands.
  const auto* loaders = w.find_storage<PromptLoader>();
  if (!loaders || loaders->size() == 0) return;
  if (!w.touched_since_last_run<protocol::GridPos, protocol::GridSize, Agent, PromptLoader>()) return;
  struct AgentCell {
    ecs::Entity e;
    protocol::GridPos pos;
    const protocol::GridSize* size;
  };
  std::vector<AgentCell> agents;
  for (auto [e, pos] : w.view<const protocol::GridPos>().with<Agent>())
    agents.push_back({e, pos, w.get<protocol::GridSize>(e)});
  for (auto [e, pos, loader] : w.view<const protocol::GridPos, PromptLoader>()) {
    const auto cell = faced_cell(pos, loader.read().orientation);
    std::optional<ecs::Entity> found;
    for (const auto& a : agents) {
      if (covers(a.pos, a.size, cell)) {
        found = a.e;
        break;
      }
    }
    const auto& current = loader.read().target;
    if (found == current) continue;
    const std::string label = node_label(w, e);
    if (found && !current) {
      queue.push(fmt::format("PROMPT  {} attached to {}", label, node_label(w, *found)));
    } else if (found) {
      queue.push(fmt::format("PROMPT  {} re-attached to {}", label, node_label(w, *found)));
    } else {
      queue.push(fmt::format("PROMPT  {} detached", label));
    }
    loader->target = found;
  }
}

void prompt_loader_system(ecs::World& w) {
  if (!w.get_resource<InboundChannel>()) return;
  auto& queue = w.init_resource<EngineEventQueue>();
  auto& obs = w.init_resource<ObservabilityState>();
  for (auto [e, loader, buffer] : w.view<const PromptLoader, const Buffer>()) {
    (void)loader;
    if (buffer.queue.empty() || !obs.refused_loaders.insert(e).second) continue;
    queue.push(fmt::format(
        "PROMPT  {} REFUSED delivery: PromptLoader is retired (closed gate, not an error) — chain stalled BY "
        "DESIGN, payloads held not dropped; FIX: rewrite the chain with scripts/migrate-promptloaders",
        node_label(w, e)));
  }
}

void prune_pulses(WirePulses& pulses, int64_t now_ms) {
  constexpr int64_t kPulseMemoryMs = 350;
  std::erase_if(pulses.stamps, [now_ms](int64_t t) { return now_ms - t >= kPulseMemoryMs; });
}

void prune_wire_pulses_system(ecs::World& w) {
  const int64_t now = wall_now_ms();
  for (auto [e, pulses] : w.view<WirePulses>()) {
    (void)e;
    if (pulses.read().stamps.empty()) continue;
    prune_pulses(pulses.get(), now);
  }
}

}  // namespace vumo::runtime::wires
