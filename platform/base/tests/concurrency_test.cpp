#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "vumo/base/channel.hpp"
#include "vumo/base/held_replies.hpp"
#include "vumo/base/oneshot.hpp"
#include "vumo/base/thread.hpp"

namespace vumo::base {
namespace {

using namespace std::chrono_literals;

TEST(Channel, ManyProducersOneConsumerLosesNothing) {
  auto [tx, rx] = make_channel<int>();
  {
    std::vector<std::jthread> producers;
    for (int p = 0; p < 4; ++p) {
      producers.push_back(spawn_named("producer", [tx = tx, p] {
        for (int i = 0; i < 1000; ++i) tx.send(p * 1000 + i);
      }));
    }
  }
  tx = Sender<int>();  // drop the last sender
  std::set<int> seen;
  while (auto v = rx.recv()) seen.insert(*v);
  EXPECT_EQ(seen.size(), 4000u);
  EXPECT_TRUE(rx.closed());
}

TEST(Channel, SendFailsOnceReceiverIsGone) {
  auto [tx, rx] = make_channel<int>();
  EXPECT_TRUE(tx.send(1));
  EXPECT_EQ(rx.drain(), std::vector<int>{1});
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send(2));
}

TEST(Oneshot, TellsValueTimeoutAndDroppedApart) {
  {
    auto [tx, rx] = make_reply<std::string>();
    auto t = spawn_named("replier", [tx = std::move(tx)]() mutable { tx.send("pong"); });
    std::string out;
    EXPECT_EQ(rx.wait_for(5s, &out), ReplyStatus::kValue);
    EXPECT_EQ(out, "pong");
  }
  {
    auto [tx, rx] = make_reply<std::string>();
    std::string out;
    EXPECT_EQ(rx.wait_for(10ms, &out), ReplyStatus::kTimedOut);
    tx.send("late");
    EXPECT_EQ(rx.try_take(&out), ReplyStatus::kValue);
  }
  {
    auto [tx, rx] = make_reply<int>();
    { auto dropped = std::move(tx); }
    int out = 0;
    EXPECT_EQ(rx.wait_for(5s, &out), ReplyStatus::kDropped);
  }
}

TEST(Oneshot, ReadyCallbackRunsOnceWhenSettled) {
  auto [tx, rx] = make_reply<int>();
  int calls = 0;
  rx.on_ready([&] { ++calls; });
  tx.send(7);
  tx.send(8);  // ignored: already settled
  EXPECT_EQ(calls, 1);
  int out = 0;
  EXPECT_EQ(rx.try_take(&out), ReplyStatus::kValue);
  EXPECT_EQ(out, 7);

  auto [tx2, rx2] = make_reply<int>();
  { auto dropped = std::move(tx2); }
  rx2.on_ready([&] { ++calls; });  // already settled: runs at once
  EXPECT_EQ(calls, 2);
}

// Held answers wait for release; a failed step swaps in the failure answer
// only for the replies that claimed the step's work.
TEST(HeldReplies, AnswerOnlyOnReleaseAndSwapClaimsWhenTheStepFailed) {
  for (const bool succeeded : {true, false}) {
    SCOPED_TRACE(succeeded ? "succeeded" : "failed");
    HeldReplies held;
    auto [claim_tx, claim_rx] = make_reply<std::string>();
    auto [plain_tx, plain_rx] = make_reply<int>();
    held.hold(std::move(claim_tx), std::string("saved"), std::optional<std::string>("not saved"));
    held.hold(std::move(plain_tx), 404);
    EXPECT_EQ(held.size(), 2u);
    EXPECT_EQ(held.claims(), 1u);
    std::string text;
    int code = 0;
    EXPECT_EQ(claim_rx.try_take(&text), ReplyStatus::kTimedOut);
    EXPECT_EQ(plain_rx.try_take(&code), ReplyStatus::kTimedOut);

    held.release(succeeded);
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(held.claims(), 0u);
    ASSERT_EQ(claim_rx.try_take(&text), ReplyStatus::kValue);
    EXPECT_EQ(text, succeeded ? "saved" : "not saved");
    ASSERT_EQ(plain_rx.try_take(&code), ReplyStatus::kValue);
    EXPECT_EQ(code, 404);
  }
  auto [tx, rx] = make_reply<int>();
  {
    HeldReplies dropped;
    dropped.hold(std::move(tx), 1, std::optional<int>(2));
  }
  int out = 0;
  EXPECT_EQ(rx.try_take(&out), ReplyStatus::kDropped);
}

TEST(Thread, LongNamesAreShortenedAtCharacterBoundaries) {
  EXPECT_EQ(kernel_thread_name("vumo-webhook"), "vumo-webhook");
  EXPECT_EQ(kernel_thread_name("vumo-media-relay"), "vumo-media-rela");
  EXPECT_EQ(kernel_thread_name("vumo-\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"),
            "vumo-\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
  EXPECT_EQ(kernel_thread_name("vumo-m\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"),
            "vumo-m\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
  std::string seen;
  spawn_named("vumo-script-run-long", [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    seen = buf;
  }).join();
  EXPECT_EQ(seen, "vumo-script-run");
}

}  // namespace
}  // namespace vumo::base
