// Held prompts at their exact time boundaries, and the prompt drains end to
// end through their channels.

#include "vumo/engine/agents/held_prompts.hpp"

#include <gtest/gtest.h>

#include "runtime_fixture.hpp"
#include "vumo/engine/agents/prompt_drains.hpp"

namespace vumo::engine::agents {
namespace {

using nlohmann::json;
using testing::prompt;
using testing::RuntimeWorld;

constexpr uint64_t kT0 = 1'700'000'000'000;

HeldPrompt held_at(std::string id, std::string agent, uint64_t created_ms) {
  return HeldPrompt{id,         std::move(agent), "a1", "content of " + id, "corr-" + id,
                    created_ms, created_ms,       0,    created_ms};
}

size_t deliveries(const ClientLink& link) {
  size_t n = 0;
  for (const auto& m : link.messages) n += std::holds_alternative<net::PromptDelivery>(m);
  return n;
}

const LogFn kQuiet = [](LogLevel, std::string_view) {};

// The drains answer within their call, so the reply is there or never comes.
template <class T>
std::optional<T> take(base::ReplyReceiver<T>& rx) {
  T value{};
  if (rx.wait_for(std::chrono::milliseconds(0), &value) != base::ReplyStatus::kValue) return std::nullopt;
  return value;
}

TEST(HeldPrompts, ResentAfterTenSecondsNotBefore) {
  HeldPrompts held;
  held.prompts = {held_at("p", "a2", kT0)};
  HostRegistry hosts;
  ClientLinks links;
  links.links.emplace_back(PeerId{1});
  links.links[0].held_sent = true;  // not new
  maintain_held_prompts_at(held, hosts, links, kT0 + 9'999, kQuiet);
  EXPECT_EQ(deliveries(links.links[0]), 0u);
  maintain_held_prompts_at(held, hosts, links, kT0 + 10'000, kQuiet);
  EXPECT_EQ(deliveries(links.links[0]), 1u);
  EXPECT_EQ(held.prompts[0].last_sent_ms, kT0 + 10'000);
}

TEST(HeldPrompts, ANewLinkGetsEveryPromptAtOnceButOneRoutedThisMillisecond) {
  HeldPrompts held;
  held.prompts = {held_at("old", "a2", kT0), held_at("now", "a2", kT0 + 500)};
  HostRegistry hosts;
  ClientLinks links;
  links.links.emplace_back(PeerId{1});
  std::vector<std::string> log;
  maintain_held_prompts_at(held, hosts, links, kT0 + 500, [&](LogLevel, std::string_view l) { log.emplace_back(l); });
  ASSERT_EQ(deliveries(links.links[0]), 1u);
  EXPECT_EQ(std::get<net::PromptDelivery>(links.links[0].messages[0]).prompt_id, "old");
  EXPECT_EQ(log,
            (std::vector<std::string>{"[engine] re-broadcast held prompt a1 -> a2 (old) to ALL (no host registered)"}));
  // A link is new in one frame only.
  maintain_held_prompts_at(held, hosts, links, kT0 + 501, kQuiet);
  EXPECT_EQ(deliveries(links.links[0]), 1u);
}

TEST(HeldPrompts, AHostedPromptIsOfferedToItsHostOnlyAndAFailedSendIsRetried) {
  HeldPrompts held;
  held.prompts = {held_at("p", "a2", kT0)};
  HostRegistry hosts;
  hosts.by_agent["a2"] = PeerId{7};  // not connected yet
  ClientLinks links;
  links.links.emplace_back(PeerId{1});
  std::vector<std::string> log;
  maintain_held_prompts_at(held, hosts, links, kT0 + 1, [&](LogLevel, std::string_view l) { log.emplace_back(l); });
  EXPECT_EQ(deliveries(links.links[0]), 0u);
  EXPECT_EQ(
      log, (std::vector<std::string>{"[engine] failed to re-broadcast held prompt: peer Netcode(7) is not connected"}));
  EXPECT_EQ(held.prompts[0].last_sent_ms, kT0);
  links.links.emplace_back(PeerId{7});
  links.links.back().held_sent = true;
  maintain_held_prompts_at(held, hosts, links, kT0 + 2, kQuiet);  // no new link: due again only because unsent
  EXPECT_EQ(deliveries(links.links[1]), 0u);
  maintain_held_prompts_at(held, hosts, links, kT0 + 10'000, kQuiet);
  EXPECT_EQ(deliveries(links.links[1]), 1u);
  EXPECT_EQ(deliveries(links.links[0]), 0u);
}

TEST(HeldPrompts, DroppedAfterTenMinutesWithoutProgress) {
  RuntimeWorld w;
  auto& held = w.held();
  held.prompts = {held_at("stuck", "a2", kT0), held_at("busy", "a1", kT0), held_at("young", "a2", kT0 + 1)};
  AgentProgress progress;
  record_agent_progress(progress, "a1", 3, "s", kT0 + 1);
  auto* chain = w.world.get_resource<board::Chain>();
  auto& lineage = *w.world.get_resource<CorrLineage>();
  sweep_held_ttl_at(chain, lineage, held, progress, kT0 + 600'000, w.log.empty() ? kQuiet : kQuiet);
  EXPECT_EQ(held.prompts.size(), 3u);
  std::vector<std::string> log;
  sweep_held_ttl_at(chain, lineage, held, progress, kT0 + 600'001,
                    [&](LogLevel, std::string_view l) { log.emplace_back(l); });
  ASSERT_EQ(held.prompts.size(), 2u);
  EXPECT_EQ(held.prompts[0].prompt_id, "busy");
  EXPECT_EQ(held.prompts[1].prompt_id, "young");
  EXPECT_EQ(log, (std::vector<std::string>{"[engine] DROP held prompt a1 -> a2 (no stream progress within 600s — "
                                           "genuinely stuck)"}));
  auto dropped = w.events_of_kind("prompt.dropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0]["causation_id"], "stuck");
  EXPECT_EQ(dropped[0]["correlation_id"], "corr-stuck");
  EXPECT_EQ(dropped[0]["payload"], (json{{"ceiling_ms", 600000},
                                         {"held_ms", 600001},
                                         {"prompt_id", "stuck"},
                                         {"reason", "no_stream_progress"},
                                         {"to_agent_id", "a2"}}));
}

TEST(HeldPrompts, ANewHostGetsTheAgentsPrompts) {
  HeldPrompts held;
  held.prompts = {held_at("p", "a2", kT0), held_at("q", "a1", kT0)};
  ClientLinks links;
  links.links.emplace_back(PeerId{3});
  std::vector<std::string> lines;
  redeliver_held_prompts(held, "a2", PeerId{3}, links, lines, kQuiet);
  EXPECT_EQ(deliveries(links.links[0]), 1u);
  EXPECT_EQ(lines, (std::vector<std::string>{"re-broadcast held prompt a1 -> a2 to new host Netcode(3)"}));
  EXPECT_GT(held.prompts[0].last_sent_ms, kT0);
  EXPECT_EQ(held.prompts[1].last_sent_ms, kT0);
}

// ---- the drains ----

struct Drains : RuntimeWorld {
  base::Sender<runtime::wires::ApiPromptRequest> prompts;
  base::Sender<runtime::wires::ApiStateQuery> states;
  base::Sender<runtime::wires::InboundPrompt> inbound;
  Drains() {
    auto [ptx, prx] = base::make_channel<runtime::wires::ApiPromptRequest>();
    auto [stx, srx] = base::make_channel<runtime::wires::ApiStateQuery>();
    auto [itx, irx] = base::make_channel<runtime::wires::InboundPrompt>();
    prompts = ptx;
    states = stx;
    inbound = itx;
    world.insert_resource(ApiPromptRx{std::move(prx)});
    world.insert_resource(ApiStateRx{std::move(srx)});
    world.insert_resource(InboundRx{std::move(irx)});
    world.insert_resource(ApiActorIdentity{"api:test"});
    world.insert_resource(board::Connectivity{board::comms_edges(snap().board)});
    links().links.emplace_back(PeerId{1});
  }
  base::ReplyReceiver<runtime::wires::ApiPromptReply> post(std::string from, std::string to,
                                                           std::optional<std::string> agent) {
    auto [tx, rx] = base::make_reply<runtime::wires::ApiPromptReply>();
    prompts.send(
        runtime::wires::ApiPromptRequest{std::move(from), std::move(to), "body", std::move(agent), std::move(tx)});
    return std::move(rx);
  }
  runtime::wires::PromptState ask(std::string id) {
    auto [tx, rx] = base::make_reply<runtime::wires::PromptState>();
    states.send(runtime::wires::ApiStateQuery{std::move(id), std::move(tx)});
    drain_state_queries(world);
    return *take(rx);
  }
};

std::string answer(base::ReplyReceiver<runtime::wires::ApiPromptReply>& rx) {
  auto got = take(rx);
  if (!got) return "(no answer)";
  if (std::holds_alternative<runtime::wires::PromptQueued>(*got)) return "queued";
  return std::get<runtime::wires::PromptRejected>(*got).reason;
}

TEST(PromptDrains, ApiPromptsAreAnsweredInOrderAndTheirLinesBroadcast) {
  Drains d;
  auto first = d.post("nobody", "a2", std::nullopt);
  auto second = d.post("a1", "a2", std::string("ghost"));   // an agent naming no node
  auto third = d.post("ignored", "a2", std::string("a1"));  // the agent speaks, not `from`
  drain_api_prompts(d.world);
  EXPECT_EQ(answer(first), "injected prompt from unknown origin 'nobody'");
  EXPECT_EQ(answer(second), "unknown sender");
  EXPECT_EQ(answer(third), "queued");
  EXPECT_EQ(d.links().links[0].outbox,
            (std::vector<std::string>{"REJECT Prompt nobody -> a2: injected prompt from unknown origin 'nobody'",
                                      "REJECT Prompt ghost -> a2: unknown sender", "ROUTE prompt a1 -> a2 bytes=4"}));
  auto routed = d.events_of_kind("prompt.routed");
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0]["actor"], (json{{"name", "a1"}, {"peer_id", "api:test"}, {"type", "User"}}));
}

TEST(PromptDrains, InboundPromptsFromLoaderRouteOpenOnlyInThatSpelling) {
  Drains d;
  d.inbound.send(runtime::wires::InboundPrompt{"loader", "a2", "x", std::nullopt, false, false, false});
  d.inbound.send(runtime::wires::InboundPrompt{"Loader", "a2", "x", std::nullopt, false, false, false});
  d.inbound.send(runtime::wires::InboundPrompt{"VUMO: s1", "a2", "reply", std::string("c-9"), true, false, true});
  drain_inbound_prompts(d.world);
  EXPECT_EQ(d.links().links[0].outbox,
            (std::vector<std::string>{"ROUTE prompt loader -> a2 bytes=1", "REJECT Prompt Loader -> a2: unknown sender",
                                      "ROUTE prompt VUMO: s1 -> a2 bytes=5"}));
  EXPECT_EQ(d.held().prompts.back().corr, "c-9");
}

TEST(PromptDrains, StatesOfHeldMailedAndUnknownPrompts) {
  Drains d;
  auto rx = d.post("a1", "a2", std::string("a1"));
  drain_api_prompts(d.world);
  const std::string id = std::get<runtime::wires::PromptQueued>(*take(rx)).prompt_id;
  EXPECT_EQ(runtime::wires::prompt_state_word(d.ask(id)), "pending");
  EXPECT_EQ(runtime::wires::prompt_state_word(d.ask("01NOBODYSEENTHIS")), "unknown");

  // Progress from before the prompt was held is no sign of thinking.
  auto& progress = *d.world.get_resource<AgentProgress>();
  const uint64_t created = d.held().prompts[0].created_ms;
  record_agent_progress(progress, "a2", 1, "s", created - 1);
  EXPECT_EQ(runtime::wires::prompt_state_word(d.ask(id)), "pending");
  record_agent_progress(progress, "a2", 2, "s", created);
  auto thinking = d.ask(id);
  ASSERT_TRUE(std::holds_alternative<runtime::wires::PromptRecipientThinking>(thinking));
  EXPECT_EQ(std::get<runtime::wires::PromptRecipientThinking>(thinking).last_progress_ms,
            static_cast<int64_t>(created));
  EXPECT_GE(std::get<runtime::wires::PromptRecipientThinking>(thinking).thinking_for_ms, 0);

  d.caps().mint_cap_token("k1", 0);
  auto cloud = d.post("a1", "k1", std::nullopt);
  drain_api_prompts(d.world);
  auto cloud_id = std::get<runtime::wires::PromptQueued>(*take(cloud)).prompt_id;
  EXPECT_EQ(runtime::wires::prompt_state_word(d.ask(cloud_id)), "pending");  // queued in the capability mailbox
  d.caps().record_mailbox_ack("k1", cloud_id);
  EXPECT_EQ(runtime::wires::prompt_state_word(d.ask(cloud_id)), "unknown");
}

TEST(PromptDrains, NothingIsTakenWhileTheServerIsAbsent) {
  Drains d;
  d.world.remove_resource<ClientLinks>();
  auto rx = d.post("a1", "a2", std::nullopt);
  drain_api_prompts(d.world);
  EXPECT_FALSE(take(rx).has_value());
  d.world.insert_resource(ClientLinks{});
  drain_api_prompts(d.world);
  EXPECT_EQ(answer(rx), "queued");
}

}  // namespace
}  // namespace vumo::engine::agents
