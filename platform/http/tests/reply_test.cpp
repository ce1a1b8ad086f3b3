#include "vumo/http/reply.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vumo::http {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs await_reply on `ioc` and stores its outcome.
void spawn_wait(asio::io_context& ioc, base::ReplyReceiver<std::string> rx, std::chrono::milliseconds timeout,
                std::optional<ReplyOutcome<std::string>>& out, std::atomic<bool>* waiting = nullptr) {
  asio::co_spawn(
      ioc,
      [rx = std::move(rx), timeout, &out, waiting]() mutable -> asio::awaitable<void> {
        if (waiting) waiting->store(true);
        out = co_await await_reply(std::move(rx), timeout);
      },
      asio::detached);
}

TEST(AwaitReply, GivesTheValueTheDropOrTheTimeOut) {
  enum class Act { kSendFirst, kSendFromThread, kDropFromThread, kNothing };
  struct Case {
    const char* name;
    Act act;
    std::chrono::milliseconds timeout;
    base::ReplyStatus want;
  };
  const Case cases[] = {
      {"already answered", Act::kSendFirst, 20s, base::ReplyStatus::kValue},
      {"answered by another thread", Act::kSendFromThread, 20s, base::ReplyStatus::kValue},
      {"sender dropped by another thread", Act::kDropFromThread, 20s, base::ReplyStatus::kDropped},
      {"no answer", Act::kNothing, 20ms, base::ReplyStatus::kTimedOut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    auto [tx, rx] = base::make_reply<std::string>();
    if (c.act == Act::kSendFirst) tx.send("early");
    std::optional<ReplyOutcome<std::string>> got;
    std::atomic<bool> waiting{false};
    std::atomic<bool> finished{false};
    spawn_wait(ioc, std::move(rx), c.timeout, got, &waiting);
    std::jthread engine([&, tx = std::move(tx)]() mutable {
      while (!waiting.load()) std::this_thread::yield();
      if (c.act == Act::kSendFromThread) tx.send("late");
      if (c.act == Act::kDropFromThread) base::ReplySender<std::string> gone = std::move(tx);
      if (c.act == Act::kNothing) {
        // Hold the sender past the deadline: only the timer may end the wait.
        while (!finished.load()) std::this_thread::yield();
      }
    });
    ioc.run_for(60s);
    finished.store(true);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, c.want);
    if (c.want == base::ReplyStatus::kValue) {
      EXPECT_EQ(*got->value, c.act == Act::kSendFirst ? "early" : "late");
    } else {
      EXPECT_FALSE(got->value.has_value());
    }
  }
}

// Waits that asked to end at a stop end at once once the context's notice
// has stopped, also those that start afterwards; a reply already in still
// wins; other waits, and waits on a context with no notice, wait on.
TEST(AwaitReply, AStoppingServerEndsOnlyTheWaitsThatAskedForIt) {
  struct Case {
    const char* name;
    bool notice;
    AtServerStop at_stop;
    bool answered;
    base::ReplyStatus want;
    bool stopping;
  };
  const Case cases[] = {
      {"asked to end", true, AtServerStop::kEnd, false, base::ReplyStatus::kTimedOut, true},
      {"answered before the stop", true, AtServerStop::kEnd, true, base::ReplyStatus::kValue, false},
      {"waits on", true, AtServerStop::kWaitOn, false, base::ReplyStatus::kTimedOut, false},
      {"no server", false, AtServerStop::kEnd, false, base::ReplyStatus::kTimedOut, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context ioc;
    if (c.notice) asio::use_service<detail::StopNotice>(ioc);
    std::vector<std::optional<ReplyOutcome<std::string>>> got(2);
    std::vector<base::ReplySender<std::string>> senders;
    auto spawn = [&](std::optional<ReplyOutcome<std::string>>& out) {
      auto [tx, rx] = base::make_reply<std::string>();
      if (c.answered) tx.send("in time");
      senders.push_back(std::move(tx));
      // Only the stop can end a wait this long within the run below.
      asio::co_spawn(
          ioc,
          [rx = std::move(rx), &out, at = c.at_stop]() mutable -> asio::awaitable<void> {
            out = co_await await_reply(std::move(rx), 1h, at);
          },
          asio::detached);
    };
    spawn(got[0]);
    ioc.run_for(20ms);
    if (c.notice) asio::use_service<detail::StopNotice>(ioc).stop();
    spawn(got[1]);
    ioc.restart();
    ioc.run_for(200ms);
    for (const auto& outcome : got) {
      const bool ends = c.answered || c.stopping;
      ASSERT_EQ(outcome.has_value(), ends);
      if (!ends) continue;
      EXPECT_EQ(outcome->status, c.want);
      EXPECT_EQ(outcome->server_stopping, c.stopping);
    }
  }
}

TEST(AwaitReply, AReplyAfterTheTimeOutTouchesNothing) {
  auto [tx, rx] = base::make_reply<std::string>();
  {
    asio::io_context ioc;
    std::optional<ReplyOutcome<std::string>> got;
    spawn_wait(ioc, std::move(rx), 1ms, got);
    ioc.run();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->status, base::ReplyStatus::kTimedOut);
    // While the context still exists: nothing is posted to it.
    tx.send("too late");
    ioc.restart();
    EXPECT_EQ(ioc.poll(), 0u);
  }
  auto [tx2, rx2] = base::make_reply<std::string>();
  {
    asio::io_context ioc;
    std::optional<ReplyOutcome<std::string>> got;
    spawn_wait(ioc, std::move(rx2), 1ms, got);
    ioc.run();
  }
  // The context is gone; the sender outlives it (a queued engine request).
  tx2.send("much too late");
}

TEST(AwaitReply, AFrameDestroyedWhileWaitingLeavesTheSenderHarmless) {
  auto [tx, rx] = base::make_reply<std::string>();
  {
    asio::io_context ioc;
    std::optional<ReplyOutcome<std::string>> got;
    spawn_wait(ioc, std::move(rx), 20s, got);
    ioc.run_for(10ms);  // the coroutine is waiting now; the context goes with it
    EXPECT_FALSE(got.has_value());
  }
  tx.send("after the server");
}

TEST(AwaitReply, CancellationEndsTheWaitAsTimedOut) {
  asio::io_context ioc;
  auto [tx, rx] = base::make_reply<std::string>();
  asio::cancellation_signal cancel;
  std::optional<ReplyOutcome<std::string>> got;
  asio::co_spawn(
      ioc,
      [rx = std::move(rx), &got]() mutable -> asio::awaitable<void> { got = co_await await_reply(std::move(rx), 20s); },
      asio::bind_cancellation_slot(cancel.slot(), asio::detached));
  asio::post(ioc, [&] { cancel.emit(asio::cancellation_type::terminal); });
  ioc.run_for(20s);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->status, base::ReplyStatus::kTimedOut);
}

TEST(AwaitBlocking, RunsOnThePoolAndResumesOnTheCallersThread) {
  asio::io_context ioc;
  asio::thread_pool pool(1);
  std::thread::id worker, resumed;
  std::optional<ReplyOutcome<int>> ok, threw;
  asio::co_spawn(
      ioc,
      [&]() -> asio::awaitable<void> {
        ok = co_await await_blocking(pool.get_executor(), [&] {
          worker = std::this_thread::get_id();
          return 42;
        });
        resumed = std::this_thread::get_id();
        threw = co_await await_blocking(pool.get_executor(), []() -> int { throw std::runtime_error("no"); });
      },
      asio::detached);
  ioc.run_for(20s);
  ASSERT_TRUE(ok && threw);
  EXPECT_EQ(ok->status, base::ReplyStatus::kValue);
  EXPECT_EQ(ok->value, 42);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_EQ(resumed, std::this_thread::get_id());
  EXPECT_EQ(threw->status, base::ReplyStatus::kDropped);
}

TEST(AwaitReply, DeadlinesSaturateInsteadOfOverflowing) {
  using clock = std::chrono::steady_clock;
  EXPECT_EQ(deadline_after(clock::duration::max()), clock::time_point::max());
  auto before = clock::now();
  auto d = deadline_after(-5s);
  EXPECT_GE(d, before);
  EXPECT_LE(d, clock::now());
}

}  // namespace
}  // namespace vumo::http
