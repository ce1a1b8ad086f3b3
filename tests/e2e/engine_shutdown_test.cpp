// The engine's orderly end and what it leaves behind: a signal ends it with
// status 0, its chain flushed and its socket and lock gone, so the next start
// replays nothing; a second engine on the same data directory leaves the first
// one's recovery socket alone.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "unix_socket.hpp"
#include "vumo/base/unique_fd.hpp"
#include "vumo/core/event_chain.hpp"
#include "vumo/net/cmd_json.hpp"

namespace vumo::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::vector<json> chain_lines(const fs::path& chain) {
  std::vector<json> out;
  std::istringstream in(read_file(chain));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) out.push_back(json::parse(line));
  }
  return out;
}

// `count` applied PlaceNode commands, recorded as an engine that ran them
// records them; no snapshot stamps them, so the next start replays them all.
void record_placed_nodes(const fs::path& chain, int count) {
  auto log = core::open_event_log(chain);
  ASSERT_TRUE(log) << log.error();
  for (int i = 0; i < count; ++i) {
    net::cmd::PlaceNode place;
    place.id = fmt::format("node-{}", i);
    place.name = fmt::format("Node {}", i);
    place.gx = 4 * i;
    place.width = 2;
    place.height = 2;
    core::EventInput in;
    in.event_class = core::EventClass::Control;
    in.actor = core::ActorUser{"peer-1", std::nullopt};
    in.kind = "graph.node.placed";
    in.payload = json::object();
    in.payload["verdict"] = "applied";
    in.payload["cmd"] = net::cmd_to_json_value(net::Cmd{place});
    in.payload["resolved"] = json::object();
    auto appended = core::append_chain_event(*log, std::move(in), false);
    ASSERT_TRUE(appended) << appended.error();
  }
}

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

struct SignalCase {
  int signal;
  const char* name;
};
void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class EngineShutdown : public ::testing::TestWithParam<SignalCase> {};

// The engine replays three recorded commands and checkpoints them; the signal
// then ends it with status 0 (the test's time-outs are generous, not a
// measure), the last chain line is the checkpoint, and nothing of the run is
// left in the data directory. The next start replays nothing and keeps the
// board the checkpoint wrote.
TEST_P(EngineShutdown, SignalEndsTheEngineWithItsChainFlushed) {
  const SignalCase c = GetParam();
  TempDir data;
  const fs::path chain = data.path() / "events.jsonl";
  record_placed_nodes(chain, 3);
  ASSERT_FALSE(HasFatalFailure());

  std::string board_after_first;
  {
    TempDir logs;
    Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
    ASSERT_TRUE(engine.wait_for_output("[engine] chain replay: 3 applied", 30s)) << engine.stderr_text();
    ASSERT_TRUE(engine.wait_for_output("[engine] break-glass socket at", 30s)) << engine.stderr_text();
    engine.kill_now(c.signal);
    ASSERT_EQ(engine.wait_exit(20s), 0) << engine.stderr_text();
    const std::string err = engine.stderr_text();
    EXPECT_NE(err.find(fmt::format("[engine] {} received — shutting down", c.name)), std::string::npos) << err;
    EXPECT_NE(err.find("[engine] shutdown complete"), std::string::npos) << err;
  }
  auto lines = chain_lines(chain);
  // The ES drive journals its one-time belt cut beside the board's events.
  size_t es_records = 0;
  for (const auto& l : lines) es_records += l["kind"] == "es.record";
  ASSERT_EQ(lines.size() - es_records, 4u);
  EXPECT_EQ(lines.back()["kind"], "chain.checkpoint");
  EXPECT_EQ(lines.back()["payload"]["last_seq"], lines.size() - 1);
  EXPECT_FALSE(fs::exists(data.path() / "breakglass.sock"));
  EXPECT_FALSE(fs::exists(data.path() / "events.jsonl.lock"));
  board_after_first = read_file(data.path() / "snapshot.toml");
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(board_after_first.find(fmt::format("node-{}", i)), std::string::npos) << board_after_first;
  }
  for (const char* folder : {"store", "types", "projects", "agents", "templates", "blueprints"}) {
    EXPECT_EQ(mode_of(data.path() / folder), 0700u) << folder;
  }

  const size_t first_lines = lines.size();
  TempDir logs;
  Child again(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
  ASSERT_TRUE(again.wait_for_output(fmt::format("[engine] chain replay: 0 applied -> seq {}", first_lines), 30s))
      << again.stderr_text();
  again.kill_now(c.signal);
  ASSERT_EQ(again.wait_exit(20s), 0) << again.stderr_text();
  EXPECT_EQ(read_file(data.path() / "snapshot.toml"), board_after_first);
  EXPECT_EQ(chain_lines(chain).size(), first_lines) << "no second belt cut, no new checkpoint";
  EXPECT_FALSE(fs::exists(data.path() / "breakglass.sock"));
  EXPECT_FALSE(fs::exists(data.path() / "events.jsonl.lock"));
}

INSTANTIATE_TEST_SUITE_P(Signals, EngineShutdown,
                         ::testing::Values(SignalCase{SIGTERM, "SIGTERM"}, SignalCase{SIGINT, "SIGINT"},
                                           SignalCase{SIGHUP, "SIGHUP"}),
                         [](const ::testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// A loopback TCP connection driven by hand: bytes out, bytes in until a
// text is seen or the peer closes, each under a deadline.
class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    timeval patience{5, 0};
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }
  bool connected() const { return connected_; }
  bool send(std::string_view bytes) {
    return ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // True once `needle` came, within 20 s.
  bool read_until(std::string_view needle) {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (text_.find(needle) == std::string::npos && std::chrono::steady_clock::now() < until) {
      char buf[4096];
      const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
      if (n == 0) return false;
      if (n > 0) text_.append(buf, static_cast<size_t>(n));
    }
    return text_.find(needle) != std::string::npos;
  }

 private:
  base::UniqueFd fd_;
  bool connected_ = false;
  std::string text_;
};

// The API port of a started engine once it answers ready; 0 (and a failure)
// when it does not.
int ready_api_port(const Child& engine) {
  const int port = api_port(engine);
  if (port == 0 || !wait_for_http("http://127.0.0.1:" + std::to_string(port) + "/healthz", "ok", 60s)) {
    ADD_FAILURE() << "the engine did not come up: " << engine.stderr_text();
    return 0;
  }
  return port;
}

// A client that sent a request's header and 3 of the 100,000 bytes it
// announced, then stalls, holds nothing up: SIGTERM ends the engine with
// status 0 within its 2 s deadline, and a write it answered before is there
// after the restart.
TEST(EngineShutdownDeadline, AStalledUploadDoesNotHoldTheStop) {
  TempDir data;
  const auto admin = std::map<std::string, std::string>{{"Authorization", "Bearer " + std::string(kE2eApiKey)}};
  {
    TempDir logs;
    Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
    const int port = ready_api_port(engine);
    ASSERT_NE(port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_EQ(http_request("PUT", base + "/api/v1/data/kept/one", "acknowledged", admin).status, 200);

    RawConnection upload(port);
    ASSERT_TRUE(upload.connected());
    ASSERT_TRUE(upload.send("PUT /api/v1/data/kept/two HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                            std::string(kE2eApiKey) + "\r\nExpect: 100-continue\r\nContent-Length: 100000\r\n\r\n"));
    // The engine now reads the body.
    ASSERT_TRUE(upload.read_until("100 Continue\r\n\r\n")) << engine.stderr_text();
    ASSERT_TRUE(upload.send("abc"));

    const auto signalled = std::chrono::steady_clock::now();
    engine.kill_now(SIGTERM);
    ASSERT_EQ(engine.wait_exit(20s), 0) << engine.stderr_text();
    const auto took = std::chrono::steady_clock::now() - signalled;
    std::printf("[ figures ] SIGTERM to exit with a stalled upload: %.0f ms\n",
                std::chrono::duration<double, std::milli>(took).count());
    EXPECT_LT(took, 2s) << engine.stderr_text();
  }
  TempDir logs;
  Child again(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
  const int port = ready_api_port(again);
  ASSERT_NE(port, 0);
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto kept = http_request("GET", base + "/api/v1/data/kept/one", {}, admin);
  EXPECT_EQ(kept.status, 200) << kept.body;
  EXPECT_NE(kept.body.find("acknowledged"), std::string::npos) << kept.body;
  EXPECT_EQ(http_request("GET", base + "/api/v1/data/kept/two", {}, admin).status, 404);
}

// How many "data.written" lines the chain has of each key.
std::map<std::string, size_t> written_keys(const fs::path& chain) {
  std::map<std::string, size_t> keys;
  for (const auto& l : chain_lines(chain)) {
    if (l["kind"] == "data.written") ++keys[l["payload"]["key"].get<std::string>()];
  }
  return keys;
}

// `writers` threads PUTting under an engine's API, each until a write is
// not answered 2xx or it has made `writes_each`; the keys come from
// key(writer, n). Keeps the keys that were answered 2xx.
class WriteLoad {
 public:
  WriteLoad(int port, int writers, int writes_each, std::function<std::string(int, int)> key) {
    const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/data/";
    for (int t = 0; t < writers; ++t) {
      threads_.emplace_back([this, base, writes_each, key, t] {
        const auto admin = std::map<std::string, std::string>{{"Authorization", "Bearer " + std::string(kE2eApiKey)}};
        for (int i = 0; i < writes_each; ++i) {
          const std::string k = key(t, i);
          const auto r = http_request("PUT", base + k, fmt::format("body {} {}", t, i), admin);
          if (r.status < 200 || r.status >= 300) return;  // the engine has stopped taking work
          std::lock_guard lock(mutex_);
          acknowledged_.push_back(k);
        }
      });
    }
  }
  ~WriteLoad() { join(); }

  // Waits until `count` writes were acknowledged or 10 s passed.
  void wait_for(size_t count) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (acknowledged_count() < count && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  }
  // The acknowledged keys, once every writer has ended.
  const std::vector<std::string>& join() {
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    return acknowledged_;
  }

 private:
  size_t acknowledged_count() {
    std::lock_guard lock(mutex_);
    return acknowledged_.size();
  }
  std::mutex mutex_;
  std::vector<std::string> acknowledged_;
  std::vector<std::thread> threads_;
};

// Writers PUT under the engine while SIGTERM ends it; the requests in flight
// finish after the last frame. Every write that was answered 2xx has its
// "data.written" line in the chain once the engine has exited.
TEST(EngineShutdownUnderLoad, EveryAcknowledgedWriteIsInTheChain) {
  TempDir data;
  std::vector<std::string> acknowledged;
  {
    TempDir logs;
    Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
    const int port = ready_api_port(engine);
    ASSERT_NE(port, 0);
    WriteLoad load(port, 24, 400, [](int t, int i) { return fmt::format("load/w{}-{}", t, i); });
    load.wait_for(800);
    engine.kill_now(SIGTERM);
    acknowledged = load.join();
    ASSERT_EQ(engine.wait_exit(20s), 0) << engine.stderr_text();
  }
  ASSERT_GE(acknowledged.size(), 800u);
  const auto chained = written_keys(data.path() / "events.jsonl");
  std::vector<std::string> missing;
  for (const auto& key : acknowledged) {
    if (!chained.contains(key)) missing.push_back(key);
  }
  std::printf("[ figures ] %zu acknowledged writes, %zu without a chain line\n", acknowledged.size(), missing.size());
  EXPECT_TRUE(missing.empty()) << missing.size() << " acknowledged, not chained, e.g. " << missing.front();
}

// The number a start's log gives of the writes it found missing from the
// chain (0 without that line).
size_t recovered_at_start(const std::string& log) {
  const std::string said = "[engine] recovered ";
  const size_t at = log.find(said);
  return at == std::string::npos ? 0 : std::stoul(log.substr(at + said.size()));
}

// kill -9 while writers PUT: the writes answered 2xx in the last moments are
// in the store, their chain lines not yet. The next start records them (it is
// killed under writers too, so it may leave its own recorded lines unsynced
// behind), and once a third start has stopped, every write ever acknowledged
// has exactly one "data.written" line. A fourth start finds nothing left.
TEST(EngineKilledUnderLoad, EveryAcknowledgedWriteIsInTheChainOnce) {
  TempDir data;
  std::vector<std::string> acknowledged;
  size_t recovered = 0;
  for (int round = 0; round < 2; ++round) {
    TempDir logs;
    Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
    const int port = ready_api_port(engine);
    ASSERT_NE(port, 0);
    WriteLoad load(port, 24, 400, [round](int t, int i) { return fmt::format("kill{}/w{}-{}", round, t, i); });
    load.wait_for(600);
    engine.kill_now(SIGKILL);
    const auto& acked = load.join();
    acknowledged.insert(acknowledged.end(), acked.begin(), acked.end());
    engine.wait_exit(20s);
    recovered += recovered_at_start(engine.stderr_text());
  }
  for (int start = 0; start < 2; ++start) {
    TempDir logs;
    Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
    ASSERT_NE(ready_api_port(engine), 0);
    engine.kill_now(SIGTERM);
    ASSERT_EQ(engine.wait_exit(20s), 0) << engine.stderr_text();
    if (start == 0) recovered += recovered_at_start(engine.stderr_text());
    // The stop removed the marks of every line it had on disk.
    if (start == 1)
      EXPECT_EQ(engine.stderr_text().find("[engine] recovered "), std::string::npos) << engine.stderr_text();
  }
  ASSERT_GE(acknowledged.size(), 1200u);
  const auto chained = written_keys(data.path() / "events.jsonl");
  std::vector<std::string> missing;
  std::vector<std::string> twice;
  for (const auto& key : acknowledged) {
    const auto found = chained.find(key);
    if (found == chained.end())
      missing.push_back(key);
    else if (found->second > 1)
      twice.push_back(key);
  }
  std::printf("[ figures ] %zu acknowledged writes under kill -9, %zu recovered at start, %zu missing, %zu twice\n",
              acknowledged.size(), recovered, missing.size(), twice.size());
  EXPECT_TRUE(missing.empty()) << missing.size() << " acknowledged, not chained, e.g. " << missing.front();
  EXPECT_TRUE(twice.empty()) << twice.size() << " chained more than once, e.g. " << twice.front();
}

// A second engine stops at the chain lock without touching the running
// engine's recovery socket.
TEST(EngineSecondStart, LeavesTheRunningEnginesSocketAnswering) {
  TempDir data;
  TempDir logs1;
  Child first(program_path("vumo-engine"), {}, isolated_engine_env(data), logs1.path());
  ASSERT_TRUE(first.wait_for_output("[engine] break-glass socket at", 30s)) << first.stderr_text();
  const fs::path socket = data.path() / "breakglass.sock";
  ASSERT_EQ(unix_request(socket, "ping\n"), "pong\n");

  TempDir logs2;
  Child second(program_path("vumo-engine"), {}, isolated_engine_env(data), logs2.path());
  EXPECT_EQ(second.wait_exit(30s), 1) << second.stderr_text();
  EXPECT_EQ(unix_request(socket, "ping\n"), "pong\n");
  EXPECT_EQ(first.wait_exit(std::chrono::milliseconds(100)), INT_MIN);  // still running

  first.kill_now(SIGTERM);
  EXPECT_EQ(first.wait_exit(20s), 0) << first.stderr_text();
  EXPECT_FALSE(fs::exists(socket));
}

// A socket left by an engine that was killed is stale: the next start takes
// its place.
TEST(EngineSecondStart, ReplacesTheSocketOfAKilledEngine) {
  TempDir data;
  {
    TempDir logs;
    Child killed(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
    ASSERT_TRUE(killed.wait_for_output("[engine] break-glass socket at", 30s)) << killed.stderr_text();
    killed.kill_now(SIGKILL);
    killed.wait_exit(20s);
  }
  const fs::path socket = data.path() / "breakglass.sock";
  ASSERT_TRUE(fs::exists(socket));
  EXPECT_EQ(unix_request(socket, "ping\n"), "connect failed");

  TempDir logs;
  Child next(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
  ASSERT_TRUE(next.wait_for_output("[engine] break-glass socket at", 30s)) << next.stderr_text();
  EXPECT_EQ(unix_request(socket, "ping\n"), "pong\n");
}

// The checkpoint's temporary files in the data directory.
std::vector<std::string> checkpoint_temps(const fs::path& data) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(data)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("snapshot.toml.tmp-")) names.push_back(name);
  }
  return names;
}

// A checkpoint cut short by a kill leaves its temporary file; the next start
// removes those of the checkpoint's own form and nothing else, and loads the
// checkpoint that was there untouched.
TEST(EngineKilledLeftovers, StaleCheckpointTemporariesGoAtTheNextStart) {
  TempDir data;
  const fs::path chain = data.path() / "events.jsonl";
  record_placed_nodes(chain, 2);
  ASSERT_FALSE(HasFatalFailure());
  {
    TempDir logs;
    Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
    ASSERT_TRUE(engine.wait_for_output("[engine] chain replay: 2 applied", 30s)) << engine.stderr_text();
    ASSERT_TRUE(engine.wait_for_output("[engine] break-glass socket at", 30s)) << engine.stderr_text();
    engine.kill_now(SIGTERM);
    ASSERT_EQ(engine.wait_exit(20s), 0) << engine.stderr_text();
  }
  const std::string board = read_file(data.path() / "snapshot.toml");
  ASSERT_NE(board.find("node-1"), std::string::npos) << board;
  const std::vector<std::string> stale = {"snapshot.toml.tmp-0123456789ab", "snapshot.toml.tmp-ffffffffffff"};
  const std::vector<std::string> kept = {"snapshot.toml.tmp-notours", "snapshot.toml.tmp-0123456789AB",
                                         "snapshot.toml.tmp-0123456789abc", "events.jsonl.tmp-0123456789ab"};
  for (const auto& name : stale) std::ofstream(data.path() / name) << "[half a board";
  for (const auto& name : kept) std::ofstream(data.path() / name) << "someone else's";
  fs::create_directory(data.path() / "snapshot.toml.tmp-aaaaaaaaaaaa");  // a folder is never ours

  TempDir logs;
  Child again(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
  ASSERT_TRUE(again.wait_for_output("[engine] chain replay: 0 applied", 30s)) << again.stderr_text();
  for (const auto& name : stale) {
    EXPECT_FALSE(fs::exists(data.path() / name)) << name;
    EXPECT_NE(
        again.stderr_text().find(fmt::format("[engine] removed {}, left by a checkpoint that did not finish", name)),
        std::string::npos)
        << again.stderr_text();
  }
  for (const auto& name : kept) EXPECT_EQ(read_file(data.path() / name), "someone else's") << name;
  EXPECT_TRUE(fs::is_directory(data.path() / "snapshot.toml.tmp-aaaaaaaaaaaa"));
  EXPECT_EQ(read_file(data.path() / "snapshot.toml"), board);
  again.kill_now(SIGTERM);
  EXPECT_EQ(again.wait_exit(20s), 0) << again.stderr_text();
}

// kill -9 while writers keep bringing new datasets onto the board (each one
// a checkpoint): whatever a kill cut short, the next start leaves no
// temporary checkpoint file behind and loads the board.
TEST(EngineKilledLeftovers, KillsDuringCheckpointsLeaveNoTemporaryAfterTheNextStart) {
  TempDir data;
  size_t left_by_kills = 0;
  for (int round = 0; round < 3; ++round) {
    TempDir logs;
    Child engine(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
    const int port = ready_api_port(engine);
    ASSERT_NE(port, 0);
    WriteLoad load(port, 8, 200, [round](int t, int i) { return fmt::format("set{}-{}-{}/row", round, t, i); });
    load.wait_for(60);
    engine.kill_now(SIGKILL);
    load.join();
    engine.wait_exit(20s);
    left_by_kills += checkpoint_temps(data.path()).size();
  }
  std::printf("[ figures ] temporary checkpoint files after 3 kills: %zu\n", left_by_kills);
  TempDir logs;
  Child next(program_path("vumo-engine"), {}, isolated_engine_env(data), logs.path());
  ASSERT_NE(ready_api_port(next), 0);
  EXPECT_EQ(next.stderr_text().find("failed to parse"), std::string::npos) << next.stderr_text();
  EXPECT_TRUE(checkpoint_temps(data.path()).empty());
  next.kill_now(SIGTERM);
  EXPECT_EQ(next.wait_exit(20s), 0) << next.stderr_text();
}

}  // namespace
}  // namespace vumo::e2e
