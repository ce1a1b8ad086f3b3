// Client links on a real engine: the listener, what a raw WebSocket and
// refused tokens get, a board and its commands seen by probes, cursors and
// avatars of two clients, an avatar's position across a restart, a swarm
// file stamped as the client sends it, and the one limit on a node's name on
// every road that names a node.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <poll.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "board_engine.hpp"
#include "vumo/core/swarm_file_json.hpp"
#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kKey = "5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a5a";
constexpr const char* kAvatarSpawned = "[engine] presence: spawning engine-owned avatar for ";

struct Engine {
  // An empty `key` leaves the engine to find or make its own.
  explicit Engine(TempDir& data, std::string key = kKey) : data(data), key(std::move(key)) { start(); }
  void start() {
    auto env = isolated_engine_env(data);
    env["VUMO_NETCODE_KEY"] = key;
    env["VUMO_LEGACY_NETCODE_KEY"] = "";
    child.emplace(program_path("vumo-engine"), std::vector<std::string>{}, env, data.path());
    ++runs;
    port = link_port(*child, 20s);
    ASSERT_NE(port, 0) << child->stderr_text();
    ASSERT_TRUE(child->wait_for_output("first Update tick complete", 20s));
  }
  void stop() {
    child->kill_now(SIGTERM);
    EXPECT_EQ(child->wait_exit(20s), 0);
  }
  std::string log() const { return child->stderr_text() + child->stdout_text(); }
  std::string url() const { return "ws://127.0.0.1:" + std::to_string(port); }

  TempDir& data;
  std::string key;
  std::optional<Child> child;
  int port = 0;
  int runs = 0;
};

struct Probe {
  int status = 0;
  std::vector<json> events;
  json summary;
  std::optional<std::string> refused;
};

Probe parse_probe(const RunResult& r) {
  Probe p;
  p.status = r.status;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    json j = json::parse(line);
    if (j["event"] == "summary") p.summary = j;
    if (j["event"] == "refused") p.refused = j["reason"];
    p.events.push_back(std::move(j));
  }
  return p;
}

std::vector<std::string> probe_args(const Engine& e, uint64_t id, std::vector<std::string> more) {
  std::vector<std::string> args = {"--url", e.url(), "--key", e.key, "--client-id", std::to_string(id)};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

Probe probe(const Engine& e, uint64_t id, std::vector<std::string> more) {
  return parse_probe(run_program(program_path("vumo-netprobe"), probe_args(e, id, std::move(more)), {}, 30s));
}

int count_of(const json& summary, const char* group, const char* name) {
  if (!summary.contains(group) || !summary[group].contains(name)) return 0;
  return summary[group][name].get<int>();
}

// A raw RFC 6455 client: the upgrade, then one masked binary frame.
int raw_upgrade(int port, std::string& answer) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return -1;
  const std::string req =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  (void)::write(fd, req.data(), req.size());
  char buf[1024];
  ssize_t n = ::read(fd, buf, sizeof buf);
  answer.assign(buf, n > 0 ? static_cast<size_t>(n) : 0);
  return fd;
}

// Whether the server closes the socket within `limit` (reads until EOF).
bool closed_within(int fd, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[512];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      if (::read(fd, buf, sizeof buf) <= 0) return true;
    }
  }
  return false;
}

TEST(ClientLinksE2e, RawUpgradeGarbageAndSilence) {
  TempDir data;
  Engine e(data);
  EXPECT_NE(e.log().find("[engine] catalog loaded: 17 templates, 0 blueprints"), std::string::npos);

  std::string answer;
  int garbage = raw_upgrade(e.port, answer);
  ASSERT_GE(garbage, 0);
  EXPECT_EQ(answer.rfind("HTTP/1.1 101", 0), 0u) << answer;
  const unsigned char frame[] = {0x82, 0x84, 1, 2, 3, 4, 'x' ^ 1, 'y' ^ 2, 'z' ^ 3, '!' ^ 4};
  (void)::write(garbage, frame, sizeof frame);
  EXPECT_TRUE(closed_within(garbage, 2s));
  ::close(garbage);

  int silent = raw_upgrade(e.port, answer);
  ASSERT_GE(silent, 0);
  EXPECT_FALSE(closed_within(silent, 5s));
  EXPECT_TRUE(closed_within(silent, 20s));
  ::close(silent);
  // The engine's log is written a moment after the socket closes.
  EXPECT_TRUE(e.child->wait_for_output("reaping stale half-open link", 10s)) << e.log();
}

TEST(ClientLinksE2e, BoardCommandsCursorsAvatarsAndRefusals) {
  TempDir data;
  Engine e(data);
  // Four nodes, a pipe and two wires, placed by a client on the loopback
  // (the self-owner) as recorded commands.
  std::vector<std::string> build = {"--seconds", "2"};
  for (int i = 1; i <= 4; ++i) {
    build.push_back("--cmd");
    build.push_back(json{{"PlaceNode",
                          {{"id", "n" + std::to_string(i)},
                           {"name", "N"},
                           {"gx", 4 * i},
                           {"gy", 0},
                           {"width", 2},
                           {"height", 2},
                           {"color", {1, 2, 3}}}}}
                        .dump());
  }
  for (const char* c :
       {R"({"PlacePipe":{"id":"p1","gx":3,"gy":6,"dir":"Right"}})", R"({"WireNodes":{"from_id":"n1","to_id":"n2"}})",
        R"({"WireNodes":{"from_id":"n3","to_id":"n4"}})", R"({"MoveNode":{"id":"n1","gx":4,"gy":9}})"}) {
    build.push_back("--cmd");
    build.push_back(c);
  }
  Probe builder = probe(e, 1, build);
  ASSERT_EQ(builder.status, 0);
  bool move_answered = false;
  for (const auto& ev : builder.events)
    if (ev["event"] == "log") {
      const std::string text = ev["text"];
      move_answered = move_answered || (text.find("MoveNode") != std::string::npos &&
                                        (text.rfind("APPLY", 0) == 0 || text.rfind("DENY", 0) == 0));
    }
  EXPECT_TRUE(move_answered);
  EXPECT_EQ(builder.events.at(1)["event"], "catalog");

  // Two clients at once see the board, each other's cursor and two avatars.
  // The second client is on the board once the engine has spawned its avatar.
  auto avatars = [&] {
    const std::string log = e.log();
    size_t n = 0;
    for (size_t at = log.find(kAvatarSpawned); at != std::string::npos; at = log.find(kAvatarSpawned, at + 1)) ++n;
    return n;
  };
  const size_t before = avatars();
  std::optional<Child> other;
  other.emplace(program_path("vumo-netprobe"), probe_args(e, 2, {"--seconds", "8"}),
                std::map<std::string, std::string>{}, data.path());
  ASSERT_TRUE(eventually([&] { return avatars() > before; }, 20s)) << e.log();
  Probe seen = probe(e, 3, {"--seconds", "2.5"});
  ASSERT_EQ(seen.status, 0);
  EXPECT_EQ(count_of(seen.summary, "components", "NodeId"), 5);
  EXPECT_EQ(count_of(seen.summary, "components", "WireLink"), 2);
  EXPECT_EQ(count_of(seen.summary, "components", "CursorPos"), 1);
  EXPECT_EQ(count_of(seen.summary, "components", "AvatarPos"), 2);

  struct Refusal {
    const char* name;
    std::vector<std::string> args;
    const char* reason;
  };
  const Refusal refusals[] = {
      {"connected client id", {"--url", e.url(), "--key", kKey, "--client-id", "2"}, "client id"},
      {"expired token", {"--url", e.url(), "--key", kKey, "--client-id", "77", "--ttl", "0"}, "expired"},
      {"wrong key", {"--url", e.url(), "--key", std::string(64, 'b'), "--client-id", "78"}, ""},
  };
  for (const auto& r : refusals) {
    Probe p = parse_probe(run_program(program_path("vumo-netprobe"), r.args, {}, 30s));
    EXPECT_EQ(p.status, 3) << r.name;
    ASSERT_TRUE(p.refused) << r.name;
    EXPECT_NE(p.refused->find(r.reason), std::string::npos) << r.name << ": " << *p.refused;
  }
  EXPECT_EQ(other->wait_exit(20s), 0);
  e.stop();
}

// An owner link (the self-owner on the loopback) that sends its commands in
// its very first frame has every one of them judged as the owner's.
TEST(ClientLinksE2e, CommandsSentAtConnectAreJudgedUnderTheBoundRole) {
  TempDir data;
  Engine e(data);
  constexpr int kCmds = 2000;
  std::vector<std::string> args = {"--seconds", "20"};
  for (int i = 0; i < kCmds; ++i) {
    args.push_back("--cmd");
    args.push_back(json{{"PlaceNode",
                         {{"id", fmt::format("q{}", i)},
                          {"name", "Q"},
                          {"gx", i % 50 * 3},
                          {"gy", i / 50 * 3},
                          {"width", 2},
                          {"height", 2},
                          {"color", {1, 2, 3}}}}}
                       .dump());
  }
  // The probe stops once it has heard back about the last command; its
  // seconds are only a deadline.
  args.insert(args.end(), {"--until-log", "q1999"});
  Probe p = probe(e, 7, args);
  ASSERT_EQ(p.status, 0);
  e.stop();
  int applied = 0, denied = 0;
  std::istringstream chain(read_file(data.path() / "events.jsonl"));
  for (std::string line; std::getline(chain, line);) {
    if (line.empty()) continue;
    const json ev = json::parse(line);
    if (ev["kind"] == "cmd.denied") ++denied;
    if (ev["kind"] == "graph.node.placed" && ev["payload"]["verdict"] == "applied") ++applied;
  }
  EXPECT_EQ(denied, 0);
  EXPECT_EQ(applied, kCmds);
}

TEST(ClientLinksE2e, AFreshEngineMakesItsOwnNetcodeKeyAndRefusesTheBuiltInOne) {
  TempDir data;
  Engine e(data, "");
  const std::string config = read_file(data.path() / "config.toml");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(config, m, std::regex(R"re(netcode_key = "([0-9a-f]{64})")re"))) << config;
  e.key = m[1];
  struct stat st {};
  ASSERT_EQ(::stat((data.path() / "config.toml").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  Probe own = probe(e, 11, {"--seconds", "0.5"});
  EXPECT_EQ(own.status, 0);
  ASSERT_FALSE(own.events.empty());
  EXPECT_EQ(own.events.front()["event"], "connected");

  // The value every engine once shared opens nothing here.
  std::string builtin;
  for (unsigned char c : std::string("vumo-legacy-development-netcode!")) builtin += fmt::format("{:02x}", c);
  Probe forged = parse_probe(
      run_program(program_path("vumo-netprobe"), {"--url", e.url(), "--key", builtin, "--client-id", "12"}, {}, 30s));
  EXPECT_EQ(forged.status, 3);
  EXPECT_TRUE(forged.refused.has_value());

  // A restart reads the saved key back.
  e.stop();
  std::string logs = e.log();
  e.start();
  EXPECT_EQ(probe(e, 13, {"--seconds", "0.5"}).status, 0);
  e.stop();
  logs += e.log();
  EXPECT_NE(logs.find("[engine] generated netcode key ("), std::string::npos) << logs;
  EXPECT_EQ(logs.find(e.key.substr(0, 16)), std::string::npos);
}

// The first pose a --move probe was confirmed once it stood still: it then
// faces a quarter turn (the probe's rest facing), taken from the same inputs
// that stopped it.
std::optional<json> rest_pose(const Child& mover) {
  std::istringstream out(mover.stdout_text());
  for (std::string line; std::getline(out, line);) {
    const json j = json::parse(line, nullptr, false);  // the last line may be half written
    if (j.is_object() && j.value("event", "") == "avatar" && std::abs(j.value("facing", 0.0) - 1.5707964) < 1e-4)
      return j;
  }
  return std::nullopt;
}

TEST(ClientLinksE2e, AMovedAvatarSleepsWhereItStoodAcrossARestart) {
  TempDir data;
  Engine e(data);
  std::optional<Child> mover;
  mover.emplace(program_path("vumo-netprobe"), probe_args(e, 5, {"--move", "1,0", "--seconds", "30"}),
                std::map<std::string, std::string>{}, data.path());
  ASSERT_TRUE(e.child->wait_for_output("spawning engine-owned avatar", 10s));
  std::optional<json> rest;
  ASSERT_TRUE(wait_until([&] { return (rest = rest_pose(*mover)).has_value(); }, 20s)) << mover->stdout_text();
  const float x = rest->at("x").get<float>(), y = rest->at("y").get<float>();
  EXPECT_GT(x, 0.0f) << "the avatar never moved: " << mover->stdout_text();
  e.stop();  // the mover is still connected
  mover.reset();

  e.start();
  ASSERT_TRUE(e.child->wait_for_output("[engine] presence: sleeping avatar ", 10s)) << e.log();
  const std::string at = fmt::format(" at ({:.1f},{:.1f})", x, y);
  std::smatch slept;
  const std::string log = e.log();
  ASSERT_TRUE(std::regex_search(log, slept, std::regex(R"(\[engine\] presence: sleeping avatar \S+( at \([^)]*\)))")))
      << log;
  EXPECT_EQ(slept[1].str(), at) << log;
  Probe after = probe(e, 6, {"--seconds", "1"});
  EXPECT_EQ(count_of(after.summary, "components", "SleepingAvatar"), 1);
  EXPECT_TRUE(e.child->wait_for_output(at + " \u2014 persisted", 10s)) << e.log();
  e.stop();
}

TEST(ClientLinksE2e, TheClientsSwarmFileTextStampsOntoTheBoard) {
  // The golden swarm file the client writes for StampSwarm: two agents, one
  // with every optional field, and a wire each way, one with a value.
  const std::string file = read_file(std::filesystem::path(VUMO_SWARM_GOLDEN_DIR) / "two-agents.swarm.json");
  ASSERT_FALSE(file.empty());
  TempDir data;
  Engine e(data);
  const std::string stamp = json{{"StampSwarm", {{"file", file}, {"gx", 20}, {"gy", 20}}}}.dump();
  Probe stamper = probe(e, 21, {"--seconds", "2", "--cmd", stamp});
  ASSERT_EQ(stamper.status, 0);
  bool applied = false;
  for (const auto& ev : stamper.events) {
    if (ev["event"] != "log") continue;
    const std::string text = ev["text"];
    applied = applied ||
              (text.rfind("APPLY StampSwarm at (", 0) == 0 && text.find(": 2 nodes, 2 wires") != std::string::npos);
  }
  EXPECT_TRUE(applied) << e.log();

  Probe seen = probe(e, 22, {"--seconds", "2"});
  ASSERT_EQ(seen.status, 0);
  EXPECT_EQ(count_of(seen.summary, "components", "NodeId"), 2);
  EXPECT_EQ(count_of(seen.summary, "components", "WireLink"), 2);
  const std::string board = read_file(data.path() / "snapshot.toml");
  EXPECT_NE(board.find("name = \"Scout\""), std::string::npos) << board;
  EXPECT_NE(board.find("name = \"Writer\""), std::string::npos) << board;
  e.stop();
}

// Too long a name is refused on each road in: a client's commands (a REJECT
// line back on the link), the place route (400) and the CLI's place (which
// shows the engine's text). A name of exactly the limit is placed.
TEST(ClientLinksE2e, NodeNamesPastTheLimitAreRefusedOnEveryRoad) {
  TempDir data, cli_data;
  Engine e(data);
  const int api = api_port(*e.child);
  ASSERT_NE(api, 0) << e.log();
  const std::string base = "http://127.0.0.1:" + std::to_string(api);
  const std::string longest(200, 'n');
  const std::string over = std::string(199, 'n') + "\xc3\xa9\xc3\xa9";  // 201 characters, 203 bytes
  const std::string huge(100000, 'x');
  const std::string too_long = "must be at most 200 characters long (got 201)";

  protocol::SwarmFile file;
  file.agents.push_back(protocol::SwarmAgent{.id = "s1", .name = over, .width = 2, .height = 2});
  const json place = {{"id", "n1"}, {"name", over}, {"gx", 4},           {"gy", 0},
                      {"width", 2}, {"height", 2},  {"color", {1, 2, 3}}};
  json fits = place;
  fits["id"] = "n2";
  fits["name"] = longest;
  std::vector<std::string> args = {"--seconds", "2"};
  for (const json& cmd :
       {json{{"PlaceNode", place}}, json{{"PlaceNode", fits}}, json{{"RenameNode", {{"id", "n2"}, {"new_name", over}}}},
        json{{"StampSwarm", {{"file", core::write_swarm_file_json(file)}, {"gx", 20}, {"gy", 20}}}}}) {
    args.push_back("--cmd");
    args.push_back(cmd.dump());
  }
  Probe client = probe(e, 31, args);
  ASSERT_EQ(client.status, 0);
  std::vector<std::string> rejects;
  for (const auto& ev : client.events)
    if (ev["event"] == "log" && ev["text"].get<std::string>().rfind("REJECT", 0) == 0) rejects.push_back(ev["text"]);
  EXPECT_EQ(rejects, (std::vector<std::string>{"REJECT PlaceNode n1: name " + too_long,
                                               "REJECT RenameNode n2: new_name " + too_long,
                                               "REJECT StampSwarm: node s1: name " + too_long}))
      << e.log();

  const std::map<std::string, std::string> admin = {{"Authorization", "Bearer " + std::string(kE2eApiKey)}};
  for (const json& body : {json{{"name", over}, {"node_kind", "context"}, {"gx", 30}, {"gy", 30}},
                           json{{"name", huge}, {"prompt", "hi"}, {"runtime", "cloud"}}}) {
    auto r = http_request("POST", base + "/api/v1/place", body.dump(), admin);
    EXPECT_EQ(r.status, 400) << r.body;
    const std::string got = body["name"].get<std::string>().size() == huge.size() ? "100000" : "201";
    EXPECT_EQ(r.body, json({{"error", "name must be at most 200 characters long (got " + got + ")"}}).dump());
  }

  std::ofstream(cli_data.path() / "config.toml")
      << "webhook_bind = \"127.0.0.1:" << api << "\"\napi_key = \"" << kE2eApiKey << "\"\n";
  std::map<std::string, std::string> cli_env;
  for (const char* v : {"VUMO_ENGINE_URL", "JAXO_ENGINE_URL", "JAXO_TOKEN", "JAXO_MINT", "JAXO_API_KEY", "VUMO_API_KEY",
                        "AGENT_ID", "JAXO_AGENT_NAME", "VUMO_AGENT_NAME", "JAXO_BREAK_GLASS", "VUMO_DATA_DIR",
                        "VUMO_WEBHOOK_BIND", "VUMO_SOCKET"}) {
    cli_env[v] = "";
  }
  cli_env["JAXO_DATA_DIR"] = cli_data.path().string();
  auto cli = run_program(program_path("vumo-cli"), {"place", "context", over, "30", "30"}, cli_env, 30s);
  EXPECT_EQ(cli.status, 1) << cli.out << cli.err;
  EXPECT_EQ(cli.err, "rejected (400): name " + too_long + "\n");
  auto placed = run_program(program_path("vumo-cli"), {"place", "context", longest, "30", "30"}, cli_env, 30s);
  EXPECT_EQ(placed.status, 0) << placed.err;

  // Only the two names of the limit are on the board.
  Probe seen = probe(e, 32, {"--seconds", "2"});
  EXPECT_EQ(count_of(seen.summary, "components", "NodeId"), 2) << e.log();
  const std::string nodes = http_request("GET", base + "/api/v1/nodes", {}, admin).body;
  EXPECT_EQ(nodes.find(over), std::string::npos);
  size_t named = 0;
  const json listed = json::parse(nodes);
  for (const auto& n : listed["nodes"]) named += n["name"] == longest ? 1 : 0;
  EXPECT_EQ(named, 2u) << nodes;
  e.stop();
}

// A rename from a client reaches the agent list's slug, and a renamed
// agent's slug goes to the next agent who asks for the freed name.
TEST(ClientLinksE2e, RenamesReachTheAgentListsSlugs) {
  TempDir data;
  Engine e(data);
  const int api = api_port(*e.child);
  ASSERT_NE(api, 0) << e.log();
  const std::string base = "http://127.0.0.1:" + std::to_string(api);
  const std::map<std::string, std::string> admin = {{"Authorization", "Bearer " + std::string(kE2eApiKey)}};
  auto slugs = [&] {
    std::map<std::string, std::string> out;
    auto r = http_request("GET", base + "/api/v1/agents", {}, admin);
    if (r.status != 200) return out;
    const json listed = json::parse(r.body);
    for (const auto& a : listed["agents"])
      if (a.contains("slug") && a["slug"].is_string()) out[a["id"].get<std::string>()] = a["slug"].get<std::string>();
    return out;
  };
  auto wait_for = [&](const std::map<std::string, std::string>& want) {
    std::map<std::string, std::string> got;
    (void)wait_until(
        [&] {
          got = slugs();
          return got == want;
        },
        20s, 20ms);
    return got;
  };
  auto send = [&](uint64_t client, std::vector<json> cmds) {
    std::vector<std::string> args = {"--seconds", "1"};
    for (const auto& c : cmds) {
      args.push_back("--cmd");
      args.push_back(c.dump());
    }
    ASSERT_EQ(probe(e, client, args).status, 0) << e.log();
  };
  auto place = [](const char* id, const char* name, int gx) {
    return json{
        {"PlaceNode",
         {{"id", id}, {"name", name}, {"gx", gx}, {"gy", 0}, {"width", 2}, {"height", 2}, {"color", {1, 2, 3}}}}};
  };
  send(41, {place("a1", "Scout", 0), place("a2", "Scout", 4)});
  const auto first = wait_for({{"a1", "scout"}, {"a2", "scout-2"}});
  ASSERT_EQ(first.size(), 2u) << e.log();
  send(42, {json{{"RenameNode", {{"id", "a1"}, {"new_name", "Writer"}}}}});
  EXPECT_EQ(wait_for({{"a1", "writer"}, {"a2", "scout-2"}}),
            (std::map<std::string, std::string>{{"a1", "writer"}, {"a2", "scout-2"}}));
  // Named again as it is, the second takes the slug the first gave up.
  send(43, {json{{"RenameNode", {{"id", "a2"}, {"new_name", "Scout"}}}}});
  EXPECT_EQ(wait_for({{"a1", "writer"}, {"a2", "scout"}}),
            (std::map<std::string, std::string>{{"a1", "writer"}, {"a2", "scout"}}))
      << e.log();
  e.stop();
}

}  // namespace
}  // namespace vumo::e2e
