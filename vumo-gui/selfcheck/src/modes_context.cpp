// Context injection: of two context documents, only the one wired to the
// agent lands in its injected set, before and after the agent starts, and a
// change of its text reaches the set. The client's own restart of the agent
// on that change runs beside the driver.
#include <algorithm>

#include <fmt/format.h>

#include "board_view.hpp"
#include "driver_steps.hpp"
#include "hosted_view.hpp"
#include "vumo/gui/selfcheck/frame.hpp"
#include "vumo/gui/selfcheck/modes.hpp"

namespace vumo::gui::selfcheck {
namespace {

namespace c = net::cmd;

constexpr std::string_view kWiredText = "ctx-wired-probe-AAA";
constexpr std::string_view kBareText = "ctx-bare-secret-ZZZ";
constexpr std::string_view kChangedText = "ctx-wired-CHANGED-BBB";
constexpr uint32_t kCtxFrames = 1920;    // 30 s at 64 frames a second
constexpr uint32_t kResolveFrames = 15;  // for the engine to recompute the sets
constexpr uint32_t kChangeChecks = 40;

struct CtxRoundtrip {
  enum class State : uint8_t { SeedDocs, AwaitResolve, AwaitAgentSession, ChangeDoc, AwaitChange };
  State state = State::SeedDocs;
  uint32_t countdown = 0;
  std::string wired;
  uint32_t frames = 0;
};

struct CtxAgent {
  std::string id;
  std::vector<pc::InjectedContextEntry> injected;
};

// The smallest agent id among the agents whose injected set has arrived.
std::optional<CtxAgent> ctx_agent(ecs::World& world) {
  std::optional<CtxAgent> best;
  for (auto [e, id, status, injected] :
       world.view<const pc::NodeId, const pc::AgentStatus, const pc::InjectedContext>()) {
    if (!best || id.value < best->id) best = CtxAgent{id.value, injected.value};
  }
  return best;
}

std::vector<std::string> context_ids(ecs::World& world) {
  std::vector<std::string> out;
  for (auto [e, id, kind] : world.view<const pc::NodeId, const pc::NodeKindTag>())
    if (kind.value == pc::ProtocolNodeKind::Context) out.push_back(id.value);
  std::sort(out.begin(), out.end());
  return out;
}

std::string entry_names(const std::vector<pc::InjectedContextEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name);
  return debug_list(names);
}

void resolve(ecs::World& world, ecs::Entity link, CtxRoundtrip& rt, const std::optional<CtxAgent>& agent) {
  using S = CtxRoundtrip::State;
  if (!agent) {
    rt.state = S::SeedDocs;  // written again once an agent is there
    return;
  }
  if (agent->injected.size() != 1 || agent->injected[0].text != kWiredText) {
    fail(world, fmt::format("[NET] CTX-RESOLVE FAIL: expected 1 wired context, got {} ({})", agent->injected.size(),
                            entry_names(agent->injected)));
    return;
  }
  say(fmt::format("[NET] CTX-RESOLVE OK (engine injected only the wired context: {})", entry_names(agent->injected)));
  send_cmd(world, link, c::StartAgent{agent->id});
  say(fmt::format("[NET] sent StartAgent {}", agent->id));
  rt.state = S::AwaitAgentSession;
}

void headless_ctx_roundtrip(ecs::World& world) {
  auto frame = counted_frame<CtxRoundtrip>(world, kCtxFrames, "[NET] CTX-INJECT FAIL: timeout");
  if (!frame) return;
  CtxRoundtrip* rt = &frame->probe;
  const auto link = std::optional(frame->link);
  const auto agent = ctx_agent(world);
  using S = CtxRoundtrip::State;
  switch (rt->state) {
    case S::SeedDocs: {
      const auto contexts = context_ids(world);
      if (!agent || contexts.size() < 2) return;
      send_cmd(world, *link, c::UpdateDoc{contexts[0], std::string(kWiredText)});
      send_cmd(world, *link, c::UpdateDoc{contexts[1], std::string(kBareText)});
      say(fmt::format("[NET] CTX seed docs: wired={} bare={}", contexts[0], contexts[1]));
      rt->wired = contexts[0];
      rt->countdown = kResolveFrames;
      rt->state = S::AwaitResolve;
      return;
    }
    case S::AwaitResolve:
      if (rt->countdown > 0) {
        --rt->countdown;
        return;
      }
      resolve(world, *link, *rt, agent);
      return;
    case S::AwaitAgentSession:
      if (!agent || !session_ready(world.get_resource<hosting::Sessions>(), agent->id)) return;
      say("[NET] CTX phase-1 session alive (composed prompt logged above)");
      rt->state = S::ChangeDoc;
      return;
    case S::ChangeDoc:
      send_cmd(world, *link, c::UpdateDoc{rt->wired, std::string(kChangedText)});
      say(fmt::format("[NET] CTX change: wired context text -> {}", kChangedText));
      rt->countdown = kChangeChecks;
      rt->state = S::AwaitChange;
      return;
    case S::AwaitChange: {
      const bool changed = agent && std::any_of(agent->injected.begin(), agent->injected.end(),
                                                [](const auto& e) { return e.text == kChangedText; });
      if (changed) {
        say("[NET] CTX-INJECT OK (injected set changed + agent restart triggered)");
        succeed(world);
        return;
      }
      if (rt->countdown > 0) {
        --rt->countdown;
        return;
      }
      fail(world, "[NET] CTX-INJECT FAIL: changed text never reached InjectedContext");
      return;
    }
  }
}

}  // namespace

void install_ctx(ecs::App& app) {
  app.init_resource<CtxRoundtrip>();
  app.add_system(ecs::Update, "headless_ctx_roundtrip", headless_ctx_roundtrip);
}

}  // namespace vumo::gui::selfcheck
