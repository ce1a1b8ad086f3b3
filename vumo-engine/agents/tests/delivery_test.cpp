// Delivery proof: the stream recognition functions, the time-out rule, and
// the three systems over a board with client links.

#include "vumo/engine/agents/delivery.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "drain_fixture.hpp"
#include "vumo/engine/commands/apply_commands.hpp"
#include "vumo/engine/commands/frame_commit.hpp"
#include "vumo/engine/agents/invoke_replies.hpp"
#include "vumo/engine/store/store_activity.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::agents {
namespace {

using nlohmann::json;
using testing::DrainWorld;
using testing::prompt;

constexpr uint64_t kT0 = 1'700'000'000'000;

HeldPrompt held(std::string id, std::string agent, std::string content, uint64_t created_ms = kT0) {
  return HeldPrompt{std::move(id), std::move(agent), "a1", std::move(content), "corr",
                    created_ms,    created_ms,       0,    created_ms};
}

std::vector<std::string> envelope_ids(const json& value) {
  std::vector<std::string> out;
  collect_envelope_ids(value, out);
  return out;
}

TEST(DeliveryRecognition, EnvelopeIdsInStreamStrings) {
  struct Case {
    const char* name;
    json value;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"one envelope", R"(<AgentPrompt id="p1" from="Planner">hi</AgentPrompt>)", {"p1"}},
      {"same id twice in one string",
       R"(<AgentPrompt id="p1" from="a">x</AgentPrompt> then <AgentPrompt id="p1" from="a">y</AgentPrompt>)",
       {"p1"}},
      {"two ids in order",
       R"(<AgentPrompt id="p2" from="a">x</AgentPrompt><AgentPrompt id="p1" from="a">y</AgentPrompt>)",
       {"p2", "p1"}},
      {"empty id ignored", R"(<AgentPrompt id="" from="a">x</AgentPrompt>)", {}},
      {"missing id ignored", R"(<AgentPrompt from="a">x</AgentPrompt>)", {}},
      {"nothing after an unterminated envelope",
       R"(<AgentPrompt id="p1" from="a">x</AgentPrompt> <AgentPrompt id="p2" from="a">open)",
       {"p1"}},
      {"strings inside arrays and objects",
       json{{"content",
             json::array({json{{"type", "text"}, {"text", R"(<AgentPrompt id="p9" from="a">x</AgentPrompt>)"}}, 42})}},
       {"p9"}},
      {"a defused tag is no envelope", "&lt;AgentPrompt id=\"p1\" from=\"a\">x</AgentPrompt>", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(envelope_ids(c.value), c.want) << c.name;
}

TEST(DeliveryRecognition, UserEventsAndStringLeaves) {
  struct Case {
    json event;
    bool user;
  };
  const std::vector<Case> cases = {
      {json{{"type", "user"}}, true},
      {json{{"type", "assistant"}, {"message", {{"role", "user"}}}}, true},
      {json{{"role", "user"}}, true},
      {json{{"type", "User"}}, false},
      {json{{"type", json::array({"user"})}}, false},
      {json{{"message", {{"role", "assistant"}}}}, false},
      {json("user"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_user_event(c.event), c.user) << c.event.dump();

  // Object members in key order; numbers, booleans and null add nothing.
  std::vector<std::string> leaves;
  collect_string_leaves(json{{"b", "2"}, {"a", json::array({"1", 3, nullptr, true, json{{"z", "3"}}})}}, leaves);
  EXPECT_EQ(leaves, (std::vector<std::string>{"1", "3", "2"}));
}

TEST(DeliveryRecognition, TextMatchingReleasesEachPromptOnceOldestFirst) {
  HeldPrompts hp;
  hp.prompts = {held("p1", "a2", "hello"),
                held("p2", "a2", "hello"),
                held("p3", "a1", "hello"),
                held("p4", "a2", " \r\n\t "),
                held("p5", "a2", "line1\r\nline2\r"),
                held("p6", "a2", "  padded  "),
                held("p7", "a2", "look\x1b[2Jhere"),
                held("p8", "a2", "stop\x03now"),
                held("p9", "a2", "\x1b\x03\x7f"),
                held("p10", "a2",
                     R"(<AgentPrompt id="e1" from="x">hi)"
                     "\x1b"
                     "</AgentPrompt>")};
  struct Case {
    std::vector<std::string> texts;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {{"hello"}, {"p1"}},                          // one text never releases two
      {{"hello", "hello"}, {"p1", "p2"}},           // two identical texts release two, oldest first
      {{"hello", "hello", "hello"}, {"p1", "p2"}},  // another agent's prompt is not this agent's
      {{""}, {}},                                   // a whitespace-only prompt is never matched
      {{"line1\nline2"}, {"p5"}},                   // line endings normalised, trailing whitespace trimmed
      {{"\npadded\n"}, {"p6"}},                     // both sides trimmed
      {{"hell"}, {}},
      // As the client pastes them: without their controls.
      {{"look[2Jhere"}, {"p7"}},
      {{"stopnow"}, {"p8"}},
      {{"stop\x03now"}, {"p8"}},  // a transcript that kept the control is cleaned alike
      {{"stop now"}, {}},
      {{"\x1b\x03"}, {}},  // a prompt of controls alone is never matched
      // A framed prompt is still known by its whole envelope, id and all.
      {{R"(<AgentPrompt id="e1" from="x">hi</AgentPrompt>)"}, {"p10"}},
      {{R"(<AgentPrompt id="e2" from="x">hi</AgentPrompt>)"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(match_observed_texts(hp, "a2", c.texts), c.want) << c.texts.front();
  EXPECT_EQ(hp.prompts.size(), 10u);  // matching removes nothing
}

TEST(DeliveryTimeout, ValueIsClampedAndDefaulted) {
  struct Case {
    std::optional<std::string_view> raw;
    uint64_t want;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 30'000},
      {"abc", 30'000},
      {"0", 30'000},
      {"-5", 30'000},
      {"500", 1'000},
      {"700000", 599'000},
      {" 45000 ", 45'000},
      {"+45000", 45'000},
      {"4.5e4", 30'000},
      {"", 30'000},
      {"99999999999999999999", 30'000},
      {"1000", 1'000},
      {"599000", 599'000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(clamp_delivery_timeout(positive_int_or(c.raw, 30'000)), c.want) << (c.raw ? *c.raw : "<unset>");
}

TEST(DeliveryTimeout, ActiveTimeDoesNotCountAndProgressKeepsThePrompt) {
  HeldPrompts hp;
  hp.prompts = {held("busy", "a2", "x"), held("idle", "a1", "x"), held("streams", "k1", "x")};
  AgentProgress progress;
  record_agent_progress(progress, "k1", 1, "s", kT0 + 1);
  const uint64_t timeout = 3'000;

  // a2 is Active for the first 10 s: nothing of that time counts.
  auto expired = take_expired_deliveries(hp, kT0 + 10'000, timeout, {"a2"}, progress);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].prompt_id, "idle");
  ASSERT_EQ(hp.prompts.size(), 2u);
  EXPECT_EQ(hp.prompts[0].waited_ms, 0u);
  EXPECT_EQ(hp.prompts[0].waited_until_ms, kT0 + 10'000);

  // Once a2 leaves Active only the time after that counts.
  EXPECT_TRUE(take_expired_deliveries(hp, kT0 + 12'999, timeout, {}, progress).empty());
  expired = take_expired_deliveries(hp, kT0 + 13'000, timeout, {}, progress);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].prompt_id, "busy");
  // k1 streamed after its prompt was routed: it keeps it however long.
  EXPECT_TRUE(take_expired_deliveries(hp, kT0 + 500'000, timeout, {}, progress).empty());
  EXPECT_EQ(hp.prompts.size(), 1u);
}

// ---- the systems ----

class DeliverySystems : public ::testing::Test {
 protected:
  void SetUp() override {
    w_.links().links.emplace_back(PeerId{1});
    w_.links().links.emplace_back(PeerId{2});
    w_.hosts().by_agent["a2"] = PeerId{1};
    init_delivery_resources(w_.world);
  }

  std::string route_to_coder(std::string body = "do it") {
    auto r = w_.route(prompt("a1", "a2", std::move(body), false));
    return std::get<runtime::wires::PromptQueued>(r).prompt_id;
  }
  ClientLink& link(size_t i) { return w_.links().links[i]; }
  std::vector<std::string> log_lines(size_t i) { return std::exchange(link(i).outbox, {}); }
  const protocol::AgentDeliveryError& delivery_error(const std::string& id) {
    return *w_.world.get<protocol::AgentDeliveryError>(*board::find_node_entity(w_.world, id));
  }

  DrainWorld w_;
};

TEST_F(DeliverySystems, OnlyTheHostsInjectionAckReleasesThePrompt) {
  const std::string id = route_to_coder();
  log_lines(0);
  link(1).received.push_back(net::InjectionAck{id});
  link(1).received.push_back(net::ShotFired{});
  receive_injection_acks(w_.world);
  EXPECT_EQ(w_.held().prompts.size(), 1u);
  EXPECT_TRUE(
      w_.logged(fmt::format("[engine] InjectionAck for prompt {} from Netcode(2) ignored: a2 is hosted by "
                            "Netcode(1)",
                            id)));
  ASSERT_EQ(link(1).received.size(), 1u);  // other kinds stay for their owners
  EXPECT_TRUE(w_.events_of_kind("prompt.injected").empty());

  link(0).received.push_back(net::InjectionAck{id});
  link(0).received.push_back(net::InjectionAck{id});  // the second finds nothing
  receive_injection_acks(w_.world);
  EXPECT_TRUE(w_.held().prompts.empty());
  auto injected = w_.events_of_kind("prompt.injected");
  ASSERT_EQ(injected.size(), 1u);
  EXPECT_EQ(injected[0]["causation_id"], id);
  EXPECT_EQ(injected[0]["actor"], (json{{"peer_id", "Netcode(1)"}, {"type", "User"}}));
  EXPECT_EQ(injected[0]["payload"], (json{{"from", "a1"}, {"prompt_id", id}, {"to_agent_id", "a2"}}));
  EXPECT_TRUE(w_.logged("[engine] InjectionAck for unknown/expired prompt " + id));
  EXPECT_EQ(log_lines(1), (std::vector<std::string>{"INJECT prompt a1 -> a2 (acked)"}));
}

TEST_F(DeliverySystems, TranscriptReleaseByEnvelopeAndByExactText) {
  const std::string framed = route_to_coder("framed one");
  auto open = w_.route(prompt("loader", "a2", "plain words", true));
  const std::string plain = std::get<runtime::wires::PromptQueued>(open).prompt_id;
  const std::string corr = w_.held().prompts[0].corr;
  log_lines(0);

  auto& detected = *w_.world.get_resource<DetectedDeliveries>();
  detected.pairs.emplace_back(framed, "a1");  // seen on the wrong agent's stream
  release_delivered_prompts(w_.world);
  EXPECT_EQ(w_.held().prompts.size(), 2u);
  EXPECT_TRUE(
      w_.logged(fmt::format("[engine] envelope for held prompt {} (to a2) observed on a1's stream — ignored", framed)));

  detected.pairs.emplace_back(framed, "a2");
  w_.world.get_resource<ObservedUserTexts>()->pairs.emplace_back("a2", "  plain words\n");
  release_delivered_prompts(w_.world);
  EXPECT_TRUE(w_.held().prompts.empty());
  EXPECT_TRUE(detected.pairs.empty());
  EXPECT_TRUE(w_.world.get_resource<ObservedUserTexts>()->pairs.empty());

  auto delivered = w_.events_of_kind("prompt.delivered");
  ASSERT_EQ(delivered.size(), 2u);
  // Detections in the order they were made: the envelope, then the text match.
  EXPECT_EQ(delivered[0]["causation_id"], framed);
  EXPECT_EQ(delivered[1]["causation_id"], plain);
  EXPECT_EQ(delivered[0]["payload"]["to_agent_id"], "a2");
  EXPECT_TRUE(delivered[0]["payload"]["held_ms"].is_number_integer());
  EXPECT_TRUE(w_.world.get_resource<DeliveredCorrelations>()->corrs.count(corr));
  size_t notices = 0;
  for (const auto& m : link(1).messages) notices += std::holds_alternative<net::PromptDelivered>(m);
  EXPECT_EQ(notices, 2u);
  EXPECT_EQ(log_lines(0),
            (std::vector<std::string>{fmt::format("DELIVERED prompt a1 -> a2 (delivery ack {})", framed),
                                      fmt::format("DELIVERED prompt loader -> a2 (delivery ack {})", plain)}));
}

TEST_F(DeliverySystems, TimeOutFailsAHostedTargetAndLeavesAnUnhostedOnePending) {
  const std::string to_coder = route_to_coder();
  auto r = w_.world.get_resource<HeldPrompts>();
  const uint64_t created = r->prompts[0].created_ms;
  w_.route(prompt("loader", "a1", "for planner", true));
  const std::string to_planner = r->prompts[1].prompt_id;
  log_lines(0);

  delivery_timeout_watch_at(w_.world, created + 2'999, 3'000);
  EXPECT_EQ(r->prompts.size(), 2u);
  delivery_timeout_watch_at(w_.world, created + 60'000, 3'000);
  EXPECT_TRUE(r->prompts.empty());

  auto failed = w_.events_of_kind("prompt.delivery_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["payload"]["target_hosted"], true);
  EXPECT_EQ(failed[0]["causation_id"], to_coder);
  auto pending = w_.events_of_kind("prompt.delivery_pending");
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["payload"]["target_hosted"], false);
  const std::string pending_reason =
      "queued: target has no running harness, so nothing could ack within 3s — it is persisted and will be "
      "delivered on the agent's next turn";
  EXPECT_EQ(pending[0]["payload"]["reason"], pending_reason);

  EXPECT_EQ(delivery_error("a2").prompt_id, to_coder);
  EXPECT_EQ(delivery_error("a2").reason,
            "no delivery ack within 3s (transcript, injection, or mailbox-consume ack) while the target WAS hosted");
  EXPECT_TRUE(delivery_error("a1").prompt_id.empty());
  auto lines = log_lines(0);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], fmt::format("delivery pending prompt loader -> a1 ({}): {}", to_planner, pending_reason));

  // A later detection of another prompt to the same agent clears the error.
  const std::string next = route_to_coder("again");
  w_.world.get_resource<DetectedDeliveries>()->pairs.emplace_back(next, "a2");
  release_delivered_prompts(w_.world);
  EXPECT_EQ(delivery_error("a2"), protocol::AgentDeliveryError{});
}

// While prompts are held the watch takes the Active agents again only after
// a status changed; the time a target spends Active still does not count.
TEST_F(DeliverySystems, TheWatchFollowsStatusChangesWithoutWalkingAQuietBoard) {
  route_to_coder();
  const uint64_t created = w_.held().prompts[0].created_ms;
  ecs::Tick last_run = 0;
  auto scheduled_watch = [&](uint64_t at) {
    const ecs::Tick this_run = w_.world.increment_change_tick();
    w_.world.set_last_run(last_run);
    delivery_timeout_watch_at(w_.world, created + at, 3'000);
    w_.world.set_last_run(0);
    last_run = this_run;
    w_.world.increment_change_tick();
  };
  auto set_status = [&](protocol::AgentStatus s) {
    *w_.world.get_mut<protocol::AgentStatus>(*board::find_node_entity(w_.world, "a2")) = s;
  };
  struct Step {
    const char* what;
    std::function<void()> act;
    uint64_t at;
    uint64_t taken;  // times taken so far
    size_t held;
  };
  const std::vector<Step> steps = {
      {"first look", [] {}, 1'000, 1, 1},
      {"quiet", [] {}, 1'500, 1, 1},
      {"the target works", [&] { set_status(protocol::AgentStatus::Active); }, 9'000, 2, 1},
      {"still working", [] {}, 20'000, 2, 1},
      {"the target rests", [&] { set_status(protocol::AgentStatus::Idle); }, 21'000, 3, 1},
      {"past the time-out counting only the rest", [] {}, 23'100, 3, 0},
  };
  for (const auto& step : steps) {
    step.act();
    scheduled_watch(step.at);
    EXPECT_EQ(w_.world.get_resource<ActiveAgents>()->taken, step.taken) << step.what;
    EXPECT_EQ(w_.held().prompts.size(), step.held) << step.what;
  }
  EXPECT_EQ(w_.events_of_kind("prompt.delivery_failed").size(), 1u);
}

TEST_F(DeliverySystems, MailboxRowsFollowTheMirrorSettingAndStayHostOnlyOnceReleased) {
  std::array<uint8_t, 32> key{};
  auto opened = store::open_store(w_.dir(), key, [](LogLevel, std::string_view) {});
  ASSERT_TRUE(opened.ok()) << opened.error();
  w_.world.insert_resource(std::move(*opened));
  const auto& store = *w_.world.get_resource<store::StoreHandle>();
  // Routed with the mirror on: both rows exist.
  const board::CommsPairs comms = board::comms_edges(w_.snap().board);
  RouteContext ctx{w_.world.get_resource<board::Chain>(),
                   *w_.world.get_resource<CorrLineage>(),
                   w_.held(),
                   &store,
                   w_.hosts(),
                   &w_.caps(),
                   comms,
                   w_.snap().board,
                   &w_.links(),
                   w_.lines,
                   [](LogLevel, std::string_view) {}};
  const std::string injected =
      std::get<runtime::wires::PromptQueued>(route_prompt(ctx, prompt("a1", "a2", "one", false))).prompt_id;
  const std::string shown =
      std::get<runtime::wires::PromptQueued>(route_prompt(ctx, prompt("a1", "a2", "two", false))).prompt_id;

  ::setenv("VUMO_MAILBOX_LOCAL", "FALSE", 1);
  link(0).received.push_back(net::InjectionAck{injected});
  receive_injection_acks(w_.world);
  w_.world.get_resource<DetectedDeliveries>()->pairs.emplace_back(shown, "a2");
  release_delivered_prompts(w_.world);
  ::unsetenv("VUMO_MAILBOX_LOCAL");
  EXPECT_TRUE(w_.held().prompts.empty());
  EXPECT_EQ(*store::mailbox_message_acked(store, injected), std::optional<bool>(false));
  EXPECT_EQ(*store::mailbox_message_acked(store, shown), std::optional<bool>(true));

  // Released already, the prompt is still a2's through its mailbox row: another
  // link's ack is refused before it reaches the row.
  link(1).received.push_back(net::InjectionAck{injected});
  receive_injection_acks(w_.world);
  EXPECT_TRUE(
      w_.logged(fmt::format("[engine] InjectionAck for prompt {} from Netcode(2) ignored: a2 is hosted by "
                            "Netcode(1)",
                            injected)));
  EXPECT_EQ(*store::mailbox_message_acked(store, injected), std::optional<bool>(false));
  w_.world.remove_resource<store::StoreHandle>();
}

TEST_F(DeliverySystems, ScriptRepliesAreRoutedAsTheEnginesOwnEnvelopes) {
  w_.world.init_resource<InvokeReplies>().entries.push_back(InvokeReply{"Coder", "VUMO: Runner", "4 <b>", "C7"});
  w_.world.init_resource<InvokeReplies>().entries.push_back(InvokeReply{"nobody", "VUMO: Runner", "x", ""});
  std::vector<std::string> lines;
  route_invoke_replies(w_.world, lines);
  EXPECT_TRUE(w_.world.get_resource<InvokeReplies>()->entries.empty());
  ASSERT_EQ(w_.held().prompts.size(), 1u);
  const HeldPrompt& p = w_.held().prompts[0];
  EXPECT_EQ(p.content, R"(<AgentPrompt from="VUMO: Runner">4 <b></AgentPrompt>)");
  EXPECT_EQ(p.corr, "C7");
  auto routed = w_.events_of_kind("prompt.routed");
  ASSERT_EQ(routed.size(), 1u);
  EXPECT_EQ(routed[0]["actor"]["type"], "System");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "REJECT Prompt VUMO: Runner -> nobody: unknown or non-agent target");
}

TEST_F(DeliverySystems, TheCommandApplicationRoutesScriptRepliesFirst) {
  w_.world.init_resource<InvokeReplies>().entries.push_back(InvokeReply{"a2", "VUMO: Runner", "done", ""});
  commands::apply_commands(w_.world);
  commands::commit_frame(w_.world);
  EXPECT_EQ(w_.held().prompts.size(), 1u);
  auto lines = log_lines(0);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0].rfind("ROUTE prompt VUMO: Runner -> a2", 0), 0u) << lines[0];
}

}  // namespace
}  // namespace vumo::engine::agents
