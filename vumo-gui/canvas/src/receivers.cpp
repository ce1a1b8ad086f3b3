#include "vumo/gui/canvas/receivers.hpp"

#include "vumo/protocol/components.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::gui::canvas {
namespace {

base::Log log_of(ecs::World& world) {
  const auto* l = world.get_resource<CanvasLog>();
  return l != nullptr ? l->log : base::Log();
}

// Every message of type M on every inbox, in inbox order.
template <class M>
std::vector<M> take_all(ecs::World& world) {
  std::vector<M> out;
  for (auto [e, inbox] : world.view<replication::MessageInbox>()) {
    auto got = inbox->template take<M>();
    out.insert(out.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
  }
  return out;
}

template <class M, class List>
void append_capped(ecs::World& world, List& list) {
  auto got = take_all<M>(world);
  list.insert(list.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
  if (list.size() > kFxCap) list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kFxCap));
}

}  // namespace

void receive_catalog(ecs::World& world) {
  auto got = take_all<net::CatalogMessage>(world);
  if (got.empty()) return;
  const auto log = log_of(world);
  auto& catalog = world.init_resource<Catalog>();
  for (auto& c : got) {
    log.info("[NET] catalog received: {} templates, {} blueprints", c.templates.size(), c.blueprints.size());
    catalog.catalog = std::move(c);
  }
}

void receive_activity(ecs::World& world) { receive_activity_at(world, Clock::now()); }

void receive_activity_at(ecs::World& world, Clock::time_point now) {
  auto& traces = world.init_resource<WireTraces>();
  std::erase_if(traces.entries, [&](const WireTrace& t) {
    const auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(now - t.received).count();
    return static_cast<float>(age) / 1e9f > kTraceLifeSeconds;
  });
  for (auto& p : take_all<net::ActivityPulse>(world))
    traces.entries.push_back(WireTrace{std::move(p.from_id), std::move(p.to_id), static_cast<uint8_t>(p.kind), now});
}

void receive_bug_hits(ecs::World& world) { append_capped<net::BugHit>(world, world.init_resource<BugFx>().hits); }

void receive_shots(ecs::World& world) { append_capped<net::ShotFired>(world, world.init_resource<ShotFx>().shots); }

void log_arrived_nodes(ecs::World& world) {
  const auto log = log_of(world);
  for (auto [e, name] :
       world.view<const protocol::NodeName>().with<replication::Replicated>().added<replication::Replicated>())
    log.info("[NET] node arrived: {}", name.value);
}

void log_remote_cursors(ecs::World& world) {
  const auto log = log_of(world);
  for (auto [e, meta, pos] : world.view<const protocol::CursorMeta, const protocol::CursorPos>()
                                 .with<replication::Replicated>()
                                 .changed<protocol::CursorMeta>())
    log.info("[NET] remote cursor: client_id={} label={}", meta.client_id, meta.label);
}

}  // namespace vumo::gui::canvas
