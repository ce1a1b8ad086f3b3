// Voice rooms on the real engine: the relay comes up where it is told (on
// loopback unless the box is hosted), the room-token route hands out tokens
// with the relay's certificate fingerprint, vumo-relay-probe is refused or
// admitted as its query deserves, audio flows between sessions of a room
// within their grants, a silent peer does not hold up others, and the
// engine's shutdown closes every relay connection.

#include <gtest/gtest.h>

#include <signal.h>

#include <fstream>
#include <regex>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kComms = "comms=bd7e919f20d509e5";
constexpr const char* kAudio = "rooms/board/local-owner/audio";

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }

// The relay's port from the comms ON line; 0 when it is not there.
int relay_port(const Child& engine) {
  std::smatch m;
  const std::string text = engine.stderr_text();
  static const std::regex line(R"(\[media\] comms ON — relay bound 127\.0\.0\.1:(\d+) )");
  return std::regex_search(text, m, line) ? std::stoi(m[1].str()) : 0;
}

// Whether /proc/net/<proto> lists a socket bound to the port (any address);
// for TCP only listeners count (connections of other tests come and go).
bool socket_on_port(const std::string& proto, int port) {
  std::ifstream in("/proc/net/" + proto);
  const std::string needle = fmt::format(":{:04X} ", port);
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (proto == "tcp" && state != "0A") continue;  // 0A: LISTEN
    if ((local + " ").ends_with(needle)) return true;
  }
  return false;
}

class MediaRelayE2e : public ::testing::Test {
 protected:
  void start(std::map<std::string, std::string> extra) {
    auto env = isolated_engine_env(data_);
    env["VUMO_ENGINE_BIND"] = "127.0.0.1:0";  // beside other engines on this machine
    for (auto& [k, v] : extra) env[k] = v;
    engine_ = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs_.path());
    ASSERT_TRUE(engine_->wait_for_output("[engine] webhook server listening on", 60s)) << engine_->stderr_text();
    base_ = "http://" + listening_address(*engine_);
  }
  json mint() {
    auto r = http_request("POST", base_ + "/api/v1/comms/room-token", "", admin());
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false);
  }
  std::string url(const std::string& query) const { return fmt::format("https://127.0.0.1:{}/?{}", port_, query); }
  RunResult probe(std::vector<std::string> args) {
    return run_program(program_path("vumo-relay-probe"), args, {}, 30s);
  }
  std::unique_ptr<Child> spawn_probe(std::vector<std::string> args, const std::string& name) {
    auto dir = std::make_unique<TempDir>();
    auto child = std::make_unique<Child>(program_path("vumo-relay-probe"), args, std::map<std::string, std::string>{},
                                         dir->path());
    probe_dirs_.push_back(std::move(dir));
    (void)name;
    return child;
  }

  TempDir data_;
  TempDir logs_;
  std::unique_ptr<Child> engine_;
  std::string base_;
  int port_ = 0;
  std::vector<std::unique_ptr<TempDir>> probe_dirs_;
};

TEST_F(MediaRelayE2e, VoiceRoomsOnTheRealEngine) {
  start({{"JAXO_COMMS_BIND", "127.0.0.1:0"}});
  port_ = relay_port(*engine_);
  ASSERT_GT(port_, 0) << engine_->stderr_text();
  const std::string err = engine_->stderr_text();
  EXPECT_NE(err.find(fmt::format("[media] comms ON — relay bound 127.0.0.1:{} advertised https://127.0.0.1:{} "
                                 "(schema moq=lite;grammar=v1;media=audio)",
                                 port_, port_)),
            std::string::npos)
      << err;
  EXPECT_NE(err.find(fmt::format("[media] comms.local_ok — embedded MoQ relay listening on 127.0.0.1:{}", port_)),
            std::string::npos);
  EXPECT_TRUE(socket_on_port("udp", port_));
  EXPECT_FALSE(socket_on_port("tcp", port_));

  // The room-token answer.
  json first = mint();
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first.size(), 9u) << first.dump();
  EXPECT_EQ(first["comms_id"].get<uint64_t>(), 13654511232870582757ULL);
  EXPECT_EQ(first["comms_schema"], "moq=lite;grammar=v1;media=audio");
  EXPECT_EQ(first["expires_in_ms"], 3600000);
  EXPECT_EQ(first["principal_id"], "local-owner");
  EXPECT_EQ(first["publish"], json::array({"audio"}));
  EXPECT_EQ(first["relay_url"], fmt::format("https://127.0.0.1:{}", port_));
  EXPECT_EQ(first["room"], "board");
  const std::string token = first["token"];
  EXPECT_TRUE(std::regex_match(token, std::regex("room_[0-9a-f]{32}"))) << token;
  const std::string pin = first["relay_cert_sha256"];
  EXPECT_TRUE(std::regex_match(pin, std::regex("[0-9a-f]{64}"))) << pin;

  // Refusals: the fingerprint is checked before the token.
  const struct {
    std::string query;
    const char* closed;
    const char* log;
  } refusals[] = {
      {"token=" + token, "closed 426 Upgrade Required", "peer comms fingerprint 0x0 != ours 0xbd7e919f20d509e5"},
      {kComms, "closed 401 Unauthorized", "(no token presented)"},
      {std::string(kComms) + "&token=room_00000000000000000000000000000000", "closed 401 Unauthorized",
       "(unknown token)"},
  };
  for (const auto& r : refusals) {
    auto got = probe({"--url", url(r.query), "--pin", pin});
    EXPECT_EQ(got.status, 1) << r.query;
    EXPECT_NE(got.out.find("cert " + pin + "\n"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find(std::string(r.closed) + "\n"), std::string::npos) << r.query << "\n" << got.out;
    EXPECT_NE(engine_->stderr_text().find(r.log), std::string::npos) << r.log;
  }
  auto admitted = probe({"--url", url(std::string(kComms) + "&token=" + token), "--pin", pin});
  EXPECT_EQ(admitted.status, 0) << admitted.out << admitted.err;
  EXPECT_EQ(admitted.out, "cert " + pin + "\nadmitted\n");
  EXPECT_NE(engine_->stderr_text().find(
                "[media] comms.session_ok — principal 'local-owner' joined room 'board' (publish [Audio])"),
            std::string::npos);
  auto wrong_pin = probe({"--url", url(std::string(kComms) + "&token=" + token), "--pin", std::string(64, 'a')});
  EXPECT_EQ(wrong_pin.status, 2) << wrong_pin.out;
  EXPECT_EQ(wrong_pin.out.find("admitted"), std::string::npos);

  // Two subscribers, refused publishers, then a 100-frame publisher.
  const std::string live = url(std::string(kComms) + "&token=" + token);
  auto sub1 = spawn_probe({"--url", live, "--pin", pin, "--subscribe", "--expect", "100", "--timeout", "40"}, "sub1");
  auto sub2 = spawn_probe({"--url", live, "--pin", pin, "--subscribe", "--expect", "100", "--timeout", "40"}, "sub2");
  ASSERT_TRUE(sub1->wait_for_output("admitted", 20s));
  ASSERT_TRUE(sub2->wait_for_output("admitted", 20s));
  for (const char* path : {"rooms/board/intruder/audio", "rooms/board/local-owner/video"}) {
    auto refused = probe({"--url", live, "--pin", pin, "--publish", path, "--frames", "5"});
    EXPECT_EQ(refused.status, 1) << path;
    EXPECT_NE(refused.out.find(std::string("refused ") + path + "\n"), std::string::npos) << refused.out;
  }
  // The delay gives the subscribers time to subscribe to the announced broadcast.
  auto pub = probe({"--url", live, "--pin", pin, "--publish", kAudio, "--frames", "100", "--interval-ms", "2",
                    "--delay-ms", "1500"});
  EXPECT_EQ(pub.status, 0) << pub.out << pub.err;
  for (auto* sub : {sub1.get(), sub2.get()}) {
    EXPECT_EQ(sub->wait_exit(40s), 0) << sub->stdout_text();
    const std::string out = sub->stdout_text();
    EXPECT_NE(out.find(std::string("received 100 ") + kAudio + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("intruder"), std::string::npos) << out;
    EXPECT_EQ(out.find("video"), std::string::npos) << out;
  }

  // A principal keeps sixteen live tokens: the seventeenth mint drops the first.
  for (int i = 0; i < 16; ++i) (void)mint();
  auto dropped = probe({"--url", live, "--pin", pin});
  EXPECT_EQ(dropped.status, 1);
  EXPECT_NE(dropped.out.find("closed 401 Unauthorized\n"), std::string::npos) << dropped.out;
  const std::string fresh = mint()["token"];
  const std::string fresh_url = url(std::string(kComms) + "&token=" + fresh);

  // A silent peer waits out its admission deadline alone.
  auto idle = spawn_probe({"--url", url(""), "--pin", pin, "--idle", "--timeout", "30"}, "idle");
  ASSERT_TRUE(idle->wait_for_output("cert ", 20s));
  auto behind = probe({"--url", fresh_url, "--pin", pin});
  EXPECT_EQ(behind.status, 0) << behind.out;
  EXPECT_EQ(idle->stdout_text().find("closed"), std::string::npos) << idle->stdout_text();
  EXPECT_EQ(idle->wait_exit(30s), 0);
  EXPECT_NE(idle->stdout_text().find("closed 408 Request Timeout\n"), std::string::npos) << idle->stdout_text();

  // The engine's shutdown closes a held session and ends with status 0.
  auto held = spawn_probe({"--url", fresh_url, "--pin", pin, "--hold", "--timeout", "60"}, "held");
  ASSERT_TRUE(held->wait_for_output("admitted", 20s));
  engine_->kill_now(SIGTERM);
  EXPECT_EQ(engine_->wait_exit(30s), 0);
  EXPECT_EQ(held->wait_exit(20s), 0);
  EXPECT_NE(held->stdout_text().find("closed 0 server shutdown\n"), std::string::npos) << held->stdout_text();
  EXPECT_NE(engine_->stderr_text().find("[media] relay stopped"), std::string::npos);
}

TEST_F(MediaRelayE2e, ALocalEngineKeepsTheRelayOnLoopback) {
  // Unset: the default bind. Port 4443 may be taken by another engine on this
  // machine; either way the lines name loopback, never every address.
  start({{"JAXO_COMMS_BIND", ""}, {"VUMO_REQUIRE_AUTH", ""}, {"JAXO_OWNER_ORG", ""}, {"JAXO_RELAY_URL", ""}});
  ASSERT_TRUE(engine_->wait_for_output("[media] comms", 20s));
  const std::string err = engine_->stderr_text();
  const bool on =
      err.find("[media] comms ON — relay bound 127.0.0.1:4443 advertised https://127.0.0.1:4443 ") != std::string::npos;
  const bool busy = err.find("[media] comms.relay_failed — relay bind 127.0.0.1:4443 failed: ") != std::string::npos;
  EXPECT_TRUE(on || busy) << err;
  EXPECT_EQ(err.find("0.0.0.0:4443"), std::string::npos) << err;
  engine_->kill_now(SIGINT);
  EXPECT_EQ(engine_->wait_exit(30s), 0);
}

TEST_F(MediaRelayE2e, CommsOffMeansNoRelay) {
  start({{"JAXO_COMMS", " 0 "}});
  const std::string err = engine_->stderr_text();
  EXPECT_NE(err.find("[media] comms OFF — explicit JAXO_COMMS=0 (no relay, no mint route)"), std::string::npos);
  EXPECT_EQ(err.find("comms.local_ok"), std::string::npos);
  auto r = http_request("POST", base_ + "/api/v1/comms/room-token", "", admin());
  EXPECT_EQ(r.status, 501);
}

}  // namespace
}  // namespace vumo::e2e
