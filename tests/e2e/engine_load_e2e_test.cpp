// A real engine under hostile and heavy load: idle API connections and
// half-open client links held open by the thousand leave a well-behaved
// client served; a connect token opens one link only; a signal under load
// ends the engine at once with status 0 and every acknowledged write kept.
//
// The flood's size is set by VUMO_E2E_FLOOD_API_CONNECTIONS and
// VUMO_E2E_FLOOD_LINK_CONNECTIONS (small by default, to keep the suite
// fast), the engine's API connection cap by VUMO_E2E_FLOOD_API_CAP; e.g.
// 20000, 3000 and 1024 for the full-size run. Figures are printed, not
// asserted: the test asserts that the client is served.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "vumo/base/unique_fd.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b6b";

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }

size_t setting(const char* name, size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::stoul(v) : fallback;
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// From 127.0.0.`source`: a flood spread over a few source addresses leaves
// the kernel's search for a free local port short.
int connect_loopback(int port, uint8_t source = 1) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof on);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + source);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// TCP connections to loopback ports held open by child processes, each
// within its own descriptor limit, so that a flood is not bounded by this
// process's; they come from 127.0.0.1 to 127.0.0.8 in turn. A connection
// says nothing, or sends `first_words` (every other one) and then nothing.
class HeldConnections {
 public:
  HeldConnections() = default;
  ~HeldConnections() {
    // Every parent end first: a later child holds copies of the earlier
    // children's ends, and lets them go only when it exits itself.
    for (auto& c : children_) c.release.reset();
    for (auto& c : children_) ::waitpid(c.pid, nullptr, 0);
  }
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;

  // How many of `count` connections are held.
  size_t hold(int port, size_t count, const std::string& first_words = {}) {
    rlimit lim{};
    ::getrlimit(RLIMIT_NOFILE, &lim);
    const size_t per_child = lim.rlim_cur > 128 ? static_cast<size_t>(lim.rlim_cur) - 64 : 64;
    size_t held = 0;
    for (size_t done = 0; done < count; done += per_child) {
      held += hold_in_child(port, std::min(per_child, count - done), first_words);
    }
    return held;
  }

 private:
  struct Holder {
    pid_t pid;
    base::UniqueFd release;
  };

  size_t hold_in_child(int port, size_t count, const std::string& first_words) {
    int report[2], release[2];
    if (::pipe2(report, O_CLOEXEC) != 0 || ::pipe2(release, O_CLOEXEC) != 0) return 0;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(report[0]);
      ::close(release[1]);
      uint64_t held = 0;
      for (size_t i = 0; i < count; ++i) {
        const int fd = connect_loopback(port, static_cast<uint8_t>(1 + i % 8));
        if (fd < 0) break;
        if (!first_words.empty() && i % 2 == 0) (void)!::write(fd, first_words.data(), first_words.size());
        ++held;
      }
      (void)!::write(report[1], &held, sizeof held);
      char byte;
      while (::read(release[0], &byte, 1) > 0) {
      }
      ::_exit(0);
    }
    ::close(report[1]);
    ::close(release[0]);
    base::UniqueFd from_child(report[0]);
    children_.push_back({pid, base::UniqueFd(release[1])});
    uint64_t held = 0;
    return ::read(from_child.get(), &held, sizeof held) == sizeof held ? held : 0;
  }

  std::vector<Holder> children_;
};

struct Engine {
  Engine(TempDir& data, std::map<std::string, std::string> more = {}) : data(data) {
    env = isolated_engine_env(data);
    env["VUMO_NETCODE_KEY"] = kKey;
    env["VUMO_LEGACY_NETCODE_KEY"] = "";
    for (auto& [k, v] : more) env[k] = v;
    start();
  }
  void start() {
    child.emplace(program_path("vumo-engine"), std::vector<std::string>{}, env, logs.path());
    api = api_port(*child);
    ASSERT_NE(api, 0) << child->stderr_text();
    link = link_port(*child);
    ASSERT_NE(link, 0) << child->stderr_text();
    base = "http://127.0.0.1:" + std::to_string(api);
    ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << child->stderr_text();
  }
  std::string ws_url() const { return "ws://127.0.0.1:" + std::to_string(link); }

  TempDir& data;
  TempDir logs;
  std::map<std::string, std::string> env;
  std::optional<Child> child;
  int api = 0;
  int link = 0;
  std::string base;
};

// A probe's exit status and the refusal reason it printed, if any.
struct ProbeRun {
  int status = -1;
  std::string refused;
  std::string out;
};
ProbeRun run_probe(const Engine& e, std::vector<std::string> how) {
  std::vector<std::string> args = {"--url", e.ws_url(), "--seconds", "0"};
  args.insert(args.end(), how.begin(), how.end());
  auto r = run_program(program_path("vumo-netprobe"), args, {}, 30s);
  ProbeRun out{r.status, "", r.out + r.err};
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    auto j = json::parse(line, nullptr, false);
    if (j.is_object() && j.value("event", "") == "refused") out.refused = j.value("reason", "");
  }
  return out;
}

TEST(EngineLoadE2e, AFloodOfIdleAndHalfOpenConnectionsLeavesAClientServed) {
  const size_t api_flood = setting("VUMO_E2E_FLOOD_API_CONNECTIONS", 300);
  const size_t link_flood = setting("VUMO_E2E_FLOOD_LINK_CONNECTIONS", 200);
  const size_t api_cap = setting("VUMO_E2E_FLOOD_API_CAP", 64);
  TempDir data;
  Engine e(data, {{"VUMO_API_MAX_CONNECTIONS", std::to_string(api_cap)}});
  ASSERT_FALSE(::testing::Test::HasFatalFailure());

  // Held open saying nothing, or (every other link) upgraded without the
  // connect request.
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  auto t = Clock::now();
  HeldConnections flood;
  ASSERT_EQ(flood.hold(e.api, api_flood), api_flood);
  const double api_flood_ms = ms_since(t);
  t = Clock::now();
  ASSERT_EQ(flood.hold(e.link, link_flood, upgrade), link_flood);
  const double link_flood_ms = ms_since(t);

  t = Clock::now();
  auto health = http_request("GET", e.base + "/healthz");
  const double health_ms = ms_since(t);
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");

  t = Clock::now();
  auto write = http_request("PUT", e.base + "/api/v1/data/flood/probe", "still here", admin());
  const double write_ms = ms_since(t);
  EXPECT_EQ(write.status, 200) << write.body;

  t = Clock::now();
  auto probe = run_probe(e, {"--key", kKey});
  const double link_ms = ms_since(t);
  EXPECT_EQ(probe.status, 0) << probe.out;

  const std::string figures = fmt::format(
      "{} API connections (opened in {:.0f} ms, cap {}) and {} link connections (in {:.0f} ms) held: "
      "/healthz {:.1f} ms, data write {:.1f} ms, link connect {:.1f} ms (a whole probe run, its "
      "start-up included)",
      api_flood, api_flood_ms, api_cap, link_flood, link_flood_ms, health_ms, write_ms, link_ms);
  std::printf("%s\n", figures.c_str());
  ::testing::Test::RecordProperty("figures", figures);

  const std::string log = e.child->stderr_text() + e.child->stdout_text();
  EXPECT_EQ(log.find("Too many open files"), std::string::npos) << log;
  EXPECT_NE(log.find("idle connection(s) to make room"), std::string::npos) << log;
  EXPECT_NE(log.find("half-open link(s) to make room"), std::string::npos) << log;
  e.child->kill_now(SIGTERM);
  EXPECT_EQ(e.child->wait_exit(30s), 0) << e.child->stderr_text();
}

TEST(EngineLoadE2e, AConnectTokenOpensOneLinkOnly) {
  TempDir data;
  Engine e(data);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  auto info = http_request("GET", e.base + "/api/v1/connect-info", {}, admin());
  ASSERT_EQ(info.status, 200) << info.body;
  const std::string token = json::parse(info.body)["connect_token"];

  auto first = run_probe(e, {"--token", token});
  EXPECT_EQ(first.status, 0) << first.out;
  auto replay = run_probe(e, {"--token", token});
  EXPECT_EQ(replay.status, 3) << replay.out;
  EXPECT_EQ(replay.refused, "connect token was already used");
  EXPECT_TRUE(e.child->wait_for_output(": connect token was already used", 10s)) << e.child->stderr_text();
  e.child->kill_now(SIGTERM);
  EXPECT_EQ(e.child->wait_exit(30s), 0);
}

// A token handed out before the engine went down opens nothing after it came
// back, whether it was used before or not and however the engine ended; the
// restarted engine's own tokens open links as before.
TEST(EngineLoadE2e, ATokenMintedBeforeARestartIsRefused) {
  const std::pair<int, const char*> ends[] = {{SIGKILL, "kill -9"}, {SIGTERM, "SIGTERM"}};
  for (const auto& [signal, name] : ends) {
    SCOPED_TRACE(name);
    TempDir data;
    Engine e(data);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    auto token_now = [&] {
      auto info = http_request("GET", e.base + "/api/v1/connect-info", {}, admin());
      EXPECT_EQ(info.status, 200) << info.body;
      return info.status == 200 ? json::parse(info.body)["connect_token"].get<std::string>() : std::string();
    };
    const std::string unused = token_now();
    const std::string used = token_now();
    EXPECT_EQ(run_probe(e, {"--token", used}).status, 0);

    e.child->kill_now(signal);
    e.child->wait_exit(30s);
    e.start();
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    for (const auto& token : {unused, used}) {
      auto refused = run_probe(e, {"--token", token});
      EXPECT_EQ(refused.status, 3) << refused.out;
      EXPECT_EQ(refused.refused, "connect token is not authentic");
    }
    auto fresh = run_probe(e, {"--token", token_now()});
    EXPECT_EQ(fresh.status, 0) << fresh.out;
    e.child->kill_now(SIGTERM);
    EXPECT_EQ(e.child->wait_exit(30s), 0);
  }
}

// Clients that write data and ask the engine questions as fast as they can.
class Load {
 public:
  Load(const std::string& base, int threads) {
    for (int i = 0; i < threads; ++i) {
      workers_.emplace_back([this, base, i] { run(base, i); });
    }
  }
  ~Load() { stop(); }
  void stop() {
    stop_ = true;
    for (auto& w : workers_)
      if (w.joinable()) w.join();
  }
  // Keys whose write was answered 200, with their values.
  std::vector<std::pair<std::string, std::string>> acknowledged() {
    std::lock_guard lk(mu_);
    return acked_;
  }
  size_t answered() const { return answered_; }
  // Questions answered 503 (the engine stopping under them).
  size_t turned_away() const { return turned_away_; }

 private:
  void run(const std::string& base, int worker) {
    for (int n = 0; !stop_ && n < 1'000'000; ++n) {
      if (n % 2 == 0) {
        const std::string key = fmt::format("load/w{}-{}", worker, n);
        const std::string value = fmt::format("value {} of worker {}", n, worker);
        auto r = http_request("PUT", base + "/api/v1/data/" + key, value, admin());
        if (r.status == 200) {
          std::lock_guard lk(mu_);
          acked_.emplace_back(key, value);
        }
        if (r.status != 0) ++answered_;
      } else {
        // Answered by the engine's frame loop.
        auto r = http_request("GET", base + fmt::format("/api/v1/prompt/p-{}/state", n), {}, admin());
        if (r.status != 0) ++answered_;
        if (r.status == 503) ++turned_away_;
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<size_t> answered_{0};
  std::atomic<size_t> turned_away_{0};
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> acked_;
  std::vector<std::thread> workers_;
};

// A stop must not wait out the HTTP server's 5 s stop grace for requests
// that wait on the frame loop that has stopped; the bound is below that
// grace, not a speed measure (the figure is printed). Whether a request
// lands between the last frame and the server's stop is up to timing here;
// the server's own tests pin that case down.
TEST(EngineLoadE2e, ASignalUnderLoadEndsTheEngineAtOnceKeepingEveryAcknowledgedWrite) {
  TempDir data;
  Engine e(data);
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  Load load(e.base, 32);
  const auto warm = Clock::now() + 10s;
  while (load.answered() < 400 && Clock::now() < warm) std::this_thread::sleep_for(10ms);
  ASSERT_GE(load.answered(), 400u);

  const auto signalled = Clock::now();
  e.child->kill_now(SIGTERM);
  const int status = e.child->wait_exit(4500ms);
  const double exit_ms = ms_since(signalled);
  load.stop();
  ASSERT_EQ(status, 0) << e.child->stderr_text();
  std::printf("exit %.0f ms after SIGTERM under load (%zu answers, %zu questions turned away)\n", exit_ms,
              load.answered(), load.turned_away());
  ::testing::Test::RecordProperty("exit_ms", std::to_string(exit_ms));

  const auto acked = load.acknowledged();
  ASSERT_FALSE(acked.empty());
  e.start();
  ASSERT_FALSE(::testing::Test::HasFatalFailure());
  size_t missing = 0;
  for (const auto& [key, value] : acked) {
    auto r = http_request("GET", e.base + "/api/v1/data/" + key, {}, admin());
    if (r.status != 200 || r.body != value) ++missing;
  }
  EXPECT_EQ(missing, 0u) << "of " << acked.size() << " acknowledged writes";
  e.child->kill_now(SIGTERM);
  EXPECT_EQ(e.child->wait_exit(30s), 0);
}

}  // namespace
}  // namespace vumo::e2e
