// Stream intake: the duplicate filter in memory and in the store, the live
// reply, tool lines and what user events hand to the delivery proof.

#include "vumo/engine/agents/stream_intake.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "vumo/engine/store/store_activity.hpp"

namespace vumo::engine::agents {
namespace {

using nlohmann::json;

json user_text(const char* t) {
  return {{"type", "user"},
          {"message", {{"role", "user"}, {"content", json::array({{{"type", "text"}, {"text", t}}})}}}};
}
json assistant_text(const char* t) {
  return {{"type", "assistant"}, {"message", {{"content", json::array({{{"type", "text"}, {"text", t}}})}}}};
}
json tool_use(const char* name) {
  return {{"type", "assistant"},
          {"message", {{"content", json::array({{{"type", "tool_use"}, {"name", name}, {"input", json::object()}}})}}}};
}

runtime::principals::StreamEvent ev(json event, std::optional<int64_t> offset, std::string session = "s1",
                                    std::string turn = "T1") {
  static int64_t seq = 0;
  return runtime::principals::StreamEvent{std::move(turn), std::move(session), ++seq, offset, std::move(event)};
}

class StreamIntake : public ::testing::Test {
 protected:
  std::vector<TurnEdge> feed(std::vector<runtime::principals::StreamEvent> events, std::vector<TurnEdge> edges = {}) {
    drained_.by_agent["a2"] = DrainedStream{std::move(events), std::move(edges)};
    StreamIntakeCtx ctx{store_ ? &*store_ : nullptr,
                        progress_,
                        detected_,
                        observed_,
                        drained_,
                        lines_,
                        [this](LogLevel, std::string_view l) { log_.emplace_back(l); },
                        1'000};
    return intake_agent_stream(ctx, "a2", "Coder", state_);
  }
  void open_store() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / fmt::format("vumo-intake-{}{}", rd(), rd());
    std::filesystem::create_directories(dir_);
    std::array<uint8_t, 32> key{};
    auto s = store::open_store(dir_, key, [](LogLevel, std::string_view) {});
    ASSERT_TRUE(s.ok()) << s.error();
    store_.emplace(std::move(*s));
  }
  void TearDown() override {
    store_.reset();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::optional<store::StoreHandle> store_;
  std::filesystem::path dir_;
  AgentProgress progress_;
  DetectedDeliveries detected_;
  ObservedUserTexts observed_;
  DrainedStreams drained_;
  std::vector<std::string> lines_;
  std::vector<std::string> log_;
  AgentStreamState state_;
};

TEST(RecentStreamKeysTest, HoldsTheNewest8192KeysPerSessionAndOffset) {
  RecentStreamKeys keys;
  EXPECT_TRUE(keys.insert("s1", 7));
  EXPECT_FALSE(keys.insert("s1", 7));
  EXPECT_TRUE(keys.insert("s2", 7));    // another session is another key
  EXPECT_TRUE(keys.insert("s1|7", 0));  // no confusion between session text and offset
  for (int64_t i = 0; i < 8189; ++i) keys.insert("x", i);
  EXPECT_EQ(keys.size(), kRecentStreamKeys);
  EXPECT_FALSE(keys.insert("s1", 7));  // still the 8192nd newest
  keys.insert("x", -1);
  EXPECT_TRUE(keys.insert("s1", 7));  // pushed out by the 8193rd
}

TEST_F(StreamIntake, DuplicatesAreDroppedBeforeTheyAreExamined) {
  feed({ev(tool_use("Bash"), 5), ev(tool_use("Bash"), 5), ev(tool_use("Bash"), 5, "s2"), ev(tool_use("Read"), {}),
        ev(tool_use("Read"), {})});
  EXPECT_EQ(lines_, (std::vector<std::string>{"Coder 🔧 Bash", "Coder 🔧 Bash", "Coder 🔧 Read", "Coder 🔧 Read"}));
  ASSERT_EQ(progress_.by_agent.count("a2"), 1u);
  EXPECT_EQ(progress_.by_agent["a2"].at_ms, 1'000u);
}

TEST_F(StreamIntake, TheStoreAnswersRepeatsOnceTheMemoryHasForgottenThem) {
  open_store();
  feed({ev(tool_use("Bash"), 5), ev(tool_use("Read"), {})});
  ASSERT_EQ(lines_.size(), 2u);
  for (int64_t i = 0; i < static_cast<int64_t>(kRecentStreamKeys); ++i) state_.keys.insert("other", i);
  lines_.clear();
  feed({ev(tool_use("Bash"), 5), ev(tool_use("Read"), {})});
  // The keyed event is a stored row already; the keyless one is new every time.
  EXPECT_EQ(lines_, (std::vector<std::string>{"Coder 🔧 Read"}));
  EXPECT_TRUE(log_.empty()) << log_.front();

  // The batch answers exactly as one call per event does.
  auto single = store::stream_append_sync(*store_, "a2", "s1", "T1", 1, 5, "{}");
  ASSERT_TRUE(single.ok());
  EXPECT_FALSE(*single);
  auto batch = store::stream_append_batch(*store_, "a2",
                                          {{"s1", "T1", 1, 5, "{}"},
                                           {"s1", "T1", 2, 6, "{}"},
                                           {"s1", "T1", 3, 6, "{}"},
                                           {"s1", "T1", 4, std::nullopt, "{}"}});
  ASSERT_TRUE(batch.ok()) << batch.error();
  std::vector<bool> fresh;
  for (const auto& a : *batch) fresh.push_back(a.is_new && !a.error);
  EXPECT_EQ(fresh, (std::vector<bool>{false, true, false, true}));
}

TEST_F(StreamIntake, UserEventsFeedTheDeliveryProof) {
  const std::string envelope = R"(<AgentPrompt id="P1" from="Planner">hi</AgentPrompt>)";
  feed({ev(user_text(envelope.c_str()), 1), ev(assistant_text(envelope.c_str()), 2)});
  EXPECT_EQ(detected_.pairs, (std::vector<std::pair<std::string, std::string>>{{"P1", "a2"}}));
  // Every string of the message, in key order: the walk takes the item's type
  // and the role too.
  EXPECT_EQ(observed_.pairs,
            (std::vector<std::pair<std::string, std::string>>{{"a2", envelope}, {"a2", "text"}, {"a2", "user"}}));
}

TEST_F(StreamIntake, TheLiveReplyGrowsPerTurnAndStaysSealed) {
  auto edges = feed({ev(assistant_text("Hel"), 1, "s1", "T1"), ev(assistant_text("lo"), 2, "s1", "T1")},
                    {TurnEdge{TurnEdgeKind::kStarted, "T1"}});
  EXPECT_EQ(edges, (std::vector<TurnEdge>{{TurnEdgeKind::kStarted, "T1"}}));
  EXPECT_EQ(state_.acc.text, "Hello");
  EXPECT_EQ(state_.acc.turn_id, "T1");

  seal_streaming_reply(state_.acc);  // not complete yet: nothing happens
  EXPECT_EQ(state_.acc.text, "Hello");

  feed({ev(json{{"type", "result"}}, 3, "s1", "T1")});
  EXPECT_TRUE(state_.acc.complete);
  seal_streaming_reply(state_.acc);
  EXPECT_EQ(state_.acc.turn_id, std::nullopt);
  EXPECT_EQ(state_.acc.sealed_turn_id, "T1");
  EXPECT_FALSE(collect_assistant_reply_text(state_.acc, "T1", assistant_text("late")));
  EXPECT_TRUE(state_.acc.text.empty());

  EXPECT_TRUE(collect_assistant_reply_text(state_.acc, "T2", assistant_text("new")));
  EXPECT_TRUE(collect_assistant_reply_text(state_.acc, "T3", assistant_text("other")));
  EXPECT_EQ(state_.acc.text, "other");  // another turn id starts over
}

TEST_F(StreamIntake, ToolNamesCannotCarryControlCharacters) {
  feed({ev(tool_use("Bash\n[engine] forged\x1b[2J"), 1)});
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].find('\n'), std::string::npos);
  EXPECT_EQ(lines_[0].find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace vumo::engine::agents
