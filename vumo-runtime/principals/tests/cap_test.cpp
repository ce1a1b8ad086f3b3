#include "vumo/runtime/principals/cap.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <regex>
#include <thread>

#include "vumo/base/encoding.hpp"
#include "vumo/runtime/principals/redact.hpp"

namespace vumo::runtime::principals {
namespace {

using nlohmann::json;
constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

MailboxMessage message(std::string id, std::string kind = "prompt", json content = "hi") {
  return {std::move(id), "agent-sender", std::move(kind), std::nullopt, std::move(content)};
}

struct Stream {
  base::Receiver<CapEvent> rx;
  EventStreamId id = 0;
  std::vector<std::pair<std::string, uint64_t>> drain() {
    std::vector<std::pair<std::string, uint64_t>> out;
    for (auto& e : rx.drain()) out.emplace_back(e.event, e.seq);
    return out;
  }
};
Stream subscribe(CapRegistry& caps, const std::string& agent, std::optional<uint64_t> last = std::nullopt) {
  auto [tx, rx] = base::make_channel<CapEvent>();
  Stream s{std::move(rx), 0};
  s.id = caps.subscribe_events(agent, std::move(tx), last);
  return s;
}
using Events = std::vector<std::pair<std::string, uint64_t>>;

TEST(CapRegistry, AFreshRegistryKnowsNothing) {
  CapRegistry caps;
  EXPECT_FALSE(caps.token_holder("cap_" + std::string(64, '0')));
  EXPECT_FALSE(agent_for_token(caps, nullptr, ""));
  EXPECT_EQ(caps.budget_status("a"), std::make_pair(uint64_t{0}, uint64_t{0}));
  EXPECT_FALSE(caps.is_over_budget("a"));
  EXPECT_TRUE(caps.take_emits("a").empty());
  EXPECT_TRUE(caps.take_usage_reports("a").empty());
  EXPECT_TRUE(caps.take_stream_events("a").empty());
  EXPECT_TRUE(caps.take_acked_messages("a").empty());
  EXPECT_TRUE(caps.take_compact_results("a").empty());
  EXPECT_TRUE(caps.take_conversation_items("a").empty());
  EXPECT_FALSE(caps.current_status("a"));
  EXPECT_FALSE(caps.agent_session_info("a"));
  EXPECT_FALSE(caps.agent_has_token("a"));
  EXPECT_FALSE(caps.send_ping_event("a"));
  EXPECT_FALSE(caps.post_to_agent_mailbox("a", message("m1")));
  EXPECT_FALSE(caps.mailbox_message_state("m1"));
  // Reports for an unknown agent are dropped without creating it.
  caps.record_agent_status("a", {"busy", std::nullopt});
  caps.record_agent_usage("a", {"m", 10, 10, 0, 0, 0, 0});
  EXPECT_FALSE(caps.agent_session_info("a"));
  EXPECT_EQ(subscribe(caps, "a").id, 0u);
}

// Tokens are found through their digest and compared in constant time; the
// registry answers for exactly the registered token and nothing near it.
TEST(CapRegistry, TokensAreFoundByDigest) {
  CapRegistry caps;
  std::string token = caps.mint_cap_token("agent-1", 0);
  EXPECT_TRUE(std::regex_match(token, std::regex("cap_[0-9a-f]{64}")));
  EXPECT_TRUE(caps.agent_has_token("agent-1"));
  std::string other = caps.mint_cap_token("agent-2", 3);

  struct Case {
    std::string token;
    std::optional<std::string> agent;
  };
  const Case cases[] = {
      {token, "agent-1"},
      {other, "agent-2"},
      {token.substr(0, token.size() - 1), std::nullopt},
      {token + "0", std::nullopt},
      {" " + token, std::nullopt},
      {base::sha256_hex(token), std::nullopt},  // the digest is no credential
      {"", std::nullopt},
      {"cap_", std::nullopt},
  };
  for (const auto& c : cases) {
    auto holder = caps.token_holder(c.token);
    EXPECT_EQ(holder ? std::optional(holder->agent_id) : std::nullopt, c.agent) << c.token;
  }
  EXPECT_EQ(caps.token_holder(other)->epoch, 3u);

  // A new registration replaces the old token at once.
  std::string renewed = caps.mint_cap_token("agent-1", 0);
  EXPECT_FALSE(caps.token_holder(token));
  EXPECT_EQ(caps.token_holder(renewed)->agent_id, "agent-1");

  // A token names one agent: registering it for another moves it.
  caps.register_agent_token("agent-3", renewed, 0);
  EXPECT_EQ(caps.token_holder(renewed)->agent_id, "agent-3");
  EXPECT_FALSE(caps.agent_has_token("agent-1"));
  EXPECT_FALSE(caps.open_agent_session(renewed, "agent-1", {}).ok());
  // An empty token is none.
  caps.register_agent_token("agent-4", "", 0);
  EXPECT_FALSE(caps.agent_has_token("agent-4"));
  EXPECT_FALSE(caps.token_holder(""));
}

// Revoking an agent raises its epoch in the principal registry; a cap token
// registered before must stop working even though the cap registry still holds it.
TEST(CapRegistry, RevocationKillsCapabilityTokens) {
  std::vector<AuthReject> rejects;
  PrincipalRegistryHooks hooks;
  hooks.on_reject = [&](const AuthReject& r) { rejects.push_back(r); };
  hooks.log = base::Log::discard();
  PrincipalRegistry principals("swarm", hooks);
  CapRegistry caps;

  std::string old_token = caps.mint_cap_token("agent-1", principals.principal_epoch("agent-1"));
  std::string bystander = caps.mint_cap_token("agent-2", principals.principal_epoch("agent-2"));
  EXPECT_EQ(agent_for_token(caps, &principals, old_token), "agent-1");

  principals.revoke_principal("agent-1", "compromised");
  EXPECT_FALSE(agent_for_token(caps, &principals, old_token));
  ASSERT_EQ(rejects.size(), 1u);
  EXPECT_EQ(rejects[0].reason, AuthRejectReason::kEpochRevoked);
  EXPECT_EQ(rejects[0].operation, "agent_for_token");
  EXPECT_EQ(rejects[0].principal_id, "agent-1");
  EXPECT_FALSE(resolve_cap_caller(caps, &principals, old_token, 0));
  EXPECT_EQ(agent_for_token(caps, &principals, bystander), "agent-2");

  // Re-minted at the new epoch, the agent works again.
  std::string fresh = caps.mint_cap_token("agent-1", principals.principal_epoch("agent-1"));
  EXPECT_EQ(agent_for_token(caps, &principals, fresh), "agent-1");
  // Without a principal registry there is no epoch to be behind.
  EXPECT_EQ(agent_for_token(caps, nullptr, fresh), "agent-1");
}

TEST(CapRegistry, CapCallerFallsBackToAgentSessions) {
  PrincipalRegistryHooks hooks;
  hooks.on_reject = nullptr;
  PrincipalRegistry principals("swarm", hooks);
  CapRegistry caps;
  constexpr uint64_t kNow = 1'000;
  std::string cap = caps.mint_cap_token("agent-1", 0);
  auto agent_session = principals.issue_session({PrincipalKind::kAgent, "agent-9"}, std::nullopt, 100, kNow).first;
  auto user_session = principals.issue_session({PrincipalKind::kUser, "user-1"}, Role::kOwner, 100, kNow).first;
  // A cap token the engine also registered as a 90-day agent session.
  std::string rebound = "cap_" + std::string(64, 'b');
  principals.register_session({PrincipalKind::kAgent, "agent-5"}, rebound, 100, kNow);

  struct Case {
    std::string token;
    PrincipalRegistry* principals;
    std::optional<std::string> caller;
  };
  const Case cases[] = {
      {cap, &principals, "agent-1"},
      {cap, nullptr, "agent-1"},
      {agent_session, &principals, "agent-9"},
      {agent_session, nullptr, std::nullopt},
      {user_session, &principals, std::nullopt},
      {rebound, &principals, "agent-5"},
      {"garbage", &principals, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(resolve_cap_caller(caps, c.principals, c.token, kNow), c.caller) << c.token;
}

TEST(CapRegistry, SessionsNeedTheCurrentToken) {
  CapRegistry caps;
  std::string first = caps.mint_cap_token("agent-1", 0);
  std::string second = caps.mint_cap_token("agent-1", 0);

  auto unknown = caps.open_agent_session(second, "agent-x", {});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown agent_id");
  auto stale = caps.open_agent_session(first, "agent-1", {});
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error(), "token not authorized for this agent");
  caps.set_agent_budget("no-token", 5);
  EXPECT_EQ(caps.open_agent_session("", "no-token", {}).error(), "token not authorized for this agent");

  auto a = caps.open_agent_session(second, "agent-1", {"compact"});
  auto b = caps.open_agent_session(second, "agent-1", {"stream"});
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(std::regex_match(a->first, std::regex("s_[0-9a-f]{16,}[0-9a-f]{8,}[0-9a-f]{8,}")));
  EXPECT_NE(a->first, b->first);
  EXPECT_EQ(b->second, "agent-1");
  EXPECT_EQ(caps.agent_session_info("agent-1")->session_id, b->first);
  EXPECT_TRUE(caps.agent_has_capability("agent-1", "stream"));
  EXPECT_FALSE(caps.agent_has_capability("agent-1", "compact"));
}

TEST(CapRegistry, ATokenRegistrationDetachesTheStreamAndEndsTheSession) {
  CapRegistry caps;
  std::string token = caps.mint_cap_token("agent-1", 0);
  ASSERT_TRUE(caps.open_agent_session(token, "agent-1", {"compact"}).ok());
  Stream old = subscribe(caps, "agent-1");
  EXPECT_TRUE(caps.agent_session_info("agent-1")->stream_attached);
  caps.post_to_agent_mailbox("agent-1", message("m1"));
  caps.record_agent_status("agent-1", {"idle", std::nullopt});

  caps.mint_cap_token("agent-1", 0);
  auto info = caps.agent_session_info("agent-1");
  EXPECT_FALSE(info->stream_attached);
  EXPECT_FALSE(info->session_id);
  EXPECT_FALSE(caps.agent_has_capability("agent-1", "compact"));
  caps.post_to_agent_mailbox("agent-1", message("m2"));
  EXPECT_EQ(old.drain(), (Events{{"mailbox.message", 1}}));  // m2 never reaches it
  EXPECT_TRUE(caps.mailbox_message_state("m1"));             // queues and mailbox stay
  EXPECT_EQ(caps.current_status("agent-1")->state, "idle");
}

TEST(CapRegistry, BudgetsAndSpend) {
  CapRegistry caps;
  caps.set_agent_budget("free", 0);
  caps.record_agent_usage("free", {"m", 1'000'000, 1'000'000, 0, 0, 1, 0});
  EXPECT_FALSE(caps.is_over_budget("free"));
  EXPECT_EQ(caps.budget_status("free").first, 2'000'000u);

  caps.set_agent_budget("a", 100);
  caps.record_agent_usage("a", {"m", 60, 39, 0, 0, 1, 0});
  EXPECT_FALSE(caps.is_over_budget("a"));
  caps.record_agent_usage("a", {"m", 0, 1, 0, 0, 1, 0});
  EXPECT_TRUE(caps.is_over_budget("a"));
  EXPECT_EQ(caps.budget_status("a"), std::make_pair(uint64_t{100}, uint64_t{100}));

  caps.set_agent_budget("neg", 0);
  caps.record_agent_usage("neg", {"m", -5, 10, 7, 7, 1, 0});  // cache tokens are not spend
  EXPECT_EQ(caps.budget_status("neg").first, 10u);

  caps.set_agent_budget("big", 0);
  for (int i = 0; i < 3; ++i) {
    caps.record_agent_usage("big", {"m", INT64_MAX, INT64_MAX, 0, 0, 1, 0});
  }
  EXPECT_EQ(caps.budget_status("big").first, kU64Max);
  EXPECT_EQ(caps.take_usage_reports("big").size(), 3u);
}

TEST(CapRegistry, UsageCostEstimates) {
  struct Case {
    const char* model;
    int64_t in, out, cache_read, cache_write;
    double cost;
  };
  const Case cases[] = {
      {"claude-OPUS-4", 1'000'000, 0, 0, 0, 5.0},
      {"claude-haiku", 2'000'000, 0, 0, 0, 2.0},
      {"Mythos-haiku", 1'000'000, 0, 0, 0, 10.0},  // first match wins
      {"fable", 0, 1'000'000, 0, 0, 50.0},
      {"sonnet", 1'000'000, 1'000'000, 0, 0, 18.0},
      {"", 0, 0, 1'000'000, 1'000'000, 3.0 * 0.1 + 3.0 * 1.25},
      {"opus", -1'000'000, 0, 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(estimate_usage_cost_usd({c.model, c.in, c.out, c.cache_read, c.cache_write, 0, 0}), c.cost)
        << c.model;
  }
  CapRegistry caps;
  caps.set_agent_budget("a", 0);
  caps.record_agent_usage("a", {"OPUS", 1'000'000, 0, 0, 0, 0, 0});
  caps.record_agent_usage("a", {"OPUS", 1'000'000, 0, 0, 0, 0.25, 0});  // a given cost stays
  caps.record_agent_usage("a", {"OPUS", 1'000'000, 0, 0, 0, std::numeric_limits<double>::quiet_NaN(), 0});
  caps.record_agent_usage("a", {"OPUS", 1'000'000, 0, 0, 0, -1, 0});
  auto reports = caps.take_usage_reports("a");
  ASSERT_EQ(reports.size(), 4u);
  EXPECT_DOUBLE_EQ(reports[0].cost_usd, 5.0);
  EXPECT_DOUBLE_EQ(reports[1].cost_usd, 0.25);
  EXPECT_DOUBLE_EQ(reports[2].cost_usd, 5.0);
  EXPECT_DOUBLE_EQ(reports[3].cost_usd, 5.0);
  EXPECT_TRUE(caps.take_usage_reports("a").empty());
}

TEST(CapRegistry, ConversationRingAndEmits) {
  CapRegistry caps;
  caps.set_agent_budget("a", 0);
  caps.record_agent_emit("a", {"out", {{"text", "answer 0"}}});
  caps.record_agent_emit("a", {"out", {{"text", 7}}});
  caps.post_to_agent_mailbox("a", message("m1", "prompt", {{"k", 1}}));
  caps.post_to_agent_mailbox("a", message("m2", "note", "not a prompt"));
  auto items = caps.take_conversation_items("a");
  EXPECT_EQ(items, (std::vector<ConversationItem>{
                       {"answer", "answer 0"}, {"answer", R"({"text":7})"}, {"prompt", R"({"k":1})"}}));
  EXPECT_TRUE(caps.take_conversation_items("a").empty());
  EXPECT_EQ(caps.take_emits("a").size(), 2u);

  for (int i = 0; i <= 50; ++i) caps.record_agent_emit("a", {"out", "item " + std::to_string(i)});
  items = caps.take_conversation_items("a");
  ASSERT_EQ(items.size(), kConversationRing);
  EXPECT_EQ(items.front().text, "\"item 1\"");
  EXPECT_EQ(items.back().text, "\"item 50\"");
}

TEST(CapRegistry, StatusCompactionAndAcks) {
  CapRegistry caps;
  caps.set_agent_budget("a", 0);
  caps.record_agent_status("a", {"busy", "compiling"});
  caps.record_agent_status("a", {"idle", std::nullopt});
  EXPECT_EQ(caps.current_status("a"), (ReportedStatus{"idle", std::nullopt}));
  EXPECT_FALSE(caps.current_status("a"));

  caps.record_compact_result("a", "summary");
  EXPECT_EQ(caps.take_compact_results("a"), std::vector<std::string>{"summary"});

  caps.post_to_agent_mailbox("a", message("p1", "prompt"));
  caps.post_to_agent_mailbox("a", message("n1", "note"));
  caps.post_to_agent_mailbox("a", message("p2", "Prompt"));
  struct Case {
    const char* id;
    bool removed;
  };
  for (const Case& c : {Case{"nope", false}, Case{"p1", true}, Case{"p1", false}, Case{"n1", true}, Case{"p2", true}}) {
    EXPECT_EQ(caps.record_mailbox_ack("a", c.id), c.removed) << c.id;
  }
  EXPECT_EQ(caps.take_acked_messages("a"), std::vector<std::string>{"p1"});
  EXPECT_FALSE(caps.record_mailbox_ack("unknown", "p1"));
}

// Everything the engine takes marks its agent once, until the marks are
// taken; what reports nothing (reads, a ping, an event-only ack) marks none.
TEST(CapRegistry, WhatTheEngineTakesMarksItsAgent) {
  using Strings = std::vector<std::string>;
  struct Case {
    const char* what;
    std::function<void(CapRegistry&)> act;
    Strings reported;
    Strings streamed;
  };
  const json events{{"session", "s"}, {"events", json::array({json{{"seq", 1}, {"event", "x"}}})}};
  const std::vector<Case> cases = {
      {"a new entry", [](CapRegistry& c) { c.set_agent_budget("new", 5); }, {"new"}, {}},
      {"an emit",
       [](CapRegistry& c) {
         c.record_agent_emit("a", AgentEmit{"out", json{{"text", "t"}}});
       },
       {"a"},
       {}},
      {"usage", [](CapRegistry& c) { c.record_agent_usage("a", UsageReport{}); }, {"a"}, {}},
      {"a status",
       [](CapRegistry& c) {
         c.record_agent_status("a", ReportedStatus{"busy", std::nullopt});
       },
       {"a"},
       {}},
      {"a compaction", [](CapRegistry& c) { c.record_compact_result("a", "sum"); }, {"a"}, {}},
      {"a prompt posted", [](CapRegistry& c) { c.post_to_agent_mailbox("a", message("m1")); }, {"a"}, {}},
      {"a prompt acknowledged",
       [](CapRegistry& c) {
         c.post_to_agent_mailbox("a", message("m2"));
         (void)c.take_reported_agents();
         c.record_mailbox_ack("a", "m2");
       },
       {"a"},
       {}},
      {"a note acknowledged",
       [](CapRegistry& c) {
         c.post_to_agent_mailbox("a", message("n1", "note"));
         c.record_mailbox_ack("a", "n1");
       },
       {},
       {}},
      {"two agents, each once",
       [](CapRegistry& c) {
         c.record_agent_status("b", ReportedStatus{"x", std::nullopt});
         c.record_agent_usage("a", UsageReport{});
         c.record_agent_emit("a", AgentEmit{"out", json("t")});
       },
       {"a", "b"},
       {}},
      {"stream events", [&](CapRegistry& c) { c.append_stream_events("a", events); }, {}, {"a"}},
      {"stream events of a new agent", [&](CapRegistry& c) { c.append_stream_events("s2", events); }, {"s2"}, {"s2"}},
      {"no events",
       [](CapRegistry& c) {
         c.append_stream_events("a", json{{"events", json::array()}});
       },
       {},
       {}},
      {"reads and a ping",
       [](CapRegistry& c) {
         (void)c.agent_session_info("a");
         (void)c.take_emits("a");
         (void)c.current_status("a");
         (void)c.send_ping_event("a");
       },
       {},
       {}},
      {"an unknown agent", [](CapRegistry& c) { c.record_agent_status("ghost", ReportedStatus{}); }, {}, {}},
  };
  for (const auto& c : cases) {
    CapRegistry caps;
    caps.mint_cap_token("a", 0);
    caps.mint_cap_token("b", 0);
    ASSERT_EQ(caps.take_reported_agents(), (Strings{"a", "b"})) << c.what;  // their entries are new
    c.act(caps);
    EXPECT_EQ(caps.take_reported_agents(), c.reported) << c.what;
    EXPECT_EQ(caps.take_streamed_agents(), c.streamed) << c.what;
    EXPECT_TRUE(caps.take_reported_agents().empty()) << c.what;  // taken with the list
  }
}

TEST(CapRegistry, AnyStreamAttachedFollowsEachAttachAndDetach) {
  CapRegistry caps;
  caps.mint_cap_token("a", 0);
  caps.mint_cap_token("b", 0);
  EXPECT_FALSE(caps.any_stream_attached());
  EXPECT_EQ(subscribe(caps, "ghost").id, 0u);  // an unknown agent attaches nothing
  EXPECT_FALSE(caps.any_stream_attached());
  Stream a1 = subscribe(caps, "a");
  Stream a2 = subscribe(caps, "a");  // replaces the first: still one
  Stream b = subscribe(caps, "b");
  caps.detach_event_stream("a", a1.id);  // no longer the attached one
  EXPECT_TRUE(caps.any_stream_attached());
  caps.detach_event_stream("a", a2.id);
  caps.detach_event_stream("a", a2.id);     // twice counts once
  EXPECT_TRUE(caps.any_stream_attached());  // b's
  caps.mint_cap_token("b", 0);              // a new token detaches b
  EXPECT_FALSE(caps.any_stream_attached());
  Stream again = subscribe(caps, "b");
  EXPECT_TRUE(caps.any_stream_attached());
  caps.reset_agent_entry("b");
  EXPECT_FALSE(caps.any_stream_attached());
}

TEST(CapRegistry, AcksStampEvenWhenNothingIsRemoved) {
  base::ManualClock clock(5'000);
  CapRegistry caps(clock);
  caps.set_agent_budget("a", 0);
  EXPECT_EQ(caps.agent_session_info("a")->last_activity_ms, 0u);  // budgets do not stamp
  clock.advance_ms(10);
  EXPECT_FALSE(caps.record_mailbox_ack("a", "never-posted"));
  EXPECT_EQ(caps.agent_session_info("a")->last_activity_ms, 5'010u);
  clock.advance_ms(10);
  caps.take_emits("a");
  caps.current_status("a");
  caps.send_ping_event("a");
  EXPECT_EQ(caps.agent_session_info("a")->last_activity_ms, 5'010u);
}

TEST(CapRegistry, MailboxEventsAndReplay) {
  base::ManualClock clock;
  CapRegistry caps(clock);
  caps.set_agent_budget("a", 0);
  ASSERT_TRUE(caps.post_to_agent_mailbox("a", message("m1")));  // event 1, no stream
  ASSERT_TRUE(caps.post_to_agent_mailbox("a", message("m2")));  // event 2
  EXPECT_TRUE(caps.mailbox_message_state("m1"));

  Stream s1 = subscribe(caps, "a");
  EXPECT_EQ(s1.drain(), (Events{{"mailbox.message", 3}, {"mailbox.message", 4}}));
  Stream s2 = subscribe(caps, "a", 2);
  EXPECT_EQ(s2.drain(), (Events{{"mailbox.message", 3}, {"mailbox.message", 4}}));
  Stream s3 = subscribe(caps, "a", 4);
  EXPECT_EQ(s3.drain(), (Events{{"mailbox.message", 5}, {"mailbox.message", 6}}));

  // Only the newest stream hears new messages.
  caps.post_to_agent_mailbox("a", message("m3"));
  EXPECT_TRUE(s1.drain().empty());
  EXPECT_EQ(s3.drain(), (Events{{"mailbox.message", 7}}));

  // A ping takes the next number, is logged, and is not sent by the registry.
  auto ping = caps.send_ping_event("a");
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->seq, 8u);
  EXPECT_EQ(ping->data, json({{"ts", clock.now_ms()}}));
  EXPECT_TRUE(s3.drain().empty());
  Stream s4 = subscribe(caps, "a", 7);
  auto replay = s4.rx.drain();
  // The ping replayed, then every pending message anew: none has an event after 7.
  ASSERT_EQ(replay.size(), 4u);
  EXPECT_EQ(replay[0].event, "ping");
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(replay[i].seq, 8 + i);
    EXPECT_EQ(replay[i].data["message_id"], "m" + std::to_string(i));
  }

  // Detaching an older stream leaves the newer one attached.
  caps.detach_event_stream("a", s3.id);
  EXPECT_TRUE(caps.agent_session_info("a")->stream_attached);
  caps.detach_event_stream("a", s4.id);
  EXPECT_FALSE(caps.agent_session_info("a")->stream_attached);
  caps.post_to_agent_mailbox("a", message("m4"));
  EXPECT_TRUE(s4.drain().empty());
}

TEST(CapRegistry, EventLogKeepsTheLast256) {
  CapRegistry caps;
  caps.set_agent_budget("a", 0);
  for (int i = 0; i < 257; ++i) caps.send_ping_event("a");
  Stream s = subscribe(caps, "a", 0);
  auto events = s.rx.drain();
  ASSERT_EQ(events.size(), kEventLogRing);
  EXPECT_EQ(events.front().seq, 2u);
  EXPECT_EQ(events.back().seq, 257u);
  EXPECT_EQ(caps.send_ping_event("a")->seq, 258u);
}

TEST(CapRegistry, MailboxMessageJson) {
  MailboxMessage m{"01H", "agent-2", "prompt", std::nullopt, {{"text", "do it"}}};
  EXPECT_EQ(mailbox_message_json(m).dump(),
            R"({"content":{"text":"do it"},"from":"agent-2","kind":"prompt","message_id":"01H"})");
  m.corr = "c-1";
  EXPECT_EQ(mailbox_message_json(m)["corr"], "c-1");

  // A second post under the same id replaces the message.
  CapRegistry caps;
  caps.set_agent_budget("a", 0);
  caps.post_to_agent_mailbox("a", message("m1", "prompt", "old"));
  caps.post_to_agent_mailbox("a", message("m1", "prompt", "new"));
  Stream s = subscribe(caps, "a");
  auto events = s.rx.drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data["content"], "new");
}

TEST(CapRegistry, StreamEventsAreBoundedConvertedAndRedacted) {
  CapRegistry caps;
  json many = json::array();
  for (int i = 0; i < 1500; ++i) many.push_back({{"seq", i}});
  EXPECT_EQ(caps.append_stream_events("new-agent", {{"turn_id", "t"}, {"events", many}}), 1024u);
  EXPECT_TRUE(caps.agent_session_info("new-agent"));  // created by the stream
  auto stored = caps.take_stream_events("new-agent");
  ASSERT_EQ(stored.size(), 1024u);
  EXPECT_EQ(stored.back().seq, 1023);

  json params = {
      {"turn_id", 5},
      {"session", "sess-1"},
      {"events", json::array({
                     {{"seq", 3}, {"offset", 10}, {"event", {{"type", "base64"}, {"data", "aGVsbG8="}}}},
                     {{"seq", 1.5}, {"offset", "x"}},
                     {{"seq", json(uint64_t{1} << 63)}, {"offset", -4}},
                     "not an object",
                 })},
  };
  EXPECT_EQ(caps.append_stream_events("a", params), 4u);
  auto ev = caps.take_stream_events("a");
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_EQ(ev[0].turn_id, "");
  EXPECT_EQ(ev[0].session, "sess-1");
  EXPECT_EQ(ev[0].seq, 3);
  EXPECT_EQ(ev[0].offset, 10);
  EXPECT_EQ(ev[0].event["data"], kRedactedData);
  EXPECT_EQ(ev[0].event["jaxo_redaction"]["bytes"], 5);
  EXPECT_EQ(ev[1].seq, 0);
  EXPECT_FALSE(ev[1].offset);
  EXPECT_TRUE(ev[1].event.is_null());
  EXPECT_EQ(ev[2].seq, 0);  // beyond signed 64 bits
  EXPECT_EQ(ev[2].offset, -4);
  EXPECT_EQ(ev[3].seq, 0);
  EXPECT_TRUE(ev[3].event.is_null());

  EXPECT_EQ(caps.append_stream_events("a", {{"events", "nope"}}), 0u);
  EXPECT_EQ(caps.append_stream_events("b", json::array()), 0u);
}

// A message posted while a stream attaches reaches that stream exactly once.
TEST(CapRegistry, PostsRacingASubscriptionArriveOnce) {
  CapRegistry caps;
  caps.set_agent_budget("a", 0);
  constexpr int kMessages = 400;
  auto [tx, rx] = base::make_channel<CapEvent>();
  std::thread poster([&] {
    for (int i = 0; i < kMessages; ++i) caps.post_to_agent_mailbox("a", message("m" + std::to_string(i)));
  });
  caps.subscribe_events("a", std::move(tx), std::nullopt);
  poster.join();
  std::map<std::string, int> seen;
  uint64_t last_seq = 0;
  for (auto& e : rx.drain()) {
    EXPECT_GT(e.seq, last_seq);
    last_seq = e.seq;
    ++seen[e.data["message_id"].get<std::string>()];
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kMessages));
  for (const auto& [id, n] : seen) EXPECT_EQ(n, 1) << id;
}

TEST(CapRegistry, CopiesShareOneTable) {
  CapRegistry caps;
  CapRegistry clone = caps;
  std::string token = clone.mint_cap_token("a", 0);
  EXPECT_EQ(caps.token_holder(token)->agent_id, "a");
}

}  // namespace
}  // namespace vumo::runtime::principals
