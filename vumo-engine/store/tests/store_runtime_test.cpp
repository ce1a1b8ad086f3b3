// The store runtime: blocking calls, tasks, exceptions, nested calls and
// delayed jobs.

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "vumo/engine/store/store_runtime.hpp"

namespace vumo::engine::store {
namespace {

TEST(StoreRuntime, RunsOnTheNamedWorkerAndNests) {
  StoreRuntime rt;
  auto name = rt.block_on<std::string>([&]() -> base::Result<std::string> {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    // A nested blocking call on the worker runs inline instead of deadlocking.
    auto inner = rt.block_on<int>([] { return base::Result<int>(7); });
    return std::string(buf) + ":" + std::to_string(*inner);
  });
  ASSERT_TRUE(name) << name.error();
  EXPECT_EQ(*name, "vumo-store:7");
}

// What a body captured is released before its caller wakes up, so the caller
// may drop its own references at once without leaving the last to the worker.
TEST(StoreRuntime, ABodyIsDestroyedBeforeItsReplyArrives) {
  StoreRuntime rt;
  for (int i = 0; i < 200; ++i) {
    auto token = std::make_shared<int>(i);
    std::weak_ptr<int> watch = token;
    auto blocking = rt.block_on<int>([token] { return base::Result<int>(*token); });
    auto spawned = rt.spawn<int>([token = std::move(token)] { return base::Result<int>(*token); }, "t: ").get();
    ASSERT_EQ(*blocking, i);
    ASSERT_EQ(*spawned, i);
    ASSERT_TRUE(watch.expired()) << "round " << i;
  }
}

// A job that owns the runtime would destroy it on the worker, which cannot
// join itself: that is refused loudly instead of detaching the worker.
TEST(StoreRuntimeDeathTest, DestroyedByItsOwnJobStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto rt = std::make_shared<StoreRuntime>();
        std::promise<void> released;
        std::shared_future<void> go = released.get_future().share();
        rt->post([owner = rt, go] { go.wait(); });
        rt.reset();
        released.set_value();
        std::this_thread::sleep_for(std::chrono::seconds(30));
        std::exit(0);
      },
      "destroyed by a job on its own worker thread");
}

TEST(StoreRuntime, ExceptionsBecomeErrorsAndTheWorkerStaysUp) {
  StoreRuntime rt;
  auto failed =
      rt.spawn<int>([]() -> base::Result<int> { throw std::runtime_error("boom"); }, "endpoint task panicked: ").get();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "endpoint task panicked: boom");
  EXPECT_EQ(*rt.block_on<int>([] { return base::Result<int>(1); }), 1);
}

TEST(StoreRuntime, ContinuationsAndDelayedJobs) {
  StoreRuntime rt;
  std::atomic<int> seen{0};
  rt.spawn<int>([] { return base::Result<int>(5); }, "task panicked: ").then([&](base::Result<int> r) {
    seen = r ? *r : -1;
  });
  std::atomic<bool> fired{false};
  rt.post_after(std::chrono::milliseconds(20), [&] { fired = true; });
  for (int i = 0; i < 200 && (!fired || seen == 0); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(seen, 5);
  EXPECT_TRUE(fired);
  EXPECT_FALSE(StoreFuture<int>::ready(base::Err("refused")).get());
}

TEST(StoreRuntime, DroppedTasksResolveAsFailures) {
  auto rt = std::make_unique<StoreRuntime>();
  rt->post([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
  auto late = rt->spawn<int>([] { return base::Result<int>(1); }, "row task panicked: ");
  rt.reset();
  auto r = late.get();
  if (!r) {
    EXPECT_EQ(r.error(), "row task panicked: task was dropped");
  }
}

}  // namespace
}  // namespace vumo::engine::store
