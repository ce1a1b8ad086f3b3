// The trigger fire roundtrip: a fired trigger's payload reaches the terminal
// of an agent this client hosts, and a fire on a bogus node leaves the run
// intact. The mode keeps its own frame budget.
#include <fmt/format.h>

#include "board_view.hpp"
#include "driver_steps.hpp"
#include "hosted_view.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/hosting/sessions.hpp"
#include "vumo/gui/selfcheck/frame.hpp"
#include "vumo/gui/selfcheck/modes.hpp"

namespace vumo::gui::selfcheck {
namespace {

namespace c = net::cmd;

struct FireRoundtrip {
  enum class Step : uint8_t { PickAgent, AwaitSession, PickTrigger, AwaitProbe };
  std::string probe;
  uint32_t frames = 0;
  uint32_t frame_budget = kFireDefaultBudget;
  Step step = Step::PickAgent;
  std::string agent;
  ProbeWatch watch;
};

FireRoundtrip fire_from_env() {
  FireRoundtrip rt;
  rt.probe = common::env_text("VUMO_PROBE").value_or("tick-payload");
  rt.frame_budget = fire_frame_budget(common::env_text("VUMO_FIRE_TIMEOUT_SECS"), warn_stderr);
  return rt;
}

void headless_fire_roundtrip(ecs::World& world) {
  auto* rt = world.get_resource<FireRoundtrip>();
  if (rt == nullptr) return;
  rt->frames += 1;
  if (rt->frames >= rt->frame_budget) {
    fail(world, "[NET] FIRE-ROUNDTRIP FAIL: timeout");
    return;
  }
  const auto link = command_link(world);
  const auto* sessions = world.get_resource<hosting::Sessions>();
  using S = FireRoundtrip::Step;
  switch (rt->step) {
    case S::PickAgent:
      if (!link) return;
      if (auto id = start_smallest_agent(world, *link)) {
        rt->agent = std::move(*id);
        rt->step = S::AwaitSession;
      }
      return;
    case S::AwaitSession:
      if (!session_ready(sessions, rt->agent)) return;
      say(fmt::format("[NET] FIRE-READY {}", rt->agent));
      rt->step = S::PickTrigger;
      return;
    case S::PickTrigger: {
      if (!link) return;
      const auto trigger = smallest_id<pc::TriggerConfig>(world);
      if (!trigger) return;
      send_cmd(world, *link, c::FireTrigger{"bogus-node"});
      say("[NET] sent FireTrigger bogus-node (expect REJECT)");
      send_cmd(world, *link, c::FireTrigger{*trigger});
      say(fmt::format("[NET] sent FireTrigger {}", *trigger));
      rt->watch = ProbeWatch{};
      rt->step = S::AwaitProbe;
      return;
    }
    case S::AwaitProbe:
      watch_probe(world, rt->watch, rt->agent, rt->probe, rt->frames, "FIRE");
      return;
  }
}

}  // namespace

void install_fire(ecs::App& app) {
  app.insert_resource(fire_from_env());
  app.add_system(ecs::Update, "headless_fire_roundtrip", headless_fire_roundtrip);
}

}  // namespace vumo::gui::selfcheck
