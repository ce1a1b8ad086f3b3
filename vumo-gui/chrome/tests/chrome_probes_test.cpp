// Reachability probes: where an entry is probed, real connects on loopback
// (a listener, a closed port, a listener whose queue is full), the cache's
// reuse, and a frame that never waits for a probe.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/stub_http_server.hpp"
#include "scoped_env.hpp"
#include "vumo/base/unique_fd.hpp"
#include "vumo/core/engine_listen.hpp"
#include "vumo/core/event_chain.hpp"
#include "vumo/gui/chrome/probes.hpp"
#include "wait_until.hpp"

namespace vumo::gui::chrome {
namespace {

using namespace std::chrono_literals;

files::SwarmEntry local(std::optional<std::string> bind, std::string name = "l") {
  files::SwarmEntry e;
  e.name = std::move(name);
  e.kind = files::SwarmKind::Local;
  e.webhook_bind = std::move(bind);
  return e;
}

files::SwarmEntry remote(std::optional<std::string> url) {
  files::SwarmEntry e;
  e.name = "r";
  e.kind = files::SwarmKind::Remote;
  e.url = std::move(url);
  return e;
}

// A loopback listener with `backlog`; its port.
struct Listener {
  base::UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
  uint16_t port = 0;
  explicit Listener(int backlog = 16) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd.get(), backlog), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  std::string bind() const { return "127.0.0.1:" + std::to_string(port); }
};

uint16_t closed_port() {
  Listener l;
  return l.port;  // closed once l goes
}

TEST(GuiChromeProbes, WhereAnEntryIsProbed) {
  struct Case {
    files::SwarmEntry entry;
    std::optional<ProbeTarget> want;
  };
  const std::vector<Case> cases = {
      {local(std::nullopt), ProbeTarget{"127.0.0.1", 7777, false, kLocalProbeTimeout}},
      {local("127.0.0.1:9100"), ProbeTarget{"127.0.0.1", 9100, false, kLocalProbeTimeout}},
      {local("localhost:9100"), std::nullopt},  // no name lookup for a local entry
      {local("[::1]:9100"), ProbeTarget{"::1", 9100, false, kLocalProbeTimeout}},
      {remote(std::nullopt), std::nullopt},
      {remote("https://box.example.com/api/"), ProbeTarget{"box.example.com", 443, true, kRemoteProbeTimeout}},
      {remote("http://10.1.2.3:8080"), ProbeTarget{"10.1.2.3", 8080, true, kRemoteProbeTimeout}},
      {remote("http://box.example.com"), ProbeTarget{"box.example.com", 443, true, kRemoteProbeTimeout}},  // not 80
      {remote("box.example.com:99999"), ProbeTarget{"box.example.com", 443, true, kRemoteProbeTimeout}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(probe_target(c.entry), c.want) << c.entry.url.value_or(c.entry.webhook_bind.value_or("-"));
}

// A local swarm's dot follows the engine its data folder names: the
// engine's listen file (wherever that engine listens), or the swarm's HTTP
// port while an engine holds the folder's chain lock; an engine on that port
// that holds nothing there is another swarm's and leaves the dot grey.
TEST(GuiChromeProbes, ALocalSwarmIsReachableWhereItsDataFolderSaysItsEngineListens) {
  testing::StubHttpServer engine;
  engine.on("GET", "/healthz", {200, "ok"});
  engine.start();
  const std::string engine_bind = engine.url().substr(std::string("http://").size());
  Listener l;
  vumo::testing::TempDir dir;
  const struct {
    const char* name;
    bool listen_file, lock;
    std::string webhook;
    bool want;
  } cases[] = {
      {"listed-elsewhere", true, false, "127.0.0.1:" + std::to_string(closed_port()), true},
      {"locked", false, true, engine_bind, true},
      {"locked-closed", false, true, "127.0.0.1:" + std::to_string(closed_port()), false},
      {"unrelated-engine-on-its-port", false, false, l.bind(), false},
  };
  std::vector<core::ChainLock> locks;
  for (const auto& c : cases) {
    files::SwarmEntry e = local(c.webhook, c.name);
    e.data_dir = (dir.path() / c.name).string();
    e.engine_bind = "127.0.0.1:5019";
    std::filesystem::create_directories(*e.data_dir);
    if (c.listen_file) {
      const core::EngineListen listen{::getpid(), engine_bind, "127.0.0.1:5019", std::nullopt};
      std::ofstream(core::engine_listen_path(*e.data_dir)) << core::serialize_engine_listen(listen).value();
    }
    if (c.lock)
      locks.push_back(core::acquire_chain_lock(std::filesystem::path(*e.data_dir) / "events.jsonl.lock").value());
    EXPECT_EQ(probe_swarm(e), c.want) << c.name;
  }
  EXPECT_TRUE(probe_swarm(remote("http://127.0.0.1:" + std::to_string(l.port) + "/")));
  EXPECT_FALSE(probe_swarm(local("not an address")));
}

TEST(GuiChromeProbes, AResultIsReusedWhileAtMostTwoWholeSecondsOld) {
  std::atomic<int> probed{0};
  SwarmProbes probes([&](const files::SwarmEntry&) {
    ++probed;
    return true;
  });
  const auto entry = local("127.0.0.1:1");
  const auto t0 = ProbeClock::now();
  EXPECT_EQ(probes.settle(entry, t0), std::nullopt);  // probing
  probes.start_due();
  for (int i = 0; i < 200 && probes.round_in_flight(); ++i) {
    std::this_thread::sleep_for(5ms);
    probes.receive();
  }
  const auto at = probes.results().at("l").probed_at;
  EXPECT_EQ(probes.settle(entry, at + 2900ms), std::optional<bool>(true));
  probes.start_due();
  EXPECT_FALSE(probes.round_in_flight());
  EXPECT_EQ(probed.load(), 1);
  EXPECT_EQ(probes.settle(entry, at + 3s), std::optional<bool>(true));  // the old result while the next runs
  probes.start_due();
  for (int i = 0; i < 200 && probes.round_in_flight(); ++i) {
    std::this_thread::sleep_for(5ms);
    probes.receive();
  }
  EXPECT_EQ(probed.load(), 2);
}

TEST(GuiChromeProbes, AProbeThatHangsNeverDelaysTheFrame) {
  // A listener whose accept queue is full drops further handshakes: the
  // connect waits its whole time-out.
  Listener full(0);
  std::vector<base::UniqueFd> queued;
  for (int i = 0; i < 4; ++i) {
    base::UniqueFd c(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(full.port);
    (void)::connect(c.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
    queued.push_back(std::move(c));
  }
  // The queue is full once one of them is connected: the others wait on
  // their dropped handshakes.
  ASSERT_TRUE(vumo::testing::wait_until([&] {
    for (const auto& c : queued) {
      pollfd p{c.get(), POLLOUT, 0};
      int error = 0;
      socklen_t len = sizeof error;
      if (::poll(&p, 1, 0) == 1 && ::getsockopt(c.get(), SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0)
        return true;
    }
    return false;
  }));
  SwarmProbes probes;
  const auto entry = local(full.bind(), "black-hole");
  for (int frame = 0; frame < 40; ++frame) {
    const auto before = ProbeClock::now();
    (void)probes.settle(entry, before);
    probes.start_due();
    EXPECT_LT(ProbeClock::now() - before, 20ms) << "frame " << frame;
    std::this_thread::sleep_for(15ms);  // a frame's pace
  }
  ASSERT_TRUE(probes.results().contains("black-hole"));
  EXPECT_FALSE(probes.results().at("black-hole").reachable);
}

}  // namespace
}  // namespace vumo::gui::chrome
