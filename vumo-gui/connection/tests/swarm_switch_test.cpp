// Swarm switching in a client's world against stub engines: the teardown,
// sessions parked and re-attached through a fixture parking, an engine
// already answering dialled without starting anything, what a swarm's data
// folder says about whose engine answers (and when one may be started),
// targets that never start or persist, a protocol mismatch that is not
// retried, and a link that never came up retried after its delay.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "clean_env.hpp"
#include "support/stub_http_server.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/base/unique_fd.hpp"
#include "vumo/core/engine_listen.hpp"
#include "vumo/core/event_chain.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/gui/connection/reconnect.hpp"
#include "vumo/gui/connection/status_systems.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"
#include "vumo/gui/files/swarm_registry_handle.hpp"
#include "vumo/net/link_client_app.hpp"

namespace vumo::gui::connection {
namespace {

using namespace std::chrono_literals;
using testing::StubHttpServer;
namespace fs = std::filesystem;

// Sessions of the board shown, and those parked per board.
struct FixtureParking : SessionParking {
  size_t park(ecs::World&, const std::string& board) override {
    ++park_calls;
    const size_t n = live;
    if (n > 0) parked[board] += n;
    live = 0;
    return n;
  }
  std::optional<Reattached> reattach(ecs::World&, const std::string& board) override {
    auto it = parked.find(board);
    if (it == parked.end()) return std::nullopt;
    const size_t n = it->second;
    parked.erase(it);
    const size_t exited = std::min(n, exit_while_parked);
    live += n - exited;
    return Reattached{n - exited, exited};
  }
  size_t live = 0;
  size_t exit_while_parked = 0;
  size_t park_calls = 0;
  std::map<std::string, size_t> parked;
};

std::string host_of(const StubHttpServer& s) { return s.url().substr(std::string("http://").size()); }

StubHttpServer& engine_stub(StubHttpServer& s) {
  s.on("GET", "/healthz", {200, "ok"});
  s.on("GET", "/api/v1/connect-info", {401, "unauthorized"});
  s.start();
  return s;
}

std::string connect_info(uint64_t protocol, const std::string& ws) {
  const std::vector<uint8_t> token(kConnectTokenBytes, 7);
  return nlohmann::json{{"connect_token", base::base64_encode(token)}, {"protocol_id", protocol}, {"ws_url", ws}}
      .dump();
}

struct Client : CleanEnv {
  Client() {
    EXPECT_TRUE(net::add_link_client(app).ok());
    ConnectEnv c;
    c.sources.http = common::curl_http_client();
    c.sources.hosted_boxes = [] { return std::vector<std::string>{}; };
    c.sources.store = registry_store(registry);
    c.link_connect_timeout = 2s;
    c.events = [this](std::string_view, std::string_view component, std::string_view text) {
      std::lock_guard lock(mu);
      events.push_back(std::string(component) + " " + std::string(text));
    };
    app.insert_resource(std::move(c));
    app.insert_resource(files::SwarmRegistryHandle{registry});
    app.init_resource<ConnectWorker>();
    app.add_system(ecs::PreUpdate, "receive_connect_outcome", receive_connect_outcome);
    add_swarm_switching(app);
    app.world().get_resource<SwitchHooks>()->parking = parking;
    app.world().get_resource<SwitchHooks>()->on_teardown.push_back([this](ecs::World&) { ++resets; });
  }
  ~Client() { common::workers().stop_and_join(2s); }

  // The swarm `name` with its own folder, served by `engine` (whose chain
  // lock this process holds for it, as a running engine does).
  files::SwarmEntry local(const std::string& name, const StubHttpServer& engine, bool held = true) {
    return local_at(name, host_of(engine), held);
  }
  files::SwarmEntry local_at(const std::string& name, const std::string& webhook, bool held) {
    files::SwarmEntry e;
    e.name = name;
    e.data_dir = (dir.path() / name).string();
    fs::create_directories(*e.data_dir);
    const auto config = fs::path(*e.data_dir) / "config.toml";
    std::ofstream(config) << "api_key = \"key-" << name << "\"\n";
    fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);
    e.engine_bind = "127.0.0.1:5019";
    e.webhook_bind = webhook;
    if (held) locks.push_back(core::acquire_chain_lock(fs::path(*e.data_dir) / "events.jsonl.lock").value());
    return e;
  }
  // Asks for `target` and runs frames until its switch has ended.
  std::string switch_to(common::ConnectTarget target) {
    ::testing::internal::CaptureStdout();
    app.world().get_resource<common::ConnectRequest>()->replace(std::move(target));
    app.update();
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
      const auto phase = app.world().get_resource<SwarmSwitch>()->phase;
      if (phase == SwitchPhase::Failed || phase == SwitchPhase::Connected) break;
      std::this_thread::sleep_for(5ms);
      app.update();
    }
    return ::testing::internal::GetCapturedStdout();
  }
  common::ConnectTarget target_of(const std::string& name) {
    return *swarm_connect_target(app.world().get_resource<ConnectEnv>()->sources.store, name);
  }
  std::vector<std::string> recorded() {
    std::lock_guard lock(mu);
    return events;
  }
  std::vector<core::ChainLock> locks;
  std::shared_ptr<files::SwarmRegistryFile> registry =
      std::make_shared<files::SwarmRegistryFile>(dir.path() / "swarms.toml");
  ecs::App app;
  std::shared_ptr<FixtureParking> parking = std::make_shared<FixtureParking>();
  int resets = 0;
  std::mutex mu;
  std::vector<std::string> events;
};

TEST(GuiSwarmSwitch, SessionsAreParkedWithTheBoardLeftAndComeBackWithIt) {
  StubHttpServer a_engine, b_engine;
  engine_stub(a_engine);
  engine_stub(b_engine);
  Client c;
  files::SwarmRegistry reg = files::seeded_swarm_registry();
  reg.swarm.push_back(c.local("a", a_engine));
  reg.swarm.push_back(c.local("b", b_engine));
  ASSERT_TRUE(files::save_swarm_registry(*c.registry, reg).ok());

  std::string out = c.switch_to(c.target_of("a"));
  EXPECT_NE(out.find("[swarm] connect request \u2192 'a'\n"), std::string::npos) << out;
  EXPECT_NE(out.find("[swarm] local 'a': engine already live at http://" + host_of(a_engine) + ", dialing it\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(c.app.world().get_resource<LocalEngines>()->engines.size(), 0u) << "nothing was started";
  EXPECT_EQ(a_engine.count("GET", "/api/v1/connect-info"), 1u);
  EXPECT_EQ(a_engine.seen().back().headers["authorization"], "Bearer key-a");
  auto events = c.recorded();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().rfind("connect event=connect-failed swarm=a detail=GET http://" + host_of(a_engine) +
                                    "/api/v1/connect-info answered 401",
                                0),
            0u)
      << events.back();
  const auto* conn = c.app.world().get_resource<common::SwarmConnection>();
  EXPECT_EQ(conn->name, "a");
  EXPECT_FALSE(conn->client.has_value());

  // Leaving a with three live sessions: they are parked, and the old
  // connection's records are gone before the new dial.
  c.parking->live = 3;
  c.app.world().insert_resource(EngineApi{EngineApiTarget{"http://old", "k", KeySource::ConfigKey}});
  c.app.world().insert_resource(ConnectedSpawnTarget{"http://old", std::nullopt});
  out = c.switch_to(c.target_of("b"));
  EXPECT_NE(out.find("[swarm] parked 3 live session(s) for board 'a' \u2014 PTYs kept alive across the switch\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("re-attached"), std::string::npos) << out;
  EXPECT_EQ(c.app.world().get_resource<EngineApi>(), nullptr);
  EXPECT_EQ(c.app.world().get_resource<ConnectedSpawnTarget>(), nullptr);
  const auto* api = c.app.world().get_resource<OperatorApi>();
  ASSERT_NE(api, nullptr);
  EXPECT_TRUE(std::holds_alternative<std::string>(api->target)) << "the panels refuse while b is not connected";
  EXPECT_EQ(b_engine.count("GET", "/api/v1/connect-info"), 1u);

  // Back to a: the three come back, one of them had ended meanwhile.
  c.parking->exit_while_parked = 1;
  out = c.switch_to(c.target_of("a"));
  EXPECT_NE(out.find("[swarm] re-attached 2 live session(s) to board 'a' (1 had exited while parked \u2192 fresh "
                     "host)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("[swarm] parked"), std::string::npos) << "nothing was live on b: " << out;
  EXPECT_EQ(c.parking->live, 2u);

  // The same swarm again: torn down and dialled again, nothing parked.
  const size_t parks = c.parking->park_calls;
  out = c.switch_to(c.target_of("a"));
  EXPECT_EQ(c.parking->park_calls, parks);
  EXPECT_NE(out.find("[swarm] tore down previous connection (0 replicated entities cleared)\n"), std::string::npos);
  EXPECT_EQ(a_engine.count("GET", "/api/v1/connect-info"), 3u);
  EXPECT_EQ(c.parking->live, 2u);
  EXPECT_EQ(c.resets, 4) << "camera and selection are reset on every switch";
}

TEST(GuiSwarmSwitch, AttachOnlyAndRemoteTargetsNeverProbeStartOrPersist) {
  StubHttpServer engine;
  engine_stub(engine);
  Client c;
  ASSERT_TRUE(files::save_swarm_registry(*c.registry, files::seeded_swarm_registry()).ok());
  const std::string before = files::serialize_swarm_registry(files::load_swarm_registry(*c.registry)).value();
  const fs::path data = c.dir.path() / "attached";
  fs::create_directories(data);
  c.switch_to(common::LocalTarget{"attached", data.string(), "127.0.0.1:5019", host_of(engine), true});
  c.switch_to(common::RemoteTarget{"box", engine.url(), false});
  EXPECT_EQ(engine.count("GET", "/healthz"), 0u);
  EXPECT_EQ(c.app.world().get_resource<LocalEngines>()->engines.size(), 0u);
  EXPECT_FALSE(fs::exists(data / "config.toml"));
  EXPECT_EQ(files::serialize_swarm_registry(files::load_swarm_registry(*c.registry)).value(), before);
}

TEST(GuiSwarmSwitch, AnotherProtocolIsNotRetriedAndALinkThatNeverCameUpIs) {
  StubHttpServer other, silent;
  other.on("GET", "/api/v1/connect-info", {200, connect_info(1, "ws://127.0.0.1:9")});
  other.start();
  // Bound and never listening: the link is refused at once.
  StubHttpServer refusing;
  refusing.start();
  const std::string dead = "ws://" + host_of(refusing);
  refusing.stop();
  silent.on("GET", "/api/v1/connect-info", {200, connect_info(net::kProtocolId, dead)});
  silent.start();
  Client c;
  c.env.set("VUMO_API_KEY", "k");

  c.switch_to(common::RemoteTarget{"other", other.url(), false});
  for (int i = 0; i < 40; ++i) {
    c.app.update();
    std::this_thread::sleep_for(10ms);
  }
  auto events = c.recorded();
  ASSERT_EQ(events.size(), 1u) << "no retry of another protocol";
  EXPECT_NE(events[0].find("connect event=connect-failed swarm=other detail=version mismatch"), std::string::npos)
      << events[0];
  EXPECT_EQ(other.count("GET", "/api/v1/connect-info"), 1u);

  c.switch_to(common::RemoteTarget{"silent", silent.url(), false});
  events = c.recorded();
  ASSERT_GE(events.size(), 3u);
  EXPECT_NE(events[1].find("connect event=connect-failed swarm=silent detail=link to " + dead), std::string::npos)
      << events[1];
  EXPECT_EQ(events[2], "reconnect event=retry-scheduled swarm=silent attempt=2 delay_ms=100");
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (silent.count("GET", "/api/v1/connect-info") < 2 && std::chrono::steady_clock::now() < end) {
    c.app.update();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(silent.count("GET", "/api/v1/connect-info"), 2u) << "the cold retry dialled again";
}

// A stand-in engine: after a moment it answers /healthz on the HTTP bind it
// was given; everything else is 404.
constexpr const char* kFakeEngine = R"(#!/usr/bin/python3
import http.server, os, time
host, port = os.environ["VUMO_WEBHOOK_BIND"].rsplit(":", 1)
time.sleep(0.7)
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        ok = self.path == "/healthz"
        self.send_response(200 if ok else 404)
        self.end_headers()
        self.wfile.write(b"ok" if ok else b"no")
    def log_message(self, *a):
        pass
http.server.HTTPServer((host, int(port)), H).serve_forever()
)";

// A loopback port of the kernel's choice, held for the test's life: bound
// with SO_REUSEADDR and never listening, so no other process can bind it
// (a port picked and let go could be taken before the stand-in binds it),
// while the stand-in, which sets SO_REUSEADDR too, can listen on it.
class HeldPort {
 public:
  HeldPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    const int one = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  std::string bind() const { return fmt::format("127.0.0.1:{}", port_); }

 private:
  base::UniqueFd fd_;
  uint16_t port_ = 0;
};

// The local swarm "alpha" in the registry, whose engine is the stand-in
// `script` on the held ports; its data folder.
struct StandInSwarm {
  StandInSwarm(Client& c, const char* script) : dir(c.dir.path() / "alpha") {
    // Pinned: a test in another process starting a local engine at the same
    // time searches the same fixed range, and could take the port between
    // our search and the stand-in's bind.
    c.env.set("VUMO_ENGINE_BIND", engine_port.bind());
    c.env.set("VUMO_WEBHOOK_BIND", http_port.bind());
    const fs::path bin = c.dir.path() / "stand-in-engine";
    std::ofstream(bin) << script;
    fs::permissions(bin, fs::perms::owner_all);
    c.env.set("VUMO_ENGINE_BIN", bin.string());
    files::SwarmRegistry reg = files::seeded_swarm_registry();
    files::SwarmEntry alpha;
    alpha.name = "alpha";
    alpha.data_dir = dir.string();
    alpha.webhook_bind = http_port.bind();  // its probe finds nothing there, never an engine of another test
    reg.swarm.push_back(alpha);
    saved = files::save_swarm_registry(*c.registry, reg).ok();
  }
  const HeldPort engine_port, http_port;
  const fs::path dir;
  bool saved = false;
};

TEST(GuiSwarmSwitch, ASwitchBackWhileItsEngineStartsWaitsForThatEngine) {
  Client c;
  const StandInSwarm swarm(c, kFakeEngine);
  ASSERT_TRUE(swarm.saved);

  // Nothing is asserted while standard output is captured: a failure's
  // message would go into the capture and never be seen.
  ::testing::internal::CaptureStdout();
  auto& request = *c.app.world().get_resource<common::ConnectRequest>();
  request.replace(c.target_of("alpha"));
  const auto* sw = c.app.world().get_resource<SwarmSwitch>();
  const auto end = std::chrono::steady_clock::now() + 10s;
  const auto run_while = [&](auto&& holds) {
    while (holds(sw->phase) && std::chrono::steady_clock::now() < end) {
      c.app.update();
      std::this_thread::sleep_for(5ms);
    }
  };
  run_while([](SwitchPhase p) { return p != SwitchPhase::WaitingForHttp; });
  const SwitchPhase first = sw->phase;
  request.replace(c.target_of("alpha"));
  c.app.update();
  const SwitchPhase after_switch_back = sw->phase;
  run_while([](SwitchPhase p) { return p == SwitchPhase::WaitingForHttp; });
  run_while([](SwitchPhase p) { return p == SwitchPhase::Connecting; });
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(first, SwitchPhase::WaitingForHttp) << out;
  EXPECT_EQ(after_switch_back, SwitchPhase::WaitingForHttp) << out;
  size_t spawns = 0;
  for (size_t at = out.find("[swarm] spawning local engine 'alpha'"); at != std::string::npos;
       at = out.find("[swarm] spawning local engine 'alpha'", at + 1)) {
    ++spawns;
  }
  EXPECT_EQ(spawns, 1u) << out;
  auto& engines = c.app.world().get_resource<LocalEngines>()->engines;
  ASSERT_EQ(engines.size(), 1u);
  EXPECT_EQ(sw->phase, SwitchPhase::Failed) << "the stand-in has no connect-info";
  // The binds it was started on are the swarm's now, in both files.
  const std::string bind = engines[0]->webhook_bind().to_string();
  const auto entry = find_swarm(files::load_swarm_registry(*c.registry).swarm, "alpha");
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->webhook_bind, bind);
  EXPECT_EQ(entry->engine_bind, engines[0]->engine_bind().to_string());
  auto config = read_config_file(c.dir.path() / "alpha" / "config.toml");
  ASSERT_TRUE(config.ok()) << config.error();
  EXPECT_EQ(config->webhook_bind, bind);
  const pid_t pid = engines[0]->pid();
  c.app.world().remove_resource<LocalEngines>();
  EXPECT_NE(::kill(pid, 0), 0) << "disposing of the records stops their engines";
}

// A stand-in engine that ends as it is dialled: its HTTP bind answers
// /healthz, and connect-info with 503 just before the process exits, so the
// dial fails while the client may not yet see the engine's end.
constexpr const char* kEndingEngine = R"(#!/usr/bin/python3
import http.server, os
host, port = os.environ["VUMO_WEBHOOK_BIND"].rsplit(":", 1)
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        ok = self.path == "/healthz"
        self.send_response(200 if ok else 503)
        self.end_headers()
        self.wfile.write(b"ok" if ok else b"ending")
        self.wfile.flush()
        if not ok:
            os._exit(0)
    def log_message(self, *a):
        pass
http.server.HTTPServer((host, int(port)), H).serve_forever()
)";

// The dial of a local swarm's engine that this client started fails as the
// engine ends: the retry starts the engine again instead of leaving the
// swarm failed for good.
TEST(GuiSwarmSwitch, AnEngineEndingAsItIsDialledIsStartedAgainByTheRetry) {
  Client c;
  const StandInSwarm swarm(c, kEndingEngine);
  ASSERT_TRUE(swarm.saved);
  fs::create_directories(swarm.dir);
  const auto config = swarm.dir / "config.toml";
  std::ofstream(config) << "api_key = \"key-alpha\"\n";
  fs::permissions(config, fs::perms::owner_read | fs::perms::owner_write);

  ::testing::internal::CaptureStdout();
  c.app.world().get_resource<common::ConnectRequest>()->replace(c.target_of("alpha"));
  const auto& engines = c.app.world().get_resource<LocalEngines>()->engines;
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (engines.size() < 2 && std::chrono::steady_clock::now() < end) {
    c.app.update();
    std::this_thread::sleep_for(5ms);
  }
  const std::string out = ::testing::internal::GetCapturedStdout();
  const auto events = c.recorded();
  std::string event_text;
  for (const auto& e : events) event_text += e + "\n";
  ASSERT_EQ(engines.size(), 2u) << out << event_text;
  EXPECT_NE(engines[0]->pid(), engines[1]->pid());
  EXPECT_NE(event_text.find("connect event=connect-failed swarm=alpha"), std::string::npos) << event_text;
  EXPECT_NE(event_text.find("reconnect event=retry-scheduled swarm=alpha attempt=2"), std::string::npos) << event_text;
}

// A loopback port another process (here: this test) listens on.
class Listening {
 public:
  Listening() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_.get(), 4) == 0 &&
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  uint16_t port() const { return port_; }
  std::string bind() const { return fmt::format("127.0.0.1:{}", port_); }

 private:
  base::UniqueFd fd_;
  uint16_t port_ = 0;
};

// What a swarm's data folder says decides what a switch dials and whether it
// may start an engine: the listen file's addresses first; a port that
// answers counts only for an engine that holds the folder's chain lock; a
// redial never starts an engine in place of one this client did not start;
// a port of the swarm that another process holds is not moved off.
TEST(GuiSwarmSwitch, TheDataFolderSaysWhoseEngineAnswersAndWhetherOneMayStart) {
  StubHttpServer listed, on_port;
  engine_stub(listed);
  engine_stub(on_port);
  const HeldPort closed;
  const Listening taken;
  enum class Expect { DialsListed, DialsPort, Refuses };
  struct Case {
    const char* name;
    bool listen_file, lock, answering, redial, engine_port_taken;
    Expect expect;
    std::string says;
  };
  const Case cases[] = {
      {"listed", true, false, false, false, false, Expect::DialsListed, ""},
      {"locked", false, true, true, false, false, Expect::DialsPort, ""},
      {"locked-silent", false, true, false, false, false, Expect::Refuses,
       fmt::format("is in use by pid {} (its event chain is locked), but no engine answers", ::getpid())},
      {"foreign-port", false, false, true, false, false, Expect::Refuses,
       "answers, but no engine holds its data folder"},
      {"redial", false, false, false, true, false, Expect::Refuses, "which this client did not start, is gone from"},
      {"port-taken", false, false, false, false, true, Expect::Refuses,
       fmt::format("its engine/WS port {} is held by another process", taken.port())},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Client c;
    const fs::path bin = c.dir.path() / "recording-engine";
    std::ofstream(bin) << "#!/bin/sh\ntouch \"$VUMO_DATA_DIR/started\"\n";
    fs::permissions(bin, fs::perms::owner_all);
    c.env.set("VUMO_ENGINE_BIN", bin.string());
    auto entry = c.local_at(k.name, k.answering ? host_of(on_port) : closed.bind(), k.lock);
    if (k.engine_port_taken) entry.engine_bind = taken.bind();
    const fs::path folder = *entry.data_dir;
    if (k.listen_file) {
      const core::EngineListen listen{::getpid(), host_of(listed), "127.0.0.1:5019", std::nullopt};
      std::ofstream(core::engine_listen_path(folder)) << core::serialize_engine_listen(listen).value();
    }
    files::SwarmRegistry reg = files::seeded_swarm_registry();
    reg.swarm.push_back(entry);
    ASSERT_TRUE(files::save_swarm_registry(*c.registry, reg).ok());
    const auto target = c.target_of(k.name);
    if (k.redial) c.app.world().init_resource<RedialWatch>().offered = target;
    const size_t listed_before = listed.count("GET", "/api/v1/connect-info");
    const size_t port_before = on_port.count("GET", "/api/v1/connect-info");
    const std::string out = c.switch_to(target);

    EXPECT_EQ(listed.count("GET", "/api/v1/connect-info") - listed_before, k.expect == Expect::DialsListed ? 1u : 0u)
        << out;
    EXPECT_EQ(on_port.count("GET", "/api/v1/connect-info") - port_before, k.expect == Expect::DialsPort ? 1u : 0u)
        << out;
    EXPECT_FALSE(fs::exists(folder / "started")) << "no engine was started";
    EXPECT_TRUE(c.app.world().get_resource<LocalEngines>()->engines.empty());
    if (k.expect != Expect::Refuses) continue;
    const auto* sw = c.app.world().get_resource<SwarmSwitch>();
    EXPECT_EQ(sw->phase, SwitchPhase::Failed);
    EXPECT_NE(sw->error.find(k.says), std::string::npos) << sw->error;
    // The cause can pass (the engine comes back, the holder lets go): tried again.
    const auto events = c.recorded();
    EXPECT_NE(std::find(events.begin(), events.end(),
                        fmt::format("reconnect event=retry-scheduled swarm={} attempt=2 delay_ms=100", k.name)),
              events.end());
  }
}

TEST(GuiSwarmSwitch, ANewSwarmsFolderIsOnePathComponentWhateverItsName) {
  const struct {
    const char* name;
    const char* folder;
  } cases[] = {
      {"alpha", "alpha"}, {"v1.2", "v1.2"},       {"50%", "50%"},   {"../up", "%2E%2E%2Fup"},
      {"a/b", "a%2Fb"},   {"a\\b", "a%5Cb"},      {"..", "%2E%2E"}, {".", "%2E"},
      {"", "%00"},        {"x/50%", "x%2F50%25"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(swarm_folder_name(c.name), c.folder) << c.name;
    const std::filesystem::path dir = new_local_data_dir(c.name);
    EXPECT_EQ(dir.filename().string(), c.folder) << c.name;
    const std::string parent = dir.parent_path().filename().string();
    EXPECT_TRUE(parent == "swarms" || parent == "vumo-swarms") << dir;
  }
}

}  // namespace
}  // namespace vumo::gui::connection
