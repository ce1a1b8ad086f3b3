// A restart on a long chain: a board of placed nodes, then a flood of
// webhooks that leaves the chain hundreds of megabytes long, then SIGTERM
// and a start with the snapshot current. The chain's part of the start (open,
// stamp check, the records to replay) takes less than a second however long
// the chain has grown, the lines before the stamp are verified once the
// engine is ready, and every placed node is back. The ES world fold opens
// from the state saved with the checkpoint, so /healthz says ok within a
// second too. With every snapshot removed the board is rebuilt from the
// chain alone within 10 s, every placed node back.
//
// VUMO_E2E_CHAIN_WEBHOOK_SECONDS sets the flood's length (20 by default),
// VUMO_E2E_CHAIN_CONNECTIONS its connections (256). Figures are printed.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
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

constexpr int kNodes = 2000;

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }

size_t setting(const char* name, size_t fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::stoul(v) : fallback;
}

// One webhook node serving POST /webhook/deploy, without wires.
const std::string kWebhookBoard =
    snapshot_node("deploy", "deploy", 0, "builtin-loop") + snapshot_webhook("deploy", "deploy");

base::UniqueFd connect_loopback(int port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return {};
  const int on = 1;
  ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

// Reads one HTTP answer off a keep-alive connection; its status, 0 when the
// connection failed.
int read_answer(int fd, std::string& buf) {
  char chunk[4096];
  for (;;) {
    const size_t head_end = buf.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      size_t length = 0;
      const std::string head = buf.substr(0, head_end);
      for (const char* name : {"Content-Length:", "content-length:"}) {
        if (auto at = head.find(name); at != std::string::npos)
          length = std::stoul(head.substr(at + std::strlen(name)));
      }
      if (buf.size() >= head_end + 4 + length) {
        const int status = head.size() > 12 ? std::atoi(head.c_str() + 9) : 0;
        buf.erase(0, head_end + 4 + length);
        return status;
      }
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return 0;
    buf.append(chunk, static_cast<size_t>(n));
  }
}

struct Flood {
  std::atomic<uint64_t> ok{0};
  std::atomic<uint64_t> other{0};
  std::atomic<uint64_t> failed{0};
};

// POST /webhook/deploy over `conns` keep-alive connections, one request in
// flight on each, until `seconds` have passed.
void flood_webhooks(int port, size_t conns, std::chrono::seconds seconds, Flood& out) {
  const std::string body = R"({"event":"deploy","ref":"main","n":42})";
  const std::string request = fmt::format(
      "POST /webhook/deploy HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: "
      "{}\r\n\r\n{}",
      body.size(), body);
  const auto until = Clock::now() + seconds;
  std::vector<std::thread> threads;
  for (size_t c = 0; c < conns; ++c) {
    threads.emplace_back([&] {
      base::UniqueFd fd;
      std::string buf;
      while (Clock::now() < until) {
        if (!fd) {
          fd = connect_loopback(port);
          buf.clear();
          if (!fd) {
            ++out.failed;
            std::this_thread::sleep_for(10ms);
            continue;
          }
        }
        if (::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
          fd.reset();
          ++out.failed;
          continue;
        }
        const int status = read_answer(fd.get(), buf);
        if (status == 200)
          ++out.ok;
        else if (status == 0) {
          ++out.failed;
          fd.reset();
        } else {
          ++out.other;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
}

// Places kNodes context nodes from a few clients at once; their ids.
std::set<std::string> place_nodes(const std::string& base) {
  std::set<std::string> placed;
  std::mutex mu;
  std::atomic<int> next{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 32; ++t) {
    clients.emplace_back([&] {
      for (int i = next++; i < kNodes; i = next++) {
        const json body{{"name", "n" + std::to_string(i)},
                        {"node_kind", "context"},
                        {"gx", 3 + (i % 50) * 3},
                        {"gy", 3 + (i / 50) * 3}};
        auto r = http_request("POST", base + "/api/v1/place", body.dump(), admin());
        if (r.status != 200) continue;
        std::lock_guard lock(mu);
        placed.insert(json::parse(r.body).value("id", ""));
      }
    });
  }
  for (auto& c : clients) c.join();
  return placed;
}

size_t count_lines(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buf(1 << 20);
  size_t lines = 0;
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    for (std::streamsize i = 0; i < in.gcount(); ++i) lines += buf[static_cast<size_t>(i)] == '\n' ? 1 : 0;
  }
  return lines;
}

// How many of `placed` the engine at `base` does not list.
size_t missing_of(const std::string& base, const std::set<std::string>& placed) {
  auto nodes = http_request("GET", base + "/api/v1/nodes", {}, admin());
  EXPECT_EQ(nodes.status, 200) << nodes.body.substr(0, 2000);
  std::set<std::string> listed;
  const auto body = json::parse(nodes.body, nullptr, false);
  if (body.is_object() && body["nodes"].is_array()) {
    for (const auto& n : body["nodes"]) listed.insert(n.value("id", ""));
  }
  size_t missing = 0;
  for (const auto& id : placed) missing += listed.count(id) == 0 ? 1 : 0;
  return missing;
}

std::map<std::string, std::string> engine_env(const TempDir& data) {
  auto env = isolated_engine_env(data);
  env["JAXO_COMMS"] = "0";
  return env;
}

TEST(ChainRestartE2e, ARestartWithTheSnapshotCurrentReadsOnlyTheChainsTail) {
  const auto seconds = std::chrono::seconds(setting("VUMO_E2E_CHAIN_WEBHOOK_SECONDS", 20));
  const size_t conns = setting("VUMO_E2E_CHAIN_CONNECTIONS", 256);
  TempDir data, logs, logs_again;
  std::ofstream(data.path() / "snapshot.toml") << kWebhookBoard;
  std::set<std::string> placed;
  Flood flood;
  {
    Child first(program_path("vumo-engine"), {}, engine_env(data), logs.path());
    const int port = api_port(first);
    ASSERT_NE(port, 0) << first.stderr_text();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(wait_for_http(base + "/healthz", "ok", 60s)) << first.stderr_text();
    placed = place_nodes(base);
    ASSERT_EQ(placed.size(), static_cast<size_t>(kNodes));
    flood_webhooks(port, conns, seconds, flood);
    ASSERT_GT(flood.ok.load(), 0u) << first.stderr_text();
    first.kill_now(SIGTERM);
    ASSERT_EQ(first.wait_exit(60s), 0) << first.stderr_text();
  }
  const auto chain = data.path() / "events.jsonl";
  const double chain_mb = static_cast<double>(std::filesystem::file_size(chain)) / (1024.0 * 1024.0);
  const size_t events = count_lines(chain);

  const auto start = Clock::now();
  Child again(program_path("vumo-engine"), {}, engine_env(data), logs_again.path());
  // The chain's part of the start: opened, checked against the snapshot's
  // stamp and the records after it read for replay.
  ASSERT_TRUE(again.wait_for_output("designed-skip at gate 1", 120s)) << again.stderr_text().substr(0, 20000);
  const double chain_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const int port = api_port(again);
  ASSERT_NE(port, 0) << again.stderr_text();
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  while (Clock::now() - start < 120s) {
    auto r = http_request("GET", base + "/healthz");
    if (r.status == 200 && r.body == "ok") break;
    std::this_thread::sleep_for(5ms);
  }
  const double ready_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf(
      "[ figures ] chain %.0f MB, %zu events (%llu webhooks answered 200, %llu other, %llu failed at %zu "
      "connections for %lld s); restart: chain read for replay after %.0f ms, /healthz ok after %.0f ms\n",
      chain_mb, events, static_cast<unsigned long long>(flood.ok.load()),
      static_cast<unsigned long long>(flood.other.load()), static_cast<unsigned long long>(flood.failed.load()), conns,
      static_cast<long long>(seconds.count()), chain_ms, ready_ms);
  // Only the lines after the snapshot's stamp are read before the engine
  // goes on; the ones before it are verified once it is ready.
  EXPECT_TRUE(again.wait_for_output("the lines before it are verified in the background", 1s))
      << again.stderr_text().substr(0, 20000);
  EXPECT_LT(chain_ms, 1000.0) << again.stderr_text().substr(0, 20000);
  // The ES world fold opens from the state saved with the checkpoint and
  // folds only the lines after it, so the engine is ready as soon.
  EXPECT_TRUE(again.wait_for_output("ES world fold OPEN from the checkpoint at seq", 5s))
      << again.stderr_text().substr(0, 20000);
  const double fold_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  std::printf("[ figures ] the ES world fold open after %.0f ms\n", fold_ms);
  EXPECT_LT(ready_ms, 1000.0) << again.stderr_text().substr(0, 20000);
  EXPECT_TRUE(again.wait_for_output("verified in the background (", 60s)) << again.stderr_text().substr(0, 20000);

  EXPECT_EQ(missing_of(base, placed), 0u) << "of " << placed.size();
  again.kill_now(SIGTERM);
  ASSERT_EQ(again.wait_exit(60s), 0);

  // The same chain with every snapshot gone: the board is rebuilt from the
  // chain alone, every placed node back, within 10 s. The open verifies every
  // line; the replay and the fold then parse only the lines of their kinds.
  size_t removed = 0;
  for (const auto& entry : std::filesystem::directory_iterator(data.path())) {
    if (entry.path().filename().string().rfind("snapshot", 0) == 0)
      removed += std::filesystem::remove_all(entry.path());
  }
  ASSERT_GE(removed, 1u);
  const size_t rebuilt_from = count_lines(chain);
  TempDir logs_rebuild;
  const auto rebuild_start = Clock::now();
  Child rebuilt(program_path("vumo-engine"), {}, engine_env(data), logs_rebuild.path());
  const int rebuilt_port = api_port(rebuilt);
  ASSERT_NE(rebuilt_port, 0) << rebuilt.stderr_text();
  const std::string rebuilt_base = "http://127.0.0.1:" + std::to_string(rebuilt_port);
  ASSERT_TRUE(wait_for_http(rebuilt_base + "/healthz", "ok", 60s)) << rebuilt.stderr_text().substr(0, 20000);
  const double rebuild_s = std::chrono::duration<double>(Clock::now() - rebuild_start).count();
  std::printf("[ figures ] snapshot removed: %zu events rebuilt, /healthz ok after %.2f s (%.0f events/s)\n",
              rebuilt_from, rebuild_s, static_cast<double>(rebuilt_from) / rebuild_s);
  EXPECT_LT(rebuild_s, 10.0) << rebuilt.stderr_text().substr(0, 20000);
  EXPECT_EQ(missing_of(rebuilt_base, placed), 0u) << "of " << placed.size();
  rebuilt.kill_now(SIGTERM);
  EXPECT_EQ(rebuilt.wait_exit(60s), 0);
}

}  // namespace
}  // namespace vumo::e2e
