// Prompt delivery seen from the receiving side: what the engine hands this
// client for an agent, unchanged from "loader", in its envelope from another
// agent, never from a sender that does not exist; a status report of this
// client refused; and prompts of many sizes back byte for byte. Neither mode
// starts an agent: they read the deliveries before the client's own prompt
// delivery takes them (see install_*).
#include <algorithm>

#include <fmt/format.h>

#include "board_view.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/core/prompt_envelope.hpp"
#include "vumo/gui/selfcheck/agent_probes.hpp"
#include "vumo/gui/selfcheck/frame.hpp"
#include "vumo/gui/selfcheck/modes.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/replication/messages.hpp"

namespace vumo::gui::selfcheck {
namespace {

namespace c = net::cmd;

std::vector<std::pair<std::string, std::string>> agents_by_id(ecs::World& world) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto [e, id, name, status] : world.view<const pc::NodeId, const pc::NodeName, const pc::AgentStatus>())
    out.emplace_back(id.value, name.value);
  std::sort(out.begin(), out.end());
  return out;
}

// ---- --headless-prompt ----

// Frames the engine gets to (not) deliver the refused prompt, and to (not)
// apply the refused status report.
constexpr uint32_t kRefusalWait = 64;

struct PromptRoundtrip {
  enum class State : uint8_t {
    PickAgents,
    AwaitLoaderDelivery,
    AwaitWiredDelivery,
    AwaitRejection,
    AwaitStatusRejection
  };
  State state = State::PickAgents;
  uint32_t frames = 0;
  std::string target, peer;
  uint32_t until = 0;
  // What arrived before the first prompt went: judged as its answer.
  std::vector<net::PromptDelivery> early;
};

void unexpected(ecs::World& world, const net::PromptDelivery& d) {
  fail(world, fmt::format("[NET] PROMPT-ROUNDTRIP FAIL: unexpected delivery {}", debug_delivery(d)));
}

void pick_agents(ecs::World& world, ecs::Entity link, PromptRoundtrip& rt) {
  const auto agents = agents_by_id(world);
  if (agents.size() < 2) return;
  say(fmt::format("[NET] agent config replicated ({} agents with AgentStatus)", agents.size()));
  rt.target = agents[0].first;
  rt.peer = agents[1].second;
  send_cmd(world, link, c::Prompt{"loader", rt.target, "hello-roundtrip"});
  say(fmt::format("[NET] sent Prompt loader -> {}", rt.target));
  rt.state = PromptRoundtrip::State::AwaitLoaderDelivery;
}

bool wired_delivery_passes(const net::PromptDelivery& d, std::string_view target) {
  if (d.to_agent_id != target) return false;
  const auto envelope = core::parse_agent_prompt(d.content);
  return envelope && envelope->body == "hello-wired" && envelope->from == d.from;
}

void headless_prompt_roundtrip(ecs::World& world) {
  auto* rt = world.get_resource<PromptRoundtrip>();
  const auto link = command_link(world);
  if (rt == nullptr || !link) return;
  rt->frames += 1;
  using S = PromptRoundtrip::State;
  switch (rt->state) {
    case S::PickAgents: {
      auto got = take_deliveries(world, *link);
      rt->early.insert(rt->early.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
      pick_agents(world, *link, *rt);
      return;
    }
    case S::AwaitLoaderDelivery: {
      auto got = std::move(rt->early);
      rt->early.clear();
      for (auto& d : take_deliveries(world, *link)) got.push_back(std::move(d));
      if (got.empty()) return;
      const auto& d = got.front();
      if (d.to_agent_id != rt->target || d.from != "loader" || d.content != "hello-roundtrip")
        return unexpected(world, d);
      say(fmt::format("[NET] PromptDelivery received (loader -> {})", rt->target));
      send_cmd(world, *link, c::Prompt{rt->peer, rt->target, "hello-wired"});
      say(fmt::format("[NET] sent Prompt {} -> {}", rt->peer, rt->target));
      rt->state = S::AwaitWiredDelivery;
      return;
    }
    case S::AwaitWiredDelivery: {
      const auto got = take_deliveries(world, *link);
      if (got.empty()) return;
      const auto& d = got.front();
      if (!wired_delivery_passes(d, rt->target)) return unexpected(world, d);
      say(fmt::format("[NET] PromptDelivery received (wired {} -> {})", d.from, rt->target));
      send_cmd(world, *link, c::Prompt{"not-a-real-agent", rt->target, "should-not-arrive"});
      say(fmt::format("[NET] sent Prompt not-a-real-agent -> {} (must be rejected)", rt->target));
      rt->state = S::AwaitRejection;
      rt->until = rt->frames + kRefusalWait;
      return;
    }
    case S::AwaitRejection: {
      const auto got = take_deliveries(world, *link);
      if (!got.empty()) {
        fail(world, fmt::format("[NET] PROMPT-REJECT FAIL: rejected prompt was delivered: {}", debug_delivery(got[0])));
        return;
      }
      if (rt->frames < rt->until) return;
      say("[NET] PROMPT-REJECT OK");
      const net::AgentStatusReport report{rt->target, pc::AgentStatus::Active};
      if (auto sent = replication::send_message(world, *link, net::kCmdChannel, report); !sent) {
        warn_stderr(fmt::format("[gui] AgentStatusReport not sent: {}", sent.error()));
      }
      say(fmt::format("[NET] sent AgentStatusReport {} -> Active", rt->target));
      rt->state = S::AwaitStatusRejection;
      rt->until = rt->frames + kRefusalWait;
      return;
    }
    case S::AwaitStatusRejection: {
      for (auto [e, id, s] : world.view<const pc::NodeId, const pc::AgentStatus>()) {
        if (id.value != rt->target || s != pc::AgentStatus::Active) continue;
        fail(world, "[NET] STATUS-REJECT FAIL: client AgentStatusReport was APPLIED (must be rejected)");
        return;
      }
      if (rt->frames < rt->until) return;
      say("[NET] STATUS-REJECT OK");
      succeed(world);
      return;
    }
  }
}

// ---- --headless-promptsize ----

// The sweep's own bound: every size must have come back by then.
constexpr uint32_t kSweepFrames = 4000;

struct PromptSizeSweep {
  std::vector<uint64_t> sizes;
  std::optional<std::pair<std::string, std::string>> in_flight;
  std::optional<std::string> target;
  size_t index = 0;
  size_t lost = 0;
  uint32_t frames = 0;
  bool checked = false;
};

void judge_answer(const std::string& sent, const std::string& got, PromptSizeSweep& sw) {
  if (got == sent) {
    say(fmt::format("[NET]   size={} OK (byte-identical)", sent.size()));
    return;
  }
  sw.lost += 1;
  const size_t lost = got.size() > sent.size() ? 0 : sent.size() - got.size();
  say(fmt::format("[NET]   size={} MISMATCH sent={} got={} lost={} shape={}", sent.size(), sent.size(), got.size(),
                  lost, mismatch_shape(sent, got)));
  if (got.size() >= 20) say(fmt::format("[NET]     got starts: {}", debug_text(std::string_view(got).substr(0, 20))));
}

void headless_prompt_size_sweep(ecs::World& world) {
  auto* sw = world.get_resource<PromptSizeSweep>();
  if (sw == nullptr) return;
  if (!sw->checked) {
    // Refused before anything is sent: the list comes from the environment.
    sw->checked = true;
    for (size_t i = 0; i < sw->sizes.size(); ++i) {
      if (sw->sizes[i] <= kMaxSizedPayload) continue;
      fail(world, fmt::format("[NET] PROMPT-SIZE FAIL: index {}: {}", i, oversize_reason(sw->sizes[i])));
      return;
    }
  }
  const auto link = command_link(world);
  if (!link) return;
  sw->frames += 1;
  if (sw->frames > kSweepFrames) {
    fail(world, fmt::format("[NET] PROMPT-SIZE FAIL: timeout at index {}", sw->index));
    return;
  }
  if (!sw->target) {
    sw->target = smallest_id<pc::AgentStatus>(world);
    if (!sw->target) return;
    say(fmt::format("[NET] sweep target {}", *sw->target));
  }
  if (!sw->in_flight) {
    if (sw->index >= sw->sizes.size()) {
      if (sw->lost == 0) {
        say("[NET] PROMPT-SIZE OK: every size round-tripped byte-identical");
        succeed(world);
      } else {
        fail(world, fmt::format("[NET] PROMPT-SIZE FAIL: {} size(s) lost bytes", sw->lost));
      }
      return;
    }
    auto payload = build_sized_payload(sw->sizes[sw->index]);
    if (!payload) return;  // refused in the first frame
    say(fmt::format("[NET] sending size={} bytes", payload->size()));
    send_cmd(world, *link, c::Prompt{"loader", *sw->target, *payload});
    sw->in_flight.emplace(*sw->target, std::move(*payload));
    return;
  }
  const auto got = take_deliveries(world, *link);
  const auto answer = std::find_if(got.begin(), got.end(), [](const auto& d) { return d.from == "loader"; });
  if (answer == got.end()) return;
  judge_answer(sw->in_flight->second, answer->content, *sw);
  sw->index += 1;
  sw->in_flight.reset();
}

// Both drivers read the deliveries of the frame before the client's prompt
// delivery would take them to hold for a session.
constexpr std::string_view kDelivery = "deliver_prompts";

}  // namespace

std::string debug_delivery(const net::PromptDelivery& d) {
  return fmt::format("PromptDelivery {{ to_agent_id: {}, from: {}, content: {}, prompt_id: {}, corr: {} }}",
                     debug_text(d.to_agent_id), debug_text(d.from), debug_text(d.content), debug_text(d.prompt_id),
                     debug_text(d.corr));
}

void install_prompt(ecs::App& app) {
  app.init_resource<PromptRoundtrip>();
  app.add_systems(
      ecs::Update,
      ecs::make_system("headless_prompt_roundtrip", headless_prompt_roundtrip).before(std::string(kDelivery)));
}

void install_promptsize(ecs::App& app) {
  app.insert_resource(PromptSizeSweep{prompt_sizes_from(env_setting("VUMO_PROMPT_SIZES")), {}, {}, 0, 0, 0, false});
  app.add_systems(
      ecs::Update,
      ecs::make_system("headless_prompt_size_sweep", headless_prompt_size_sweep).before(std::string(kDelivery)));
}

}  // namespace vumo::gui::selfcheck
