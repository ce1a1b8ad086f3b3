// Board scripts and their wires: an agent hosted here invokes every script
// node and finds the wired one's result and the other's denial in its
// terminal (invoke); the client runs two script nodes itself and the second
// is refused for want of a wire (script). Which node is wired is the board's
// affair: the drivers go by the sort order and the engine's replies.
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

// Both modes' own bound: 30 s at 64 frames a second.
constexpr uint32_t kScriptFrames = 1920;
constexpr uint32_t kSettleFrames = 20;

bool is_script(const pc::NodeKindTag& kind) { return kind.value == pc::ProtocolNodeKind::Script; }

// The script nodes as (id, name), sorted by id and then name.
std::vector<std::pair<std::string, std::string>> scripts_of(ecs::World& world) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto [e, id, name, kind] : world.view<const pc::NodeId, const pc::NodeName, const pc::NodeKindTag>())
    if (is_script(kind)) out.emplace_back(id.value, name.value);
  std::sort(out.begin(), out.end());
  return out;
}

// ---- --headless-invoke ----

struct InvokeRoundtrip {
  enum class State : uint8_t { PickAgent, AwaitSession, Settle, AwaitTerminal };
  State state = State::PickAgent;
  uint32_t frames = 0;
  std::string agent, agent_name;
  uint32_t countdown = 0;
};

std::optional<std::pair<std::string, std::string>> invoking_agent(ecs::World& world) {
  std::optional<std::pair<std::string, std::string>> best;
  for (auto [e, id, name, status] : world.view<const pc::NodeId, const pc::NodeName, const pc::AgentStatus>())
    if (!best || id.value < best->first) best.emplace(id.value, name.value);
  return best;
}

void headless_invoke_roundtrip(ecs::World& world) {
  auto frame = counted_frame<InvokeRoundtrip>(world, kScriptFrames, "[NET] INVOKE-ROUNDTRIP FAIL: timeout");
  if (!frame) return;
  InvokeRoundtrip* rt = &frame->probe;
  const auto link = std::optional(frame->link);
  const auto scripts = scripts_of(world);
  const auto* sessions = world.get_resource<hosting::Sessions>();
  using S = InvokeRoundtrip::State;
  switch (rt->state) {
    case S::PickAgent: {
      const auto agent = invoking_agent(world);
      if (!agent || scripts.size() < 2) return;
      send_cmd(world, *link, c::StartAgent{agent->first});
      say(fmt::format("[NET] sent StartAgent {}", agent->first));
      rt->agent = agent->first;
      rt->agent_name = agent->second;
      rt->state = S::AwaitSession;
      return;
    }
    case S::AwaitSession:
      if (!session_ready(sessions, rt->agent)) return;
      for (const auto& [id, name] : scripts) {
        // A name borne twice: the first node of the sorted list gets both.
        const auto first =
            std::find_if(scripts.begin(), scripts.end(), [&](const auto& s) { return s.second == name; });
        send_cmd(world, *link, c::UpdateDoc{first->first, "\"invoked-\" + input"});
      }
      say(fmt::format("[NET] INVOKE-READY {} \u2014 sources set on {} scripts", rt->agent_name, scripts.size()));
      rt->countdown = kSettleFrames;
      rt->state = S::Settle;
      return;
    case S::Settle:
      if (rt->countdown > 0) {
        --rt->countdown;
        return;
      }
      for (const auto& [id, name] : scripts) {
        send_cmd(world, *link, c::InvokeScript{rt->agent_name, name, "probe"});
        say(fmt::format("[NET] sent InvokeScript {} -> {}", rt->agent_name, name));
      }
      rt->state = S::AwaitTerminal;
      return;
    case S::AwaitTerminal: {
      const std::string text = hosted_text(sessions, rt->agent).value_or("");
      if (text.find("invoked-probe") == std::string::npos || text.find("DENIED") == std::string::npos) return;
      say("[NET] INVOKE-ROUNDTRIP OK (wired result delivered to agent terminal)");
      say("[NET] INVOKE-DENY OK (unwired denial delivered to agent terminal)");
      succeed(world);
      return;
    }
  }
}

// ---- --headless-script ----

constexpr std::string_view kWiredSource = R"(write("scriptds/out", input + "-processed"); log("wired ran"); "done")";
constexpr std::string_view kUnwiredSource = R"(write("scriptds/out", "nope"); "should-not-reach")";

struct ScriptRoundtrip {
  enum class State : uint8_t { PickScripts, AwaitWiredResult, AwaitDenial };
  State state = State::PickScripts;
  uint32_t frames = 0;
  std::string wired, unwired;
  uint64_t baseline = 0;
};

void headless_script_roundtrip(ecs::World& world) {
  auto frame = counted_frame<ScriptRoundtrip>(world, kScriptFrames, "[NET] SCRIPT-ROUNDTRIP FAIL: timeout");
  if (!frame) return;
  ScriptRoundtrip* rt = &frame->probe;
  const auto link = std::optional(frame->link);
  using S = ScriptRoundtrip::State;
  switch (rt->state) {
    case S::PickScripts: {
      std::vector<std::string> ids;
      for (auto [e, id, kind] : world.view<const pc::NodeId, const pc::NodeKindTag>())
        if (is_script(kind)) ids.push_back(id.value);
      std::sort(ids.begin(), ids.end());
      if (ids.size() < 2) return;
      rt->wired = ids[0];
      rt->unwired = ids[1];
      send_cmd(world, *link, c::UpdateDoc{rt->wired, std::string(kWiredSource)});
      send_cmd(world, *link, c::RunScript{rt->wired, "hello"});
      say(fmt::format("[NET] sent UpdateDoc+RunScript to WIRED {}", rt->wired));
      rt->state = S::AwaitWiredResult;
      return;
    }
    case S::AwaitWiredResult: {
      const auto result = find_script_result(world, rt->wired);
      if (!result || result->seq == 0) return;
      if (!result->ok) {
        fail(world, fmt::format("[NET] SCRIPT-ROUNDTRIP FAIL: wired script errored: {}", result->output));
        return;
      }
      say(fmt::format("[NET] SCRIPT-ROUNDTRIP OK output={} fuel={}", result->output, result->fuel_used));
      const auto before = find_script_result(world, rt->unwired);
      rt->baseline = before ? before->seq : 0;
      send_cmd(world, *link, c::UpdateDoc{rt->unwired, std::string(kUnwiredSource)});
      send_cmd(world, *link, c::RunScript{rt->unwired, ""});
      say(fmt::format("[NET] sent UpdateDoc+RunScript to UNWIRED {} (expect DENY)", rt->unwired));
      rt->state = S::AwaitDenial;
      return;
    }
    case S::AwaitDenial: {
      const auto result = find_script_result(world, rt->unwired);
      if (!result || result->seq <= rt->baseline) return;
      if (!result->ok && denial_names_a_wire(result->output)) {
        say(fmt::format("[NET] SCRIPT-DENY OK ({})", result->output));
        succeed(world);
        return;
      }
      fail(world, fmt::format("[NET] SCRIPT-DENY FAIL: expected wire-denial, got ok={} output={}", result->ok,
                              result->output));
      return;
    }
  }
}

}  // namespace

std::optional<pc::ScriptResult> find_script_result(ecs::World& world, std::string_view id) {
  const auto* r = component_of<pc::ScriptResult>(world, id);
  if (r == nullptr) return std::nullopt;
  return *r;
}

bool denial_names_a_wire(std::string_view output) {
  std::string lower(output);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return lower.find("wire") != std::string::npos;
}

void install_invoke(ecs::App& app) {
  app.init_resource<InvokeRoundtrip>();
  app.add_system(ecs::Update, "headless_invoke_roundtrip", headless_invoke_roundtrip);
}

void install_script(ecs::App& app) {
  app.init_resource<ScriptRoundtrip>();
  app.add_system(ecs::Update, "headless_script_roundtrip", headless_script_roundtrip);
}

}  // namespace vumo::gui::selfcheck
