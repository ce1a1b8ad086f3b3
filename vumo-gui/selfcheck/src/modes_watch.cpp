// Three modes that watch what the engine sends on its own: a trigger's
// payload in a hosted agent's terminal, the activity pulse of a prompt
// between two agents, and the terminal of an agent another client hosts.
// Each keeps its own frame limit.
#include <algorithm>

#include <fmt/format.h>

#include "board_view.hpp"
#include "driver_steps.hpp"
#include "hosted_view.hpp"
#include "vumo/gui/canvas/state.hpp"
#include "vumo/gui/selfcheck/agent_probes.hpp"
#include "vumo/gui/selfcheck/frame.hpp"
#include "vumo/gui/selfcheck/modes.hpp"
#include "vumo/gui/terminals/spectate.hpp"
#include "vumo/net/messages.hpp"

namespace vumo::gui::selfcheck {
namespace {

namespace c = net::cmd;

// ---- --headless-trigger ----

struct TriggerRoundtrip {
  enum class State : uint8_t { PickAgent, AwaitSession, Watch };
  std::string probe;
  State state = State::PickAgent;
  std::string agent;
  ProbeWatch watch;
  uint32_t frames = 0;
  uint32_t limit = kTriggerDefaultLimit;
};

void headless_trigger_roundtrip(ecs::World& world) {
  const auto* limit = world.get_resource<TriggerRoundtrip>();
  if (limit == nullptr) return;
  auto frame = counted_frame<TriggerRoundtrip>(world, limit->limit, "[NET] TRIGGER-ROUNDTRIP FAIL: timeout");
  if (!frame) return;
  TriggerRoundtrip* rt = &frame->probe;
  const ecs::Entity link = frame->link;
  const auto* sessions = world.get_resource<hosting::Sessions>();
  using S = TriggerRoundtrip::State;
  switch (rt->state) {
    case S::PickAgent:
      if (auto id = start_smallest_agent(world, link)) {
        rt->agent = std::move(*id);
        rt->state = S::AwaitSession;
      }
      return;
    case S::AwaitSession:
      if (!session_ready(sessions, rt->agent)) return;
      say(fmt::format("[NET] TRIGGER-READY {}", rt->agent));
      rt->watch = ProbeWatch{};
      rt->state = S::Watch;
      return;
    case S::Watch:
      watch_probe(world, rt->watch, rt->agent, rt->probe, rt->frames, "TRIGGER");
      return;
  }
}

// ---- --headless-activity ----

constexpr uint32_t kActivityFrames = 960;  // 15 s

struct ActivityRoundtrip {
  std::optional<std::pair<std::string, std::string>> awaited;  // (target id, sender id)
  uint32_t frames = 0;
};

void headless_activity_roundtrip(ecs::World& world) {
  auto frame = counted_frame<ActivityRoundtrip>(world, kActivityFrames,
                                                "[NET] ACTIVITY-FEED FAIL: timeout (no ActivityPulse received)");
  if (!frame) return;
  ActivityRoundtrip* rt = &frame->probe;
  const ecs::Entity link = frame->link;
  if (!rt->awaited) {
    std::vector<std::pair<std::string, std::string>> agents;
    for (auto [e, id, name, status] : world.view<const pc::NodeId, const pc::NodeName, const pc::AgentStatus>())
      agents.emplace_back(id.value, name.value);
    std::sort(agents.begin(), agents.end());
    if (agents.size() < 2) return;
    send_cmd(world, link, c::Prompt{agents[1].second, agents[0].first, "activity-probe"});
    say(fmt::format("[NET] sent Prompt {} -> {} (await ActivityPulse)", agents[1].second, agents[0].first));
    rt->awaited.emplace(agents[0].first, agents[1].first);
    return;
  }
  const auto* traces = world.get_resource<canvas::WireTraces>();
  if (traces == nullptr) return;
  const auto& [to, from] = *rt->awaited;
  const bool pulsed = std::any_of(traces->entries.begin(), traces->entries.end(), [&](const canvas::WireTrace& t) {
    return t.kind == static_cast<uint8_t>(net::PulseKind::Prompt) && t.from_id == from && t.to_id == to;
  });
  if (!pulsed) return;
  say(fmt::format("[NET] ActivityPulse received (Prompt {} -> {})", from, to));
  say("[NET] ACTIVITY-FEED OK");
  succeed(world);
}

// ---- --headless-spectate ----

constexpr uint32_t kSpectateFrames = 1280;  // 20 s

struct SpectateExercise {
  uint32_t frames = 0;
};

void headless_spectate_roundtrip(ecs::World& world) {
  auto* ex = world.get_resource<SpectateExercise>();
  if (ex == nullptr) return;
  ex->frames += 1;
  const auto probe = env_setting("VUMO_SPECTATE_PROBE");
  if (const auto* views = world.get_resource<terminals::SpectateViews>()) {
    for (const auto& [agent, view] : views->views) {
      if (probe && view.screen.terminal_text_snapshot().find(*probe) == std::string::npos) continue;
      say(fmt::format("[NET] SPECTATE OK agent={} host={} rows={} cols={}", agent, view.host, view.screen.row_count,
                      view.screen.col_count));
      succeed(world);
      return;
    }
  }
  if (ex->frames >= kSpectateFrames) fail(world, "[NET] SPECTATE FAIL: timeout (no relayed PTY stream matched)");
}

}  // namespace

void install_trigger(ecs::App& app) {
  TriggerRoundtrip rt;
  rt.probe = env_setting("VUMO_PROBE").value_or("tick-payload");
  rt.limit = trigger_frame_limit(env_setting("VUMO_TRIGGER_TIMEOUT_SECS"));
  app.insert_resource(std::move(rt));
  app.add_system(ecs::Update, "headless_trigger_roundtrip", headless_trigger_roundtrip);
}

void install_activity(ecs::App& app) {
  app.init_resource<ActivityRoundtrip>();
  app.add_system(ecs::Update, "headless_activity_roundtrip", headless_activity_roundtrip);
}

void install_spectate(ecs::App& app) {
  app.init_resource<SpectateExercise>();
  app.add_system(ecs::Update, "headless_spectate_roundtrip", headless_spectate_roundtrip);
}

}  // namespace vumo::gui::selfcheck
