// Whose engine holds a data folder: the listen file counts only while its
// process lives and its /healthz answers; the chain lock is read from the
// kernel's lock table, never taken, and a lock file nobody holds is nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "clean_env.hpp"
#include "support/stub_http_server.hpp"
#include "vumo/core/event_chain.hpp"
#include "vumo/gui/connection/engine_presence.hpp"

namespace vumo::gui::connection {
namespace {

namespace fs = std::filesystem;
using testing::StubHttpServer;

// A pid no process has: the highest the kernel hands out, plus one.
int64_t dead_pid() {
  std::ifstream max("/proc/sys/kernel/pid_max");
  int64_t n = 4194304;
  max >> n;
  return n + 1;
}

TEST(GuiEnginePresence, AListenFileCountsWhileItsEngineLivesAndAnswers) {
  CleanEnv clean;
  StubHttpServer ok, unwell;
  ok.on("GET", "/healthz", {200, "ok"});
  ok.start();
  unwell.on("GET", "/healthz", {503, "starting"});
  unwell.start();
  auto host = [](const StubHttpServer& s) { return s.url().substr(std::string("http://").size()); };
  const auto http = common::curl_http_client();
  const struct {
    const char* name;
    std::optional<std::string> text;  // none: no file
    bool live;
  } cases[] = {
      {"none", std::nullopt, false},
      {"unreadable", "pid = ", false},
      {"dead-pid", fmt::format("pid = {}\nwebhook_bind = \"{}\"\nengine_bind = \"x\"\n", dead_pid(), host(ok)), false},
      {"not-ok", fmt::format("pid = {}\nwebhook_bind = \"{}\"\nengine_bind = \"x\"\n", ::getpid(), host(unwell)),
       false},
      {"live",
       fmt::format("pid = {}\nwebhook_bind = \"{}\"\nengine_bind = \"e:1\"\nmedia_bind = \"m:2\"\n", ::getpid(),
                   host(ok)),
       true},
  };
  for (const auto& c : cases) {
    const fs::path dir = clean.dir.path() / c.name;
    fs::create_directories(dir);
    if (c.text) std::ofstream(dir / "engine-listen.toml") << *c.text;
    const auto listen = live_engine_listen(dir, *http);
    EXPECT_EQ(listen.has_value(), c.live) << c.name;
    if (!listen) continue;
    EXPECT_EQ(listen->webhook_bind, host(ok));
    EXPECT_EQ(listen->engine_bind, "e:1");
    EXPECT_EQ(listen->media_bind, "m:2");
  }
}

TEST(GuiEnginePresence, TheChainLockIsReadNotTaken) {
  CleanEnv clean;
  const fs::path dir = clean.dir.path();
  EXPECT_FALSE(chain_lock_holder(dir).has_value()) << "no lock file";
  {
    auto lock = core::acquire_chain_lock(dir / "events.jsonl.lock");
    ASSERT_TRUE(lock.ok()) << lock.error();
    EXPECT_EQ(chain_lock_holder(dir), ::getpid());
    EXPECT_EQ(chain_lock_holder(dir), ::getpid()) << "looking did not take it";
    auto second = core::acquire_chain_lock(dir / "events.jsonl.lock");
    EXPECT_FALSE(second.ok()) << "still held by its holder alone";
  }
  EXPECT_FALSE(chain_lock_holder(dir).has_value()) << "released";
  // A file left behind by a holder that died, naming a pid that lives (ours):
  // nobody holds the lock, so nobody holds the folder.
  std::ofstream(dir / "events.jsonl.lock") << ::getpid();
  EXPECT_FALSE(chain_lock_holder(dir).has_value());
}

}  // namespace
}  // namespace vumo::gui::connection
