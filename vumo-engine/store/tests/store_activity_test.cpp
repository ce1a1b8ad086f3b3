// Mailbox, agent streams with retention, conversations and usage against a
// real store.

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include <cstdlib>
#include <thread>

#include "durable_store_fixture.hpp"
#include "scoped_env.hpp"
#include "vumo/engine/store/store_activity.hpp"
#include "vumo/engine/store/store_rules.hpp"

namespace vumo::engine::store::testing {
namespace {

using nlohmann::json;

TEST_F(DurableStoreTest, MailboxEnqueueAckAndCount) {
  EXPECT_EQ(*count_unacked_mailbox(store_), 0u);
  EXPECT_EQ(*mailbox_message_acked(store_, "m1"), std::nullopt);
  ASSERT_TRUE(enqueue_mailbox_message(store_, "a1", "m1", "s", "first", "c"));
  ASSERT_TRUE(enqueue_mailbox_message(store_, "a1", "m1", "s", "second", "c"));  // no second row
  ASSERT_TRUE(enqueue_mailbox_message(store_, "a1", "m2", "s", "hi", "c"));
  EXPECT_EQ(rows("SELECT msg_id, content, ord FROM _mailbox ORDER BY ord"),
            json::array({{{"msg_id", "m1"}, {"content", "first"}, {"ord", 0}},
                         {{"msg_id", "m2"}, {"content", "hi"}, {"ord", 2}}}));
  EXPECT_EQ(*mailbox_message_acked(store_, "m1"), false);
  ASSERT_TRUE(ack_mailbox_message(store_, "m1"));
  ASSERT_TRUE(ack_mailbox_message(store_, "m1"));
  ASSERT_TRUE(ack_mailbox_message(store_, "nobody"));
  EXPECT_EQ(*mailbox_message_acked(store_, "m1"), true);
  EXPECT_EQ(*count_unacked_mailbox(store_), 1u);
  ASSERT_TRUE(enqueue_mailbox_message(store_, "a1", "m1", "s", "again", "c"));
  EXPECT_EQ(*mailbox_message_acked(store_, "m1"), true);
  EXPECT_EQ(count("_mailbox"), 2);
  // A restart starts the order again.
  open();
  ASSERT_TRUE(enqueue_mailbox_message(store_, "a1", "m3", "s", "x", "c"));
  EXPECT_EQ(rows("SELECT ord FROM _mailbox WHERE msg_id = 'm3'"), json::array({{{"ord", 0}}}));
}

TEST_F(DurableStoreTest, StreamAppendsOncePerOffset) {
  EXPECT_TRUE(*stream_append_sync(store_, "a", "s1", "t", 1, 0, R"({"n":1})"));
  EXPECT_FALSE(*stream_append_sync(store_, "a", "s1", "t", 9, 0, R"({"n":2})"));
  EXPECT_TRUE(*stream_append_sync(store_, "a", "s2", "t", 1, 0, R"({"n":3})"));
  EXPECT_TRUE(*stream_append_sync(store_, "a", "s1", "t", 2, std::nullopt, "{}"));
  EXPECT_TRUE(*stream_append_sync(store_, "a", "s1", "t", 2, std::nullopt, "{}"));
  EXPECT_EQ(count("_agent_stream"), 4);
  EXPECT_EQ(rows("SELECT event, seq FROM type::record('_agent_stream', 'a|s1|0')"),
            json::array({{{"event", R"({"n":1})"}, {"seq", 1}}}));
  auto rec = from_object<AgentStreamRecord>(rows("SELECT * FROM _agent_stream WHERE offset = NONE LIMIT 1")[0]);
  ASSERT_TRUE(rec) << rec.error();
  EXPECT_FALSE(rec->offset.has_value());
}

TEST_F(DurableStoreTest, RetentionPrunesOldRowsAndKeepsNewOnes) {
  auto event = [](std::string session, int64_t ts) {
    return json{{"agent_id", "a"}, {"session_id", session}, {"turn_id", "t"}, {"seq", 1},
                {"ord", 1},        {"event", "{}"},         {"ts", ts}};
  };
  exec("CREATE _agent_stream CONTENT $c", {{"c", event("s1", 999)}});
  exec("CREATE _agent_stream CONTENT $c", {{"c", event("s1", 1000)}});
  exec("CREATE _agent_stream CONTENT $c", {{"c", event("s2", 10)}});
  exec("CREATE _agent_stream CONTENT $c", {{"c", event("s3", 10)}});
  auto skip_s3 = [](const std::string&, const std::string& s, int64_t) { return s != "s3"; };
  auto pruned = prune_agent_stream_rows(store_.db(), 1000, skip_s3);
  ASSERT_TRUE(pruned) << pruned.error();
  EXPECT_EQ(*pruned, 2u);
  EXPECT_EQ(rows("SELECT session_id, ts FROM _agent_stream ORDER BY session_id"),
            json::array({{{"session_id", "s1"}, {"ts", 1000}}, {{"session_id", "s3"}, {"ts", 10}}}));
  EXPECT_EQ(*prune_agent_stream_rows(store_.db(), 1000, nullptr), 1u);
  EXPECT_EQ(*prune_agent_stream_rows(store_.db(), 1000, nullptr), 0u);
  EXPECT_EQ(retention_window_ms(14), 14 * 86'400'000LL);
  EXPECT_EQ(retention_window_ms(UINT64_MAX), INT64_MAX);
}

TEST_F(DurableStoreTest, RetentionStartUp) {
  ::vumo::testing::ScopedEnv env;
  env.set("JAXO_STREAM_RETAIN_DAYS", "0");
  prune_agent_stream(store_, stream_retain_days(logs_.fn()), true, nullptr);
  EXPECT_TRUE(logs_.has("[engine] _agent_stream retention DISABLED (JAXO_STREAM_RETAIN_DAYS=0)"));
  EXPECT_FALSE(logs_.has("one-shot"));
  env.unset("JAXO_STREAM_RETAIN_DAYS");
  EXPECT_EQ(stream_retain_days(logs_.fn()), 14u);

  // Prune-now runs the first pass at once: an old row goes, a fresh one stays.
  exec("CREATE _agent_stream CONTENT $c", {{"c",
                                            {{"agent_id", "a"},
                                             {"session_id", "s"},
                                             {"turn_id", "t"},
                                             {"seq", 1},
                                             {"ord", 1},
                                             {"event", "{}"},
                                             {"ts", 5}}}});
  ASSERT_TRUE(stream_append_sync(store_, "a", "s", "t", 2, std::nullopt, "{}"));
  prune_agent_stream(store_, 1, true, [](const std::string&, const std::string&, int64_t) { return true; });
  for (int i = 0; i < 200 && !logs_.has("retention: pruned"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(logs_.has("[engine] JAXO_STREAM_PRUNE_NOW=1 — one-shot _agent_stream prune"));
  EXPECT_TRUE(logs_.has("[engine] _agent_stream retention: pruned 1 rows older than 1d"));
  EXPECT_EQ(count("_agent_stream"), 1);
}

// The last handle closes the store on the thread that drops it, also while a
// retention pass is running on `vumo-store`: the task never owns the store.
TEST_F(DurableStoreTest, RetentionNeverHoldsTheStoreOpen) {
  exec("CREATE _agent_stream CONTENT $c", {{"c",
                                            {{"agent_id", "a"},
                                             {"session_id", "s"},
                                             {"turn_id", "t"},
                                             {"seq", 1},
                                             {"ord", 1},
                                             {"event", "{}"},
                                             {"ts", 5}}}});
  std::promise<void> entered;
  std::promise<void> go;
  std::shared_future<void> go_on = go.get_future().share();
  std::atomic<bool> first{true};
  prune_agent_stream(store_, 1, true, [&](const std::string&, const std::string&, int64_t) {
    if (first.exchange(false)) {
      entered.set_value();
      go_on.wait();
    }
    return true;
  });
  entered.get_future().wait();
  std::weak_ptr<StoreShared> watch = store_.shared_ptr();
  go.set_value();
  store_ = StoreHandle();  // joins `vumo-store`, which ends the pass first
  EXPECT_TRUE(watch.expired());
}

TEST_F(DurableStoreTest, ConversationTurnsSummariesAndWindow) {
  EXPECT_TRUE(load_recent_turns(store_, "a", 10)->empty());
  auto mark0 = store_compaction_summary(store_, "a", "nothing yet");
  ASSERT_TRUE(mark0) << mark0.error();
  EXPECT_EQ(mark0->ord, 0);
  EXPECT_EQ(mark0->ts, 0);
  for (int i = 0; i < 4; ++i)
    ASSERT_TRUE(append_conversation_turn(store_, "a", i % 2 ? "answer" : "prompt", "t" + std::to_string(i), "s", "c"));
  auto window = load_conversation_window(store_, "a", 30, 8000);
  ASSERT_TRUE(window) << window.error();
  ASSERT_EQ(window->size(), 5u);  // summary + every turn after a (0, 0) watermark
  EXPECT_EQ((*window)[0], (SeedTurn{"summary", "nothing yet"}));
  EXPECT_EQ((*window)[1].second, "t0");
  EXPECT_EQ((*window)[4].second, "t3");

  auto mark = store_compaction_summary(store_, "a", "covers t0..t3");
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->ord, 4);  // the newest turn's order number
  ASSERT_TRUE(append_conversation_turn(store_, "a", "prompt", "t4", "s", "c"));
  ASSERT_TRUE(append_conversation_turn(store_, "a", "answer", "t5", "s", "c"));
  window = load_conversation_window(store_, "a", 30, 8000);
  ASSERT_TRUE(window);
  EXPECT_EQ(*window, (std::vector<SeedTurn>{{"summary", "covers t0..t3"}, {"prompt", "t4"}, {"answer", "t5"}}));
  EXPECT_EQ(load_conversation_window(store_, "a", 1, 8000)->back().second, "t5");

  auto recent = load_recent_turns(store_, "a", 3);
  ASSERT_TRUE(recent);
  ASSERT_EQ(recent->size(), 3u);
  EXPECT_EQ((*recent)[0].text, "t3");  // summaries play no part; oldest first
  EXPECT_EQ((*recent)[2].text, "t5");

  // A plain turn cannot take the summary role.
  EXPECT_FALSE(append_conversation_turn(store_, "a", "summary", "fake", "s", "c"));
  ASSERT_TRUE(load_conversation_window(store_, "a", 30, 8000));
}

TEST(ConversationBudget, NewestTurnAlwaysFits) {
  const std::vector<SeedTurn> turns = {
      {"prompt", std::string(40, 'a')}, {"answer", std::string(40, 'b')}, {"prompt", std::string(400, 'c')}};
  EXPECT_EQ(budget_conversation_window(std::nullopt, turns, 5).size(), 1u);
  EXPECT_EQ(budget_conversation_window(std::nullopt, turns, 110).size(), 2u);
  auto with_summary = budget_conversation_window(std::string(8, 's'), turns, 1000);
  ASSERT_EQ(with_summary.size(), 4u);
  EXPECT_EQ(with_summary[0].first, "summary");
  EXPECT_EQ(with_summary[1].second, turns[0].second);
}

TEST_F(DurableStoreTest, UsageTotals) {
  auto none = load_agent_usage_totals(store_, "a");
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->tokens, 0u);
  EXPECT_EQ(none->turns, 0u);
  ASSERT_TRUE(append_usage_record(store_, "a", UsageReport{"m", 100, 50, 7, 9, 0.25, 10}, 1));
  ASSERT_TRUE(append_usage_record(store_, "a", UsageReport{"m", 100, 50, 0, 0, 1.0, 10}, 2));
  ASSERT_TRUE(append_usage_record(store_, "b", UsageReport{"m", 5, 5, 0, 0, -9.0, 10}, 2));
  auto a = load_agent_usage_totals(store_, "a");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->tokens, 300u);
  EXPECT_EQ(a->turns, 2u);
  EXPECT_DOUBLE_EQ(a->cost_usd, 1.25);
  EXPECT_DOUBLE_EQ(load_agent_usage_totals(store_, "b")->cost_usd, 0.0);
}

// role:text:sender of each turn.
std::vector<std::string> turn_texts(const std::vector<ConversationTurn>& ts) {
  std::vector<std::string> out;
  for (const auto& t : ts) out.push_back(t.role + ":" + t.text + ":" + t.sender);
  return out;
}

struct BatchedReads {
  std::vector<base::Result<std::vector<ConversationTurn>>> turns;
  std::vector<base::Result<UsageTotals>> totals;
};

// The batched turn and usage reads of `ids`, each answer held against what
// the one-agent reads answer for its id.
BatchedReads batched_reads_matching_one_agent_reads(const StoreHandle& store, const std::vector<std::string>& ids,
                                                    uint64_t limit) {
  BatchedReads got{load_recent_turns_for(store, ids, limit), load_agent_usage_totals_for(store, ids)};
  EXPECT_EQ(got.turns.size(), ids.size());
  EXPECT_EQ(got.totals.size(), ids.size());
  for (size_t i = 0; i < ids.size() && i < got.turns.size() && i < got.totals.size(); ++i) {
    auto one_turns = load_recent_turns(store, ids[i], limit);
    auto one_total = load_agent_usage_totals(store, ids[i]);
    EXPECT_TRUE(one_turns && got.turns[i]) << ids[i];
    EXPECT_TRUE(one_total && got.totals[i]) << ids[i];
    if (!one_turns || !got.turns[i] || !one_total || !got.totals[i]) continue;
    EXPECT_EQ(turn_texts(*got.turns[i]), turn_texts(*one_turns)) << ids[i];
    EXPECT_EQ(got.totals[i]->tokens, one_total->tokens) << ids[i];
    EXPECT_EQ(got.totals[i]->turns, one_total->turns) << ids[i];
    EXPECT_DOUBLE_EQ(got.totals[i]->cost_usd, one_total->cost_usd) << ids[i];
  }
  return got;
}

// The batched reads answer per id exactly what the one-agent reads answer, in
// the ids' order: an agent with rows, one without, one listed twice, and an
// id that differs from another only by its case.
TEST_F(DurableStoreTest, BatchedAgentReadsMatchTheOneAgentReads) {
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(append_conversation_turn(store_, "a", i % 2 ? "answer" : "prompt", "a" + std::to_string(i), "s", "c"));
  ASSERT_TRUE(append_conversation_turn(store_, "A", "prompt", "upper", "s", "c"));
  ASSERT_TRUE(store_compaction_summary(store_, "a", "not a turn"));
  ASSERT_TRUE(append_usage_record(store_, "a", UsageReport{"m", 10, 5, 0, 0, 0.5, 1}, 1));
  ASSERT_TRUE(append_usage_record(store_, "a", UsageReport{"m", 1, 1, 0, 0, 0.25, 1}, 2));
  ASSERT_TRUE(append_usage_record(store_, "A", UsageReport{"m", 3, 0, 0, 0, 2.0, 1}, 2));

  const std::vector<std::string> ids = {"a", "nobody", "A", "a"};
  const auto [turns, totals] = batched_reads_matching_one_agent_reads(store_, ids, 3);
  ASSERT_FALSE(::testing::Test::HasFailure());
  EXPECT_EQ(turn_texts(*turns[0]), (std::vector<std::string>{"prompt:a2:s", "answer:a3:s", "prompt:a4:s"}));
  EXPECT_TRUE(turns[1]->empty());
  EXPECT_EQ(turn_texts(*turns[2]), (std::vector<std::string>{"prompt:upper:s"}));
  EXPECT_EQ(totals[0]->tokens, 17u);
  EXPECT_EQ(totals[1]->turns, 0u);
  EXPECT_DOUBLE_EQ(totals[2]->cost_usd, 2.0);

  EXPECT_TRUE(load_recent_turns_for(store_, {}, 3).empty());
  EXPECT_TRUE(load_agent_usage_totals_for(store_, {}).empty());
}

// On a board where most agents have no rows, the batched reads skip those
// agents and must still answer each id what the one-agent reads answer: ids
// that extend one another, an agent whose only row is a summary, one whose
// rows were deleted, one with rows in one table only. With the agent indexes
// gone they read every agent and answer the same.
TEST_F(DurableStoreTest, BatchedAgentReadsSkipOnlyAgentsWithoutRows) {
  std::vector<std::string> ids;
  for (int i = 0; i < 40; ++i) ids.push_back("ag" + std::to_string(i));
  ids.insert(ids.end(), {"ag", "ag1 ", "summary-only", "deleted", "usage-only", "turns-only", "ag1"});
  for (const std::string id : {"ag", "ag1", "ag10", "ag12", "ag33", "turns-only", "deleted"}) {
    ASSERT_TRUE(append_conversation_turn(store_, id, "prompt", id + " asks", "s", "c"));
    ASSERT_TRUE(append_conversation_turn(store_, id, "answer", id + " hears", "s", "c"));
  }
  ASSERT_TRUE(store_compaction_summary(store_, "summary-only", "no turns"));
  for (const std::string id : {"ag", "ag1", "ag10", "ag33", "usage-only", "deleted"}) {
    ASSERT_TRUE(
        append_usage_record(store_, id, UsageReport{"m", 10, static_cast<int64_t>(id.size()), 0, 0, 0.5, 1}, 1));
  }
  exec("DELETE _conversation WHERE agent_id = 'deleted'; DELETE _usage WHERE agent_id = 'deleted'");

  auto expect_one_agent_answers = [&] {
    const auto [turns, totals] = batched_reads_matching_one_agent_reads(store_, ids, 5);
    ASSERT_FALSE(::testing::Test::HasFailure());
    size_t with_turns = 0, with_usage = 0;
    for (size_t i = 0; i < ids.size(); ++i) {
      with_turns += turns[i]->empty() ? 0 : 1;
      with_usage += totals[i]->turns == 0 ? 0 : 1;
    }
    // ag1 is listed twice; "ag1 " is not ag1.
    EXPECT_EQ(with_turns, 7u);
    EXPECT_EQ(with_usage, 6u);
    EXPECT_EQ(turn_texts(*turns.back()), (std::vector<std::string>{"prompt:ag1 asks:s", "answer:ag1 hears:s"}));
    EXPECT_EQ(totals.back()->tokens, 13u);
  };
  expect_one_agent_answers();
  exec("REMOVE INDEX conv_agent ON _conversation; REMOVE INDEX usage_agent ON _usage");
  expect_one_agent_answers();
}

}  // namespace
}  // namespace vumo::engine::store::testing
