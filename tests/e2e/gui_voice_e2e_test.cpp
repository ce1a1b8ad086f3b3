// The client's voice room on a real engine with its relay: vumo-voice-check
// runs (fake audio devices) join the board room with their own sessions,
// hear each other's tones and never their own, a listener without a
// microphone stays in the room, and the refusals read as the operator will
// see them: a bad bearer, an engine of another voice schema, a relay whose
// certificate is not the one the engine pinned.

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "support/stub_http_server.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

class gui_voice_e2e : public ::testing::Test {
 protected:
  void SetUp() override {
    auto env = isolated_engine_env(data_);
    env["VUMO_AUTH_OPEN_SIGNUP"] = "1";
    engine_ = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs_.path());
    ASSERT_TRUE(engine_->wait_for_output("[engine] webhook server listening on", 60s)) << engine_->stderr_text();
    ASSERT_TRUE(engine_->wait_for_output("comms ON", 30s)) << engine_->stderr_text();
    base_ = "http://" + listening_address(*engine_);
  }
  std::string signup(const std::string& who) {
    auto r = http_request("POST", base_ + "/auth/signup",
                          json{{"email", who + "@example.test"}, {"password", "secret of " + who}}.dump(),
                          {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 200) << r.body;
    return json::parse(r.body, nullptr, false).value("token", "");
  }
  std::unique_ptr<Child> check(std::vector<std::string> args) {
    dirs_.push_back(std::make_unique<TempDir>());
    return std::make_unique<Child>(program_path("vumo-voice-check"), args, std::map<std::string, std::string>{},
                                   dirs_.back()->path());
  }
  // The summary line of a finished run.
  static json summary(const Child& run) {
    const std::string out = run.stdout_text();
    const size_t at = out.rfind("{\"event\":\"summary\"");
    if (at == std::string::npos) return json();
    return json::parse(out.substr(at, out.find('\n', at) - at), nullptr, false);
  }
  static std::vector<std::string> statuses(const Child& run) {
    std::vector<std::string> out;
    const std::string text = run.stdout_text();
    static const std::regex line(R"(\[voice-check\] status: ([^\n]*)\n)");
    for (std::sregex_iterator it(text.begin(), text.end(), line), end; it != end; ++it) out.push_back((*it)[1]);
    return out;
  }
  size_t sessions_admitted() const {
    const std::string err = engine_->stderr_text();
    size_t n = 0;
    for (size_t at = err.find("comms.session_ok"); at != std::string::npos; at = err.find("comms.session_ok", at + 1))
      ++n;
    return n;
  }
  // A stand-in engine answering the room-token request with `body`.
  std::unique_ptr<gui::testing::StubHttpServer> stand_in(const json& body) {
    auto stub = std::make_unique<gui::testing::StubHttpServer>();
    stub->on("POST", "/api/v1/comms/room-token", gui::testing::StubReply{200, body.dump()});
    stub->start();
    return stub;
  }

  TempDir data_, logs_;
  std::unique_ptr<Child> engine_;
  std::string base_;
  std::vector<std::unique_ptr<TempDir>> dirs_;
};

void expect_heard(const json& s, const std::string& who, double hz) {
  ASSERT_TRUE(s["heard"].contains(who)) << s.dump();
  const json& h = s["heard"][who];
  EXPECT_NEAR(h["dominant_hz"].get<double>(), hz, 5.0) << s.dump();
  // The relay hands a subscriber the groups begun after it subscribed: one
  // that arrives while a group runs hears from the next (up to 1 s) plus the
  // path's own latency.
  EXPECT_LT(h["onset_ms"].get<int64_t>(), 1300) << s.dump();
  EXPECT_GT(h["onset_ms"].get<int64_t>(), -100) << s.dump();
  EXPECT_GT(h["frames"].get<int64_t>(), 100) << s.dump();
  EXPECT_LE(h["frames"].get<int64_t>(), 6 * 50 + 10) << s.dump();  // one listener per participant: no frame twice
}

TEST_F(gui_voice_e2e, TwoOperatorsHearEachOtherAndAListenerWithoutAMicrophoneStays) {
  const std::string a = signup("alice"), b = signup("bob");
  ASSERT_FALSE(a.empty() || b.empty());
  auto run_a = check({"--engine", base_, "--bearer", a, "--tone", "440", "--seconds", "6"});
  auto run_b = check(
      {"--engine", base_, "--bearer", b, "--tone", "660", "--seconds", "6", "--rate", "44100", "--channels", "2"});
  auto listener = check({"--engine", base_, "--bearer", std::string(kE2eApiKey), "--no-mic", "--seconds", "6"});
  for (Child* run : {run_a.get(), run_b.get(), listener.get()}) {
    EXPECT_EQ(run->wait_exit(30s), 0) << run->stdout_text() << run->stderr_text();
  }
  const json sa = summary(*run_a), sb = summary(*run_b), sl = summary(*listener);
  const std::string pa = sa.value("principal", ""), pb = sb.value("principal", "");
  ASSERT_TRUE(pa.starts_with("user") && pb.starts_with("user") && pa != pb) << sa.dump() << sb.dump();
  EXPECT_EQ(sl.value("principal", ""), "local-owner");

  expect_heard(sa, pb, 660);
  expect_heard(sb, pa, 440);
  EXPECT_EQ(sa["heard"].size(), 1u) << sa.dump();  // never itself, and the listener sends nothing
  EXPECT_EQ(sb["heard"].size(), 1u) << sb.dump();
  expect_heard(sl, pa, 440);
  expect_heard(sl, pb, 660);
  for (const json* s : {&sa, &sb, &sl}) EXPECT_EQ((*s)["last_status"], "in room \u2014 mic off") << s->dump();
  // After its stop the winding-down session writes nothing more.
  EXPECT_EQ(statuses(*listener), (std::vector<std::string>{"dialing\u2026", "in room \u2014 mic off"}));
  EXPECT_NE(run_a->stderr_text().find(fmt::format("[comms] session up: relay=https://127.0.0.1:")), std::string::npos);
  EXPECT_EQ(run_a->stderr_text().find(a), std::string::npos);  // the bearer never in a log line
  EXPECT_EQ(run_a->stderr_text().find("room_"), std::string::npos);
}

TEST_F(gui_voice_e2e, TheRelaysShutdownEndsTheSessionWithItsReason) {
  auto run = check({"--engine", base_, "--bearer", std::string(kE2eApiKey), "--seconds", "20"});
  ASSERT_TRUE(run->wait_for_output("status: in room \u2014 mic off", 20s)) << run->stdout_text() << run->stderr_text();
  engine_->kill_now(SIGTERM);
  ASSERT_TRUE(run->wait_for_output("status: voice disconnected", 10s)) << run->stdout_text() << run->stderr_text();
  EXPECT_EQ(statuses(*run),
            (std::vector<std::string>{"dialing\u2026", "in room \u2014 mic off",
                                      "voice disconnected \u2014 the relay shut down (server shutdown)"}));
  EXPECT_EQ(run->wait_exit(30s), 0);
}

// A relay that never answers: leaving ends the dial at once, long before
// the dial's own 10 s limit.
TEST_F(gui_voice_e2e, LeavingDuringADialEndsItAtOnce) {
  const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(silent, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  auto stub = stand_in({{"token", "room_x"},
                        {"relay_url", fmt::format("https://127.0.0.1:{}", ntohs(addr.sin_port))},
                        {"comms_id", 13654511232870582757ULL},
                        {"principal_id", "p"},
                        {"relay_cert_sha256", std::string(64, '0')}});
  const auto t0 = std::chrono::steady_clock::now();
  auto run = check({"--engine", stub->url(), "--bearer", "k", "--seconds", "1"});
  EXPECT_EQ(run->wait_exit(20s), 1) << run->stdout_text() << run->stderr_text();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(statuses(*run), (std::vector<std::string>{"dialing\u2026"}));
  ::close(silent);
}

TEST_F(gui_voice_e2e, RefusalsReadAsTheOperatorSeesThemAndDialNothing) {
  const size_t admitted = sessions_admitted();
  auto bad = check({"--engine", base_, "--bearer", "sess_not_a_session", "--seconds", "2"});
  EXPECT_EQ(bad->wait_exit(20s), 1);
  EXPECT_EQ(summary(*bad)["last_status"], "comms.unauthorized \u2014 mint refused: HTTP 401 Unauthorized");

  // Another schema: refused before any device or dial.
  auto other = stand_in({{"token", "room_x"},
                         {"relay_url", "https://127.0.0.1:9"},
                         {"comms_id", 31},
                         {"principal_id", "p"},
                         {"relay_cert_sha256", std::string(64, '0')}});
  auto mismatch = check({"--engine", other->url(), "--bearer", "k", "--seconds", "2"});
  EXPECT_EQ(mismatch->wait_exit(20s), 1);
  EXPECT_EQ(summary(*mismatch)["last_status"],
            "comms.version_mismatch \u2014 box speaks 1f, this build bd7e919f20d509e5; update one side");

  // A relay address the dial cannot use: the text names it without the room token.
  auto hostless = stand_in({{"token", "room_secret"},
                            {"relay_url", "https://:4443"},
                            {"comms_id", 13654511232870582757ULL},
                            {"principal_id", "p"},
                            {"relay_cert_sha256", std::string(64, '0')}});
  auto unusable = check({"--engine", hostless->url(), "--bearer", "k", "--seconds", "2"});
  EXPECT_EQ(unusable->wait_exit(20s), 1);
  EXPECT_EQ(summary(*unusable)["last_status"], "comms.unreachable \u2014 bad authority in https://:4443");

  // The real relay and a real token, but a pin that is not its certificate's.
  auto minted = http_request("POST", base_ + "/api/v1/comms/room-token", "",
                             {{"Authorization", "Bearer " + std::string(kE2eApiKey)}});
  ASSERT_EQ(minted.status, 200) << minted.body;
  json token = json::parse(minted.body);
  ASSERT_NE(token["relay_cert_sha256"], std::string(64, 'f'));
  token["relay_cert_sha256"] = std::string(64, 'f');
  auto pinned = stand_in(token);
  auto wrong_pin = check({"--engine", pinned->url(), "--bearer", "k", "--seconds", "3"});
  EXPECT_EQ(wrong_pin->wait_exit(20s), 1);
  EXPECT_EQ(summary(*wrong_pin)["last_status"],
            "comms.unreachable \u2014 relay certificate does not match the engine's pin");
  EXPECT_EQ(wrong_pin->stderr_text().find("session up"), std::string::npos);
  EXPECT_EQ(sessions_admitted(), admitted) << engine_->stderr_text();
}

}  // namespace
}  // namespace vumo::e2e
