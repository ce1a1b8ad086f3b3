#pragma once
// Steps several drivers take alike: counting a frame against the mode's own
// limit, and starting the agent with the smallest id.

#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "board_view.hpp"
#include "hosted_view.hpp"
#include "vumo/gui/selfcheck/frame.hpp"

namespace vumo::gui::selfcheck {

template <class Probe>
struct CountedFrame {
  Probe& probe;
  ecs::Entity link;
};

// The frame of a driver that bounds its run itself: skipped (none) without
// its probe resource or a single engine link; else its `frames` counted, and
// at `limit` the run fails with `fail_line` (none as well).
template <class Probe>
std::optional<CountedFrame<Probe>> counted_frame(ecs::World& world, uint32_t limit, std::string_view fail_line) {
  auto* probe = world.get_resource<Probe>();
  const auto link = command_link(world);
  if (probe == nullptr || !link) return std::nullopt;
  probe->frames += 1;
  if (probe->frames >= limit) {
    fail(world, fail_line);
    return std::nullopt;
  }
  return CountedFrame<Probe>{*probe, *link};
}

// Sends StartAgent for the agent with the smallest id and says so; none
// while the board has no agent.
inline std::optional<std::string> start_smallest_agent(ecs::World& world, ecs::Entity link) {
  auto id = smallest_id<pc::AgentStatus>(world);
  if (!id) return std::nullopt;
  send_cmd(world, link, net::cmd::StartAgent{*id});
  say(fmt::format("[NET] sent StartAgent {}", *id));
  return id;
}

// The watch of a probe text in a hosted agent's terminal (trigger and fire
// modes): once it is seen, the run goes on 191 frames (three seconds) for the
// engine's side to settle, then passes with "[NET] {MODE}-ROUNDTRIP OK".
struct ProbeWatch {
  bool seen = false;
  uint32_t seen_frame = 0;
};
inline constexpr uint32_t kProbeSettleFrames = 191;

inline void watch_probe(ecs::World& world, ProbeWatch& watch, std::string_view agent, std::string_view probe,
                        uint32_t frames, std::string_view mode) {
  if (!watch.seen) {
    if (!hosted_text_holds(world.get_resource<hosting::Sessions>(), agent, probe)) return;
    say(fmt::format("[NET] {}-PROBE SEEN ({})", mode, probe));
    watch = ProbeWatch{true, frames};
    return;
  }
  if (frames - watch.seen_frame <= kProbeSettleFrames) return;
  say(fmt::format("[NET] {}-ROUNDTRIP OK", mode));
  succeed(world);
}

}  // namespace vumo::gui::selfcheck
