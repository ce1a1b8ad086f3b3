// The desktop client's first connection as programs: a real engine and the
// headless client dialling it with a key, a wrong key, an engine session and
// a local swarm's private configuration, the engine going away; stub
// engines that offer a netcode key or stall their connect-info; the registry
// the first connection leaves.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "support/stub_http_server.hpp"
#include "vumo/net/net_helpers.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What the client logs when the link it had goes down.
constexpr const char* kLinkLost = "[swarm] event=mid-session-redial";

// A loopback port nothing listens on right now (the system's choice).
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

// The client's own folders in `dir`, past the sign-in.
std::map<std::string, std::string> client_env(const TempDir& dir) {
  auto env = isolated_client_env(dir);
  env["VUMO_SKIP_LOGIN"] = "1";
  return env;
}

// An engine on loopback ports the system picks; its connect-info names the
// WebSocket listener's real port.
struct Engine {
  explicit Engine(TempDir& data, bool open_signup = false) {
    auto env = isolated_engine_env(data);
    if (open_signup) env["VUMO_AUTH_OPEN_SIGNUP"] = "1";
    child.emplace(program_path("vumo-engine"), std::vector<std::string>{}, env, data.path());
    api = api_port(*child, 30s);
    ws = link_port(*child, 30s);
    EXPECT_NE(api, 0) << child->stderr_text();
    EXPECT_NE(ws, 0) << child->stderr_text();
    EXPECT_TRUE(child->wait_for_output("first Update tick complete", 30s)) << child->stderr_text();
  }
  std::string base() const { return fmt::format("http://127.0.0.1:{}", api); }
  std::string log() const { return child->stderr_text() + child->stdout_text(); }
  int api = 0, ws = 0;
  std::optional<Child> child;
};

// The client of `engine` with its admin key.
std::map<std::string, std::string> keyed_client_env(const TempDir& dir, const Engine& engine) {
  auto env = client_env(dir);
  env["VUMO_CONNECT_URL"] = engine.base();
  env["VUMO_API_KEY"] = std::string(kE2eApiKey);
  return env;
}

int stop_client(Child& gui) {
  gui.kill_now(SIGTERM);
  return gui.wait_exit(5s);
}

TEST(gui_connection_e2e, AKeyConnectsAndAWrongKeyEndsTheRunWithStatusOne) {
  TempDir data;
  Engine engine(data);
  {
    TempDir dir;
    auto env = keyed_client_env(dir, engine);
    Child gui(program_path("vumo-gui"), {"--headless"}, env, dir.path());
    const std::string line = fmt::format("[NET] connect-info from {}: ws_url=ws://127.0.0.1:{} protocol_id={}",
                                         engine.base(), engine.ws, net::kProtocolId);
    ASSERT_TRUE(gui.wait_for_output(line, 20s)) << gui.stdout_text() << gui.stderr_text();
    ASSERT_TRUE(engine.child->wait_for_output("attached replication sender", 20s)) << engine.log();
    ASSERT_TRUE(gui.wait_for_output("[gui] dialing engine at ws://", 10s)) << gui.stderr_text();
    EXPECT_NE(gui.stdout_text().find("[NET] presence identity: principal=anon:"), std::string::npos);
    EXPECT_EQ(stop_client(gui), 0) << gui.stderr_text();
  }
  TempDir dir;
  auto env = client_env(dir);
  env["VUMO_CONNECT_URL"] = engine.base();
  env["VUMO_API_KEY"] = "not-the-key";
  const size_t links_before = engine.log().find("attached replication sender");
  auto r = run_program(program_path("vumo-gui"), {"--headless"}, env, 30s);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(fmt::format("[gui] FATAL: VUMO_CONNECT_URL set but connect-info failed: GET "
                                   "{}/api/v1/connect-info answered 401",
                                   engine.base())),
            std::string::npos)
      << r.err;
  // Still only the first client's link.
  EXPECT_EQ(engine.log().find("attached replication sender", links_before + 1), std::string::npos);
}

TEST(gui_connection_e2e, AnEngineSessionBindsTheLinkToItsPrincipal) {
  TempDir data;
  Engine engine(data, true);
  const std::string creds = R"({"email":"pilot@example.test","password":"correct horse"})";
  ASSERT_EQ(http_request("POST", engine.base() + "/auth/signup", creds).status, 200);
  auto login = http_request("POST", engine.base() + "/auth/login", creds);
  ASSERT_EQ(login.status, 200) << login.body;
  const json session = json::parse(login.body);
  TempDir dir;
  auto env = client_env(dir);
  env["VUMO_CONNECT_URL"] = engine.base();
  env["VUMO_SESSION_TOKEN"] = session["token"].get<std::string>();
  Child gui(program_path("vumo-gui"), {"--headless"}, env, dir.path());
  ASSERT_TRUE(engine.child->wait_for_output("pilot AUTHENTICATED", 20s)) << engine.log() << gui.stderr_text();
  const std::string id = session["principal_id"].get<std::string>();
  ASSERT_TRUE(gui.wait_for_output("[NET] presence identity: principal=" + id + " client_id=", 10s))
      << gui.stdout_text();
  // The engine going away tears the link down; the client stays up.
  engine.child->kill_now(SIGTERM);
  EXPECT_EQ(engine.child->wait_exit(20s), 0);
  ASSERT_TRUE(gui.wait_for_output(kLinkLost, 20s)) << gui.stderr_text();
  ASSERT_EQ(gui.wait_exit(10ms), INT_MIN) << gui.stderr_text();
  EXPECT_EQ(stop_client(gui), 0) << gui.stderr_text();
}

TEST(gui_connection_e2e, ALocalSwarmIsDialledWithItsPrivateConfigKey) {
  TempDir data;
  const int api = free_port(), ws = free_port();
  const auto config = data.path() / "config.toml";
  std::ofstream(config) << fmt::format(
      "default_model = \"opus\"\ndefault_working_dir = \"{}\"\nwebhook_bind = \"127.0.0.1:{}\"\n"
      "api_key = \"local-admin-key\"\nengine_bind = \"127.0.0.1:{}\"\n",
      data.path().string(), api, ws);
  ::chmod(config.c_str(), 0600);
  auto engine_env = isolated_engine_env(data);
  for (const char* v : {"VUMO_API_KEY", "VUMO_WEBHOOK_BIND", "VUMO_ENGINE_BIND"}) engine_env[v] = "";
  Child engine(program_path("vumo-engine"), {}, engine_env, data.path());
  ASSERT_EQ(api_port(engine, 30s), api) << engine.stderr_text();
  ASSERT_TRUE(engine.wait_for_output("first Update tick complete", 30s));

  TempDir dir;
  auto env = client_env(dir);
  env["JAXO_DATA_DIR"] = data.path().string();
  env["VUMO_ENGINE_BIND"] = fmt::format("127.0.0.1:{}", ws);
  {
    Child gui(program_path("vumo-gui"), {"--headless"}, env, dir.path());
    ASSERT_TRUE(gui.wait_for_output("[gui] dialing engine at ws://", 20s)) << gui.stdout_text() << gui.stderr_text();
    ASSERT_TRUE(engine.wait_for_output("attached replication sender", 10s));
    EXPECT_EQ(stop_client(gui), 0);
  }
  ::chmod(config.c_str(), 0644);
  Child gui(program_path("vumo-gui"), {"--headless"}, env, dir.path());
  ASSERT_TRUE(gui.wait_for_output(
      fmt::format("[gui] initial connect to 'local' failed: refusing {}: not private", config.string()), 20s))
      << gui.stderr_text();
  // What is tested is that nothing happens: the client is still up a while
  // after the failure.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(gui.wait_exit(10ms), INT_MIN) << "a failed local connection keeps the client up";
  EXPECT_EQ(stop_client(gui), 0);
}

TEST(gui_connection_e2e, AnEngineOfferingANetcodeKeyIsNeverDialled) {
  gui::testing::StubHttpServer stub;
  stub.on(
      "GET", "/api/v1/connect-info",
      {200,
       json{{"ws_url", "ws://127.0.0.1:9"}, {"protocol_id", net::kProtocolId}, {"netcode_key", std::string(64, 'a')}}
           .dump()});
  stub.start();
  TempDir dir;
  auto env = client_env(dir);
  env["VUMO_CONNECT_URL"] = stub.url();
  env["VUMO_API_KEY"] = "k";
  auto r = run_program(program_path("vumo-gui"), {"--headless"}, env, 30s);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("connect-info offers a netcode key; refusing (this client dials with engine-minted tokens "
                       "only)"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("[NET] connect-info from"), std::string::npos) << r.out;
}

TEST(gui_connection_e2e, TheFrameRunsOnWhileConnectInfoStalls) {
  gui::testing::StubHttpServer stub;
  stub.on("GET", "/api/v1/connect-info", {200, "{}", std::chrono::milliseconds(15000)});
  stub.start();
  TempDir dir;
  auto env = client_env(dir);
  env["VUMO_CONNECT_URL"] = stub.url();
  env["VUMO_API_KEY"] = "k";
  Child gui(program_path("vumo-gui"), {"--headless"}, env, dir.path());
  ASSERT_TRUE(gui.wait_for_output("[gui] connecting to remote \u2026", 5s)) << gui.stdout_text();
  ASSERT_TRUE(gui.wait_for_output("[gui] starting HEADLESS client", 5s)) << gui.stderr_text();
  ASSERT_TRUE(wait_until([&] { return stub.count("GET", "/api/v1/connect-info") > 0; }, 10s));
  ASSERT_EQ(stub.count("GET", "/api/v1/connect-info"), 1u);
  // What is tested is that nothing happens while the answer stalls: no
  // second request, and the frame still takes the signal below at once.
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(stub.count("GET", "/api/v1/connect-info"), 1u);
  const auto t0 = std::chrono::steady_clock::now();
  gui.kill_now(SIGTERM);
  EXPECT_EQ(gui.wait_exit(3s), 0) << gui.stderr_text();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  EXPECT_EQ(gui.stderr_text().find("workers still running"), std::string::npos) << gui.stderr_text();
}

// The registry the client keeps after a first connection is the address
// book vumo-cli logs in with; a damaged one is kept aside, byte for byte.
TEST(gui_connection_e2e, TheFirstConnectionIsKeptInThePrivateRegistry) {
  TempDir data;
  Engine engine(data);
  TempDir dir;
  auto env = keyed_client_env(dir, engine);
  {
    Child gui(program_path("vumo-gui"), {"--headless"}, env, dir.path());
    ASSERT_TRUE(gui.wait_for_output("[gui] dialing engine at ws://", 20s)) << gui.stdout_text() << gui.stderr_text();
    EXPECT_EQ(stop_client(gui), 0);
  }
  const auto folder = dir.path() / "data";
  const auto file = folder / "swarms.toml";
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string text = read_file(file);
  EXPECT_TRUE(text.starts_with("[[swarm]]\nname = \"local\"\n")) << text;
  EXPECT_NE(text.find(fmt::format("name = \"remote\"\nkind = \"remote\"\nurl = \"{}\"\napi_key = \"{}\"", engine.base(),
                                  kE2eApiKey)),
            std::string::npos)
      << text;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    struct stat fs {};
    ASSERT_EQ(::lstat(e.path().c_str(), &fs), 0);
    if (!S_ISDIR(fs.st_mode)) {
      EXPECT_EQ(fs.st_mode & S_IROTH, 0u) << e.path();
    }
  }

  std::map<std::string, std::string> cli;
  for (const char* v : {"VUMO_ENGINE_URL", "JAXO_ENGINE_URL", "JAXO_TOKEN", "JAXO_MINT", "JAXO_API_KEY", "VUMO_API_KEY",
                        "AGENT_ID", "JAXO_AGENT_NAME", "VUMO_AGENT_NAME", "VUMO_DATA_DIR", "VUMO_WEBHOOK_BIND",
                        "VUMO_SOCKET", "VUMO_CONTROL_URL", "http_proxy", "HTTP_PROXY", "VUMO_SWARMS_FILE"}) {
    cli[v] = "";
  }
  cli["JAXO_DATA_DIR"] = folder.string();
  auto login = run_program(program_path("vumo-cli"), {"login", "remote"}, cli, 60s);
  EXPECT_EQ(login.status, 0) << login.err;
  EXPECT_NE(login.out.find("via vumo-cli login remote"), std::string::npos) << login.out;
  auto who = run_program(program_path("vumo-cli"), {"whoami"}, cli, 60s);
  EXPECT_EQ(who.status, 0) << who.err;
  EXPECT_NE(who.out.find("swarm:     " + engine.base()), std::string::npos) << who.out;

  // An entry without its kind damages the file: the next run keeps a copy.
  const std::string damaged = "[[swarm]]\nname = \"local\"\n";
  std::ofstream(file, std::ios::trunc) << damaged;
  {
    Child gui(program_path("vumo-gui"), {"--headless"}, env, dir.path());
    ASSERT_TRUE(gui.wait_for_output("preserved the unparseable file at", 20s)) << gui.stderr_text();
    EXPECT_EQ(stop_client(gui), 0);
  }
  int copies = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    if (!e.path().filename().string().starts_with("swarms.toml.corrupt-")) continue;
    ++copies;
    EXPECT_EQ(read_file(e.path()), damaged);
  }
  EXPECT_EQ(copies, 1);
}

}  // namespace
}  // namespace vumo::e2e
