// Local engines: the fixed port ranges and their pins, where the engine
// program is found, the readiness wait, the binds written into config.toml,
// and a started process's environment, log and stop.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <regex>
#include <thread>

#include "clean_env.hpp"
#include "vumo/core/config.hpp"
#include "file_text.hpp"
#include "process_threads.hpp"
#include "support/stub_http_server.hpp"
#include "vumo/base/unique_fd.hpp"
#include "vumo/gui/connection/local_engine.hpp"
#include "wait_until.hpp"

namespace vumo::gui::connection {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A socket bound (and listening, when asked) on 127.0.0.1:port; port 0
// lets the system choose.
struct HeldPort {
  explicit HeldPort(uint16_t want, bool listen = true) {
    fd = base::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(want);
    const int one = 1;  // a port left in TIME_WAIT by an earlier test is free
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    if (listen) ::listen(fd.get(), 4);
    socklen_t len = sizeof a;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  base::UniqueFd fd;
  uint16_t port = 0;
};

bool bindable(uint16_t port) { return HeldPort(port, false).port == port; }

std::string text_of(const fs::path& p) { return vumo::testing::read_text_file(p).value_or(""); }

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

void write_script(const fs::path& p, const std::string& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body;
  fs::permissions(p, fs::perms::owner_all);
}

std::vector<uint16_t> range(uint16_t low, uint16_t high) {
  std::vector<uint16_t> out;
  for (uint32_t p = low; p <= high; ++p) out.push_back(static_cast<uint16_t>(p));
  return out;
}

TEST(GuiLocalEngine, PortsComeFromTheirRangesAvoidOtherSwarmsAndNeverCoincide) {
  CleanEnv clean;
  auto first = assign_local_ports(std::nullopt, std::nullopt, {});
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_NE(first->first.port, first->second.port);
  EXPECT_EQ(first->first.to_string().rfind("127.0.0.1:", 0), 0u);
  if (bindable(5000) && bindable(7777)) {
    EXPECT_EQ(first->first.to_string(), "127.0.0.1:5000");
    EXPECT_EQ(first->second.to_string(), "127.0.0.1:7777");
  }
  // A neighbour on the registry's first pair pushes the second swarm on.
  auto second = assign_local_ports(std::nullopt, std::nullopt, {5000, 7777});
  ASSERT_TRUE(second.ok());
  EXPECT_NE(second->first.port, 5000);
  EXPECT_NE(second->second.port, 7777);
  if (bindable(5001) && bindable(7778)) {
    EXPECT_EQ(second->first.port, 5001);
    EXPECT_EQ(second->second.port, 7778);
  }
  // A hint of port 0, or one that does not parse, is no hint.
  for (const char* hint : {"127.0.0.1:0", "not an address", ""}) {
    auto same = assign_local_ports(std::string(hint), std::string(hint), {});
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same->first, first->first) << hint;
    EXPECT_EQ(same->second, first->second) << hint;
  }
  // A port some process holds is skipped, the hinted one outside the range
  // is taken.
  HeldPort held(first->first.port);
  ASSERT_EQ(held.port, first->first.port);
  auto moved = assign_local_ports(first->first.to_string(), std::nullopt, {});
  ASSERT_TRUE(moved.ok());
  EXPECT_NE(moved->first.port, first->first.port);
  if (bindable(6000)) {
    auto outside = assign_local_ports(std::string("127.0.0.1:6000"), std::nullopt, {});
    ASSERT_TRUE(outside.ok());
    EXPECT_EQ(outside->first.port, 6000);
  }
}

TEST(GuiLocalEngine, AFullRangeIsRefusedAndPinsAreTakenAsTheyStand) {
  CleanEnv clean;
  auto full = assign_local_ports(std::nullopt, std::nullopt, range(5000, 5020));
  ASSERT_FALSE(full.ok());
  EXPECT_NE(full.error().find("no free engine/WS port for a local engine: the preferred port 5000 and every port in "
                              "5000..=5020 is already in use."),
            std::string::npos)
      << full.error();
  EXPECT_NE(full.error().find("pin this one explicitly with VUMO_ENGINE_BIND=127.0.0.1:<port>"), std::string::npos);
  auto http_full = assign_local_ports(std::nullopt, std::nullopt, range(7777, 7797));
  ASSERT_FALSE(http_full.ok());
  EXPECT_NE(http_full.error().find("HTTP/webhook"), std::string::npos);
  EXPECT_NE(http_full.error().find("VUMO_WEBHOOK_BIND"), std::string::npos);

  clean.env.set("VUMO_ENGINE_BIND", " 127.0.0.1:7777 ");
  auto pinned = assign_local_ports(std::nullopt, std::nullopt, {});
  ASSERT_TRUE(pinned.ok());
  EXPECT_EQ(pinned->first.to_string(), "127.0.0.1:7777");
  EXPECT_GE(pinned->second.port, 7778);
  clean.env.set("VUMO_WEBHOOK_BIND", "127.0.0.1:1");
  auto both = assign_local_ports(std::nullopt, std::nullopt, range(5000, 5020));
  ASSERT_TRUE(both.ok());
  EXPECT_EQ(both->second.to_string(), "127.0.0.1:1");
}

TEST(GuiLocalEngine, TheEngineIsLookedForBesideTheClientThenInTheBuildTree) {
  CleanEnv clean;
  const fs::path root = clean.dir.path();
  fs::create_directories(root / "bin");
  fs::create_directories(root / "vumo-engine");
  write_script(root / "bin" / "vumo-engine", "exit 0\n");
  write_script(root / "vumo-engine" / "vumo-engine", "exit 0\n");
  const fs::path self = root / "bin" / "vumo-gui";
  clean.env.set("VUMO_ENGINE_BIN", (root / "missing").string());
  auto found = locate_engine_binary(self);
  ASSERT_TRUE(found.ok()) << found.error();
  EXPECT_EQ(*found, root / "bin" / "vumo-engine");
  fs::remove(root / "bin" / "vumo-engine");
  found = locate_engine_binary(self);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, root / "vumo-engine" / "vumo-engine");
  fs::remove(root / "vumo-engine" / "vumo-engine");
  found = locate_engine_binary(self);
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.error().find("could not find the vumo-engine binary (tried: " + (root / "missing").string() +
                               " (from VUMO_ENGINE_BIN), " + (root / "bin" / "vumo-engine").string() + ", "),
            std::string::npos)
      << found.error();
  EXPECT_NE(found.error().find("). Set VUMO_ENGINE_BIN to its path."), std::string::npos);
  clean.env.set("VUMO_ENGINE_BIN", (root / "bin").string());
  EXPECT_EQ(*locate_engine_binary(self), root / "bin");
}

// The client writes config.toml as the engine does, so the file reads the
// same whoever wrote it last and the README's recipes on it keep working.
TEST(GuiLocalEngine, BindsAreWrittenInTheEnginesOwnFormatAndAFileTheEngineCannotUseIsLeftAlone) {
  CleanEnv clean;
  const auto e = net::SocketAddr::v4(127, 0, 0, 1, 5003), h = net::SocketAddr::v4(127, 0, 0, 1, 7781);
  const fs::path kept = clean.dir.path() / "kept";
  fs::create_directories(kept);
  core::VumoConfig engines = core::default_config();
  engines.api_key = "k-1";
  engines.netcode_key = "n-1";
  engines.secret_key = "s-1";
  engines.engine_bind = "127.0.0.1:1";
  engines.require_auth = true;
  std::ofstream(kept / "config.toml") << core::serialize_config(engines).value() << "future_key = 1\n";
  fs::permissions(kept / "config.toml", fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(persist_local_binds(kept.string(), e, h).ok());
  engines.engine_bind = "127.0.0.1:5003";
  engines.webhook_bind = "127.0.0.1:7781";
  const std::string text = text_of(kept / "config.toml");
  EXPECT_EQ(text, core::serialize_config(engines).value()) << "the engine's own writer, keys it does not know dropped";
  // The README's key recipe: sed -n 's/^api_key = "\(.*\)"$/\1/p'
  std::smatch key;
  ASSERT_TRUE(std::regex_search(text, key, std::regex("(^|\n)api_key = \"(.*)\"\n"))) << text;
  EXPECT_EQ(key[2].str(), "k-1");
  EXPECT_EQ(mode_of(kept / "config.toml"), 0600u);

  const struct {
    const char* name;
    const char* text;
    const char* why;
  } unusable[] = {
      {"damaged", "api_key = \"k\nbroken", ""},
      // The engine would not use it either ("config.toml exists but cannot be used").
      {"partial", "api_key = \"k-2\"\n", "missing field `default_model`"},
  };
  for (const auto& u : unusable) {
    const fs::path dir = clean.dir.path() / u.name;
    fs::create_directories(dir);
    std::ofstream(dir / "config.toml") << u.text;
    auto refused = persist_local_binds(dir.string(), e, h);
    ASSERT_FALSE(refused.ok()) << u.name;
    EXPECT_NE(refused.error().find("refusing to rewrite " + (dir / "config.toml").string() +
                                   " \u2014 it exists but did not parse ("),
              std::string::npos)
        << refused.error();
    EXPECT_NE(refused.error().find(u.why), std::string::npos) << refused.error();
    EXPECT_EQ(text_of(dir / "config.toml"), u.text) << u.name;
  }

  const fs::path fresh = clean.dir.path() / "new" / "swarm";
  ASSERT_TRUE(persist_local_binds(fresh.string(), e, h).ok());
  EXPECT_EQ(mode_of(fresh), 0700u);
  EXPECT_EQ(mode_of(clean.dir.path() / "new"), 0700u);
  EXPECT_EQ(mode_of(fresh / "config.toml"), 0600u);
  const std::string made = text_of(fresh / "config.toml");
  EXPECT_NE(made.find("engine_bind = \"127.0.0.1:5003\""), std::string::npos) << made;
  EXPECT_NE(made.find("default_model = \"opus\""), std::string::npos) << made;
}

TEST(GuiLocalEngine, TheReadinessWaitNeedsHealthzAndGivesUpWithTheLastError) {
  auto http = common::curl_http_client();
  HeldPort closed(0, false);  // bound, never listening: connections are refused
  const auto t0 = std::chrono::steady_clock::now();
  auto r = wait_for_engine_http(*http, net::SocketAddr::v4(127, 0, 0, 1, closed.port), 800ms, false);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find(fmt::format("engine HTTP at 127.0.0.1:{} did not come up within 800ms: ", closed.port)),
            std::string::npos)
      << r.error();
  EXPECT_GT(r.error().size(), r.error().find("800ms: ") + 7) << "the last error is named";
  EXPECT_GE(took, 750ms);
  EXPECT_LT(took, 2500ms);

  testing::StubHttpServer stub;
  stub.on("GET", "/healthz", {503, "starting"});
  stub.start();
  auto addr = net::parse_socket_addr(stub.url().substr(7));
  ASSERT_TRUE(addr.ok());
  EXPECT_TRUE(wait_for_engine_http(*http, *addr, 800ms, false).ok()) << "an answer is an engine";
  auto not_ready = wait_for_engine_http(*http, *addr, 500ms, true);
  ASSERT_FALSE(not_ready.ok());
  EXPECT_NE(not_ready.error().find("/healthz answered 503"), std::string::npos) << not_ready.error();
  stub.on("GET", "/healthz", {200, "ok"});
  EXPECT_TRUE(wait_for_engine_http(*http, *addr, 800ms, true).ok());
}

TEST(GuiLocalEngine, AnEngineGetsItsOwnEnvironmentAndLogAndIsStoppedAsAGroup) {
  CleanEnv clean;
  clean.env.set("VUMO_CONTROL_JWT", "cp-jwt");
  clean.env.set("VUMO_API_KEY", "other-key");
  clean.env.set("VUMO_SESSION_TOKEN", "sess_other");
  clean.env.set("VUMO_NETCODE_KEY", std::string(64, 'a'));
  clean.env.set("SOME_CLIENT_SETTING", "x");
  const fs::path bin = clean.dir.path() / "fake-engine";
  // A helper in its group, output on both streams, a clean exit on SIGTERM;
  // the helper's pid is written last, once all of that is in place.
  write_script(bin,
               "trap 'exit 0' TERM\nenv > \"$VUMO_DATA_DIR/env.txt\"\necho out-line\necho err-line >&2\n"
               "sleep 60 &\necho $! > \"$VUMO_DATA_DIR/helper.pid\"\nwhile :; do sleep 1; done\n");
  const fs::path data = clean.dir.path() / "swarms" / "alpha";
  auto engine = spawn_engine_binary(bin, "alpha", data.string(), net::SocketAddr::v4(127, 0, 0, 1, 5009),
                                    net::SocketAddr::v4(127, 0, 0, 1, 7790));
  ASSERT_TRUE(engine.ok()) << engine.error();
  EXPECT_EQ(mode_of(data), 0700u);
  ASSERT_TRUE(vumo::testing::wait_until([&] { return text_of(data / "helper.pid").ends_with("\n"); }, 10s));
  EXPECT_FALSE((*engine)->exited());
  EXPECT_EQ(::getpgid((*engine)->pid()), (*engine)->pid());
  const std::string env = text_of(data / "env.txt");
  for (const char* want : {"VUMO_ENGINE_BIND=127.0.0.1:5009\n", "VUMO_WEBHOOK_BIND=127.0.0.1:7790\n",
                           "VUMO_DIRECT_INBOX=1\n", "VUMO_MAILBOX_LOCAL=1\n", "TERM=xterm-256color\n"}) {
    EXPECT_NE(env.find(want), std::string::npos) << want << env;
  }
  EXPECT_NE(env.find("JAXO_DATA_DIR=" + data.string() + "\n"), std::string::npos) << env;
  for (const char* never :
       {"VUMO_CONTROL_JWT", "cp-jwt", "other-key", "sess_other", "VUMO_NETCODE_KEY", "SOME_CLIENT_SETTING"}) {
    EXPECT_EQ(env.find(never), std::string::npos) << never;
  }
  const pid_t pid = (*engine)->pid();
  ASSERT_GE(vumo::testing::running_in_group(pid), 2u) << "the shell and its helper";
  (*engine)->stop();
  EXPECT_EQ((*engine)->exit_status(), 0);
  EXPECT_TRUE(vumo::testing::wait_group_gone(pid)) << "the helper of its group is gone too";
  const std::string log = text_of(data / "engine.log");
  EXPECT_NE(log.find("out-line\n"), std::string::npos) << log;
  EXPECT_NE(log.find("err-line\n"), std::string::npos) << log;
  EXPECT_EQ(mode_of(data / "engine.log"), 0600u);

  // One that does not end on SIGTERM is killed once the grace is over.
  write_script(bin, "trap '' TERM\ntouch \"$VUMO_DATA_DIR/ignoring\"\nwhile :; do sleep 1; done\n");
  auto stubborn = spawn_engine_binary(bin, "beta", data.string(), net::SocketAddr::v4(127, 0, 0, 1, 5010),
                                      net::SocketAddr::v4(127, 0, 0, 1, 7791));
  ASSERT_TRUE(stubborn.ok());
  ASSERT_TRUE(vumo::testing::wait_until([&] { return fs::exists(data / "ignoring"); }, 10s));
  const auto t0 = std::chrono::steady_clock::now();
  (*stubborn)->stop(300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ((*stubborn)->exit_status(), -SIGKILL);
}

}  // namespace
}  // namespace vumo::gui::connection
