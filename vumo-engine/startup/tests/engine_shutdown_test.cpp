// The engine's end: signals read from the signalfd, and the ordered close of
// a world holding a break-glass listener, a chain with a buffered record and
// a real store.

#include "vumo/engine/startup/engine_shutdown.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "vumo/core/event_chain.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/startup/api_server_start.hpp"
#include "vumo/engine/store/store_handle.hpp"

namespace vumo::engine::startup {
namespace {

namespace fs = std::filesystem;

struct LogCapture {
  std::vector<std::string> lines;
  LogFn fn() {
    return [this](LogLevel, std::string_view line) { lines.emplace_back(line); };
  }
  bool has(std::string_view part) const {
    for (const auto& l : lines) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

// Blocks the three signals for one test and lets them go again after.
class ShutdownSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto fd = block_shutdown_signals();
    ASSERT_TRUE(fd) << fd.error();
    fd_ = std::make_shared<base::UniqueFd>(std::move(*fd));
  }
  void TearDown() override {
    while (fd_ && take_shutdown_signal(fd_->get())) {
    }
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  }
  std::shared_ptr<base::UniqueFd> fd_;
};

TEST_F(ShutdownSignalsTest, EachSignalIsReadByNameAndNothingElseWaits) {
  EXPECT_EQ(take_shutdown_signal(fd_->get()), std::nullopt);
  for (auto [sig, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}}) {
    ASSERT_EQ(::raise(sig), 0);  // blocked: it waits in the signalfd instead of ending the test
    EXPECT_EQ(take_shutdown_signal(fd_->get()), std::optional<std::string>(name));
    EXPECT_EQ(take_shutdown_signal(fd_->get()), std::nullopt);
  }
}

TEST_F(ShutdownSignalsTest, TheFrameLoopEndsWithStatusZeroOnASignal) {
  LogCapture logs;
  ecs::App app;
  app.insert_resource(EngineLog{logs.fn()});
  app.insert_resource(ShutdownSignals{fd_});
  app.add_systems(ecs::First, ecs::make_system("watch_shutdown_signals", watch_shutdown_signals));
  int frames = 0;
  app.add_systems(ecs::Update, ecs::make_system("count", [&frames](ecs::World&) {
                    if (++frames == 3) ::raise(SIGHUP);
                  }));
  app.set_frame_period(std::chrono::milliseconds(1));
  EXPECT_EQ(app.run(), 0);
  EXPECT_EQ(frames, 4);  // the signal is seen at the start of the next frame
  EXPECT_TRUE(logs.has("[engine] SIGHUP received — shutting down"));
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The world at the end of a run: the listener's hooks and the world both hold
// the store, the chain holds a record it has not written yet. Afterwards the
// record is on disk, the store is closed, and neither the lock file nor the
// socket is left.
TEST(ShutdownEngine, ClosesTheWorldInOrder) {
  testing::TempDir dir;
  LogCapture logs;
  auto app = std::make_unique<ecs::App>();

  std::weak_ptr<store::StoreShared> store_state;
  {
    auto key = std::array<uint8_t, 32>{1};
    auto store = store::open_store(dir.path(), key, [](LogLevel, std::string_view) {});
    ASSERT_TRUE(store) << store.error();
    store_state = store->shared_ptr();
    app->insert_resource(*store);
    BreakglassHooks hooks;
    hooks.wipe_auth_tables = [handle = *store]() -> base::Result<void> {
      if (!handle) return base::Err("no store");
      return base::Ok();
    };
    auto [tx, rx] = base::make_channel<std::string>();
    auto listener = start_breakglass_listener(dir.path(), std::move(hooks), std::move(tx));
    ASSERT_TRUE(listener) << listener.error();
    app->insert_resource(BreakglassServer{std::make_shared<BreakglassListener>(std::move(*listener))});
  }

  const fs::path chain_path = dir.path() / "events.jsonl";
  auto chain = board::open_board_chain(chain_path);
  ASSERT_TRUE(chain) << chain.error();
  chain->with_log([](core::ChainLog& log) {
    core::EventInput in;
    in.kind = "chain.checkpoint";
    in.payload = {{"last_seq", 0}};
    EXPECT_TRUE(core::append_chain_event(log, std::move(in), /*deferred=*/true));
    return 0;
  });
  app->insert_resource(std::move(*chain));
  ASSERT_EQ(read_file(chain_path), "");  // still in the chain's buffer

  shutdown_engine(std::move(app), logs.fn());

  EXPECT_NE(read_file(chain_path).find("\"chain.checkpoint\""), std::string::npos);
  EXPECT_TRUE(store_state.expired());
  EXPECT_FALSE(logs.has("still in use"));
  EXPECT_FALSE(fs::exists(core::lock_path(chain_path)));
  EXPECT_FALSE(fs::exists(dir.path() / "breakglass.sock"));
  ASSERT_FALSE(logs.lines.empty());
  EXPECT_EQ(logs.lines.back(), "[engine] shutdown complete");
}

}  // namespace
}  // namespace vumo::engine::startup
