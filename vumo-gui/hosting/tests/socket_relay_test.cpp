// The local socket relay: the seven requests answered from a line, the
// claiming of the socket path and the served connections with their limits.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "process_threads.hpp"
#include "scoped_env.hpp"
#include "vumo/base/log.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/hosting/plugin.hpp"
#include "vumo/gui/hosting/relay_plugin.hpp"
#include "vumo/gui/hosting/socket_relay.hpp"
#include "vumo/protocol/components.hpp"
#include "wait_until.hpp"

namespace vumo::gui::hosting {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = BindOutcome::Kind;

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode;
}

base::UniqueFd connect_to(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) return {};
  return fd;
}

// Everything the peer sends until it closes, or until `within` passes.
std::string read_all(int fd, std::chrono::milliseconds within = 5s) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + within;
  char buf[4096];
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

struct Hub {
  RelayHub hub = make_relay_hub([this](std::string_view l) {
    std::lock_guard lock(mu);
    err += std::string(l) + "\n";
  });
  std::mutex mu;
  std::string err;
  Hub() {
    hub.shared.fresh_id = [] { return std::string("0000beef"); };
  }
  std::vector<RelayCommand> queued() { return hub.rx.drain(); }
  std::string errors() {
    std::lock_guard lock(mu);
    return err;
  }
};

TEST(GuiRelayRequests, EachTypeIsAnsweredAndQueuedAsItsTableSays) {
  Hub h;
  const std::string set_reply =
      "OK queued to relay \u2014 engine applies asynchronously; a missing or non-Script node is rejected engine-side "
      "and nothing is stored (not confirmed over this socket)\n";
  struct Case {
    std::string line, reply;
    size_t queued;
  } cases[] = {
      {R"({"type":"send","from":"a1","to":"Coder","content":"hi"})", "OK\n", 1},
      {R"({"type":"run","from":"a1","script":"s","input":"x"})",
       "OK run dispatched \u2014 result will appear in your terminal\n", 1},
      {R"({"type":"run_script","id":"s1","input":"abc"})", "OK run dispatched\n", 1},
      {R"({"type":"run_script","input":"abc"})", "ERR run_script needs id\n", 0},
      {R"({"type":"run_script","id":""})", "ERR run_script needs id\n", 0},
      {R"({"type":"set_script_module","id":"s1","wasm_b64":"AGFzbQ=="})", set_reply, 1},
      {R"({"type":"set_script_module","id":"s1","wasm_b64":""})", "ERR set_script_module needs id + wasm_b64\n", 0},
      {R"({"type":"set_script_module","id":"s1"})", "ERR set_script_module needs id + wasm_b64\n", 0},
      {R"({"type":"set_script_module","wasm_b64":"AA=="})", "ERR set_script_module needs id + wasm_b64\n", 0},
      {R"({"type":"place_from_template","template_id":"belt","gx":-3,"gy":9})",
       "OK placed 0000beef (queued; the engine instantiates the template asynchronously)\n", 1},
      {R"({"type":"place_from_template","template_id":"belt","gx":1.5,"gy":9})",
       "ERR place_from_template needs template_id + gx + gy\n", 0},
      {R"({"type":"place_from_template","template_id":"belt","gx":"2","gy":9})",
       "ERR place_from_template needs template_id + gx + gy\n", 0},
      {R"({"type":"place_from_template","template_id":"belt","gx":2})",
       "ERR place_from_template needs template_id + gx + gy\n", 0},
      {R"({"type":"place_from_template","template_id":"belt","gx":9223372036854775808,"gy":0})",
       "ERR place_from_template needs template_id + gx + gy\n", 0},
      {R"({"type":"place_from_template","gx":2,"gy":9})", "ERR place_from_template needs template_id + gx + gy\n", 0},
      {R"({"type":"result","id":"nope"})", "OK 0 -\n", 0},
      {R"({"type":"list"})", "OK 0\n", 0},
      {R"({})", "ERR unsupported in split mode: \n", 0},
      {R"({"type":7})", "ERR unsupported in split mode: \n", 0},
      {R"([1,2])", "ERR unsupported in split mode: \n", 0},
      {R"({"type":"remove_node","id":"n1"})", "ERR unsupported in split mode: remove_node\n", 0},
      {"{\"type\":\"list\"}\r", "OK 0\n", 0},
  };
  for (const auto& c : cases) {
    auto reply = answer_relay_line(c.line, h.hub.shared);
    ASSERT_TRUE(reply) << c.line;
    EXPECT_EQ(*reply, c.reply) << c.line;
    EXPECT_EQ(h.queued().size(), c.queued) << c.line;
  }
  EXPECT_FALSE(answer_relay_line("", h.hub.shared));
  EXPECT_FALSE(answer_relay_line(" \t\r", h.hub.shared));
  auto parse = answer_relay_line("not json", h.hub.shared);
  ASSERT_TRUE(parse);
  EXPECT_TRUE(parse->starts_with("ERR parse: ")) << *parse;
  EXPECT_EQ(h.errors(),
            "[gui] relay run -> a1 script=s\n[gui] relay run-script -> node s1 (input 3B)\n"
            "[gui] relay set-module -> node s1 (8B b64)\n[gui] relay place-from-template belt -> 0000beef @(-3,9)\n");
}

TEST(GuiRelayRequests, CommandsCarryTheirFieldsAndCoordinatesKeepTheirLowBits) {
  Hub h;
  answer_relay_line(R"({"type":"send","from":"a1","to":"Coder","content":7})", h.hub.shared);
  answer_relay_line(R"({"type":"place_from_template","template_id":"belt","gx":4294967298,"gy":-1})", h.hub.shared);
  auto got = h.queued();
  ASSERT_EQ(got.size(), 2u);
  const auto& send = std::get<relay::Send>(got[0]);
  EXPECT_EQ(send.from, "a1");
  EXPECT_EQ(send.to, "Coder");
  EXPECT_EQ(send.content, "");  // not a string: empty
  const auto& place = std::get<relay::PlaceFromTemplate>(got[1]);
  EXPECT_EQ(place.gx, 2);
  EXPECT_EQ(place.gy, -1);

  h.hub.rx = {};  // the frame's end is gone
  EXPECT_EQ(answer_relay_line(R"({"type":"send"})", h.hub.shared), "ERR relay channel closed\n");
}

TEST(GuiRelayRequests, ListAndResultAnswerFromTheFramesSnapshots) {
  Hub h;
  ecs::World world;
  insert_relay_resources(world, h.hub);
  auto agent = [&](std::string id, std::string name, protocol::AgentStatus status) {
    auto e = world.spawn();
    world.insert(e, protocol::NodeId{std::move(id)});
    world.insert(e, protocol::NodeName{std::move(name)});
    world.insert(e, status);
    return e;
  };
  agent("a2", "Coder", protocol::AgentStatus::Active);
  agent("a1", "Planner", protocol::AgentStatus::Idle);
  auto script = world.spawn();
  world.insert(script, protocol::NodeId{"s1"});
  world.insert(script, protocol::ScriptResult{true, "line 1\nline 2", 9, 3});
  auto fresh = world.spawn();
  world.insert(fresh, protocol::NodeId{"s2"});
  world.insert(fresh, protocol::ScriptResult{});
  publish_relay_agents_system(world);
  publish_relay_results_system(world);
  EXPECT_EQ(answer_relay_line(R"({"type":"list"})", h.hub.shared),
            "OK 2\n  [a1] Planner  status=Idle\n  [a2] Coder  status=Active\n");
  EXPECT_EQ(answer_relay_line(R"({"type":"result","id":"s1"})", h.hub.shared), "OK 3 true line 1\nline 2\n");
  EXPECT_EQ(answer_relay_line(R"({"type":"result","id":"s2"})", h.hub.shared), "OK 0 -\n");  // never ran
  EXPECT_FALSE(h.hub.shared.agents->publish(h.hub.shared.agents->snapshot()));               // unchanged: no write
}

TEST(GuiRelayRequests, WithoutALinkRequestsWaitInOrderAndAgentsLearnTheServedPath) {
  Hub h;
  ecs::World world;
  insert_relay_resources(world, h.hub);
  world.insert_resource(HostingEnv{});
  answer_relay_line(R"({"type":"run_script","id":"s1"})", h.hub.shared);
  answer_relay_line(R"({"type":"send","from":"a1","to":"Coder"})", h.hub.shared);
  drain_relay_sends_system(world);  // no link: nothing is taken
  adopt_relay_socket_path_system(world);
  EXPECT_EQ(world.get_resource<HostingEnv>()->socket_path, "");  // not served yet: agents get none
  h.hub.shared.serving->set("/run/x/jaxo/engine.sock");
  adopt_relay_socket_path_system(world);
  EXPECT_EQ(world.get_resource<HostingEnv>()->socket_path, "/run/x/jaxo/engine.sock");
  auto waiting = world.get_resource<RelayRx>()->rx.drain();
  ASSERT_EQ(waiting.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<relay::RunScript>(waiting[0]));
  EXPECT_TRUE(std::holds_alternative<relay::Send>(waiting[1]));
}

class GuiRelayListener : public ::testing::Test {
 protected:
  GuiRelayListener() { ::chmod(tmp.path().c_str(), 0700); }
  ~GuiRelayListener() override {
    if (thread.joinable()) {
      thread.request_stop();
      thread.join();
    }
    common::join_workers_at_exit(base::Log::discard());
  }
  fs::path folder() const { return tmp.path() / "jaxo"; }
  fs::path sock() const { return folder() / "engine.sock"; }

  void serve(RelayLimits limits = {}) {
    thread = std::jthread(
        [this, limits](std::stop_token stop) { run_socket_relay_listener(sock(), h.hub.shared, limits, stop); });
    ASSERT_TRUE(vumo::testing::wait_until([&] { return h.hub.shared.serving->path().has_value(); }, 10s)) << h.errors();
  }

  vumo::testing::TempDir tmp;
  Hub h;
  std::jthread thread;
};

TEST_F(GuiRelayListener, ClaimsAPrivateFolderAndAnOwnerOnlySocket) {
  auto first = bind_socket_listener(sock());
  ASSERT_EQ(first.kind, Kind::Listening) << first.error;
  EXPECT_EQ(mode_of(folder()) & 07777, 0700u);
  EXPECT_TRUE(S_ISSOCK(mode_of(sock())));
  EXPECT_EQ(mode_of(sock()) & 07777, 0600u);
  EXPECT_EQ(bind_socket_listener(sock()).kind, Kind::Occupied);  // someone answers: left to them
  EXPECT_TRUE(connect_to(sock()));

  first.fd.reset();  // a killed client leaves its socket behind
  ASSERT_TRUE(fs::exists(fs::symlink_status(sock())));
  auto again = bind_socket_listener(sock());
  ASSERT_EQ(again.kind, Kind::Listening) << again.error;
  EXPECT_TRUE(connect_to(sock()));

  // A missing folder of VUMO_SOCKET is made, with its ancestors.
  auto deep = bind_socket_listener(tmp.path() / "a" / "b" / "engine.sock");
  ASSERT_EQ(deep.kind, Kind::Listening) << deep.error;
  EXPECT_EQ(mode_of(tmp.path() / "a" / "b") & 07777, 0700u);

  auto long_path = bind_socket_listener(tmp.path() / std::string(120, 'x') / "engine.sock");
  EXPECT_EQ(long_path.kind, Kind::Failed);
  EXPECT_EQ(long_path.error, "could not bind: File name too long");
}

TEST_F(GuiRelayListener, NothingButOurStaleSocketIsTakenOver) {
  fs::create_directory(folder());
  fs::permissions(folder(), fs::perms::owner_all);
  const fs::path target = tmp.path() / "target";
  std::ofstream(target) << "keep";
  struct Case {
    const char* what;
    std::function<void()> plant;
  } cases[] = {
      {"symlink", [&] { fs::create_symlink(target, sock()); }},
      {"regular file", [&] { std::ofstream(sock()) << "mine"; }},
      {"folder", [&] { fs::create_directory(sock()); }},
  };
  for (const auto& c : cases) {
    fs::remove_all(sock());
    c.plant();
    const auto before = mode_of(sock());
    auto r = bind_socket_listener(sock());
    EXPECT_EQ(r.kind, Kind::Failed) << c.what;
    EXPECT_EQ(r.error, sock().string() + " is not a socket of yours; left in place") << c.what;
    EXPECT_EQ(mode_of(sock()), before) << c.what;
  }
  EXPECT_EQ(mode_of(target) & S_IFMT, static_cast<mode_t>(S_IFREG));
  fs::remove_all(sock());

  fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  auto open = bind_socket_listener(sock());
  EXPECT_EQ(open.kind, Kind::Failed);
  EXPECT_EQ(open.error, "refusing " + folder().string() + ": not private");
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock())));

  fs::remove(folder());
  fs::create_directory(tmp.path() / "elsewhere");
  fs::permissions(tmp.path() / "elsewhere", fs::perms::owner_all);
  fs::create_directory_symlink(tmp.path() / "elsewhere", folder());
  EXPECT_EQ(bind_socket_listener(sock()).kind, Kind::Failed);  // a linked folder is not ours to trust
  EXPECT_TRUE(fs::is_empty(tmp.path() / "elsewhere"));
}

TEST_F(GuiRelayListener, OneConnectionCarriesManyRequestsInOrder) {
  serve();
  EXPECT_NE(h.errors().find("[gui] socket relay listening on " + sock().string() + " (0600)\n"), std::string::npos);
  auto fd = connect_to(sock());
  ASSERT_TRUE(fd);
  const std::string requests =
      "{\"type\":\"list\"}\r\n\n   \nnot json\n{\"type\":\"run_script\",\"id\":\"s1\"}\n{\"type\":\"bogus\"}\n";
  ASSERT_TRUE(base::write_all(fd.get(), requests, base::FdKind::Socket));
  ::shutdown(fd.get(), SHUT_WR);
  const std::string got = read_all(fd.get());
  EXPECT_TRUE(got.starts_with("OK 0\nERR parse: ")) << got;
  EXPECT_TRUE(got.ends_with("\nOK run dispatched\nERR unsupported in split mode: bogus\n")) << got;
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 4) << got;
}

TEST_F(GuiRelayListener, AForeignPeerIsRefused) {
  RelayLimits limits;
  limits.peer_uid = [](int) { return std::optional<uid_t>(::getuid() + 1); };
  serve(limits);
  auto fd = connect_to(sock());
  ASSERT_TRUE(fd);
  // The relay refuses before it reads: it may have closed before the request
  // is written, so the write may fail; the answer is there either way.
  (void)base::write_all(fd.get(), "{\"type\":\"send\"}\n", base::FdKind::Socket);
  EXPECT_EQ(read_all(fd.get()), "ERR forbidden\n");
  EXPECT_TRUE(h.queued().empty());
}

TEST_F(GuiRelayListener, AnOverlongLineIsRefusedBeforeItIsWhole) {
  serve();
  auto fd = connect_to(sock());
  ASSERT_TRUE(fd);
  // 17 MiB with no line end: the relay answers once it has read 16 MiB and
  // closes, so the rest is never buffered (the write fails on the closed end).
  const std::string block(1 << 20, 'x');
  size_t written = 0;
  for (int i = 0; i < 17; ++i) {
    if (!base::write_all(fd.get(), block, base::FdKind::Socket)) break;
    written += block.size();
  }
  EXPECT_LT(written, size_t{17} << 20);
  EXPECT_EQ(read_all(fd.get()), "ERR request too large\n");
  // A line of exactly the cap still counts as a request.
  auto ok = connect_to(sock());
  std::string at_cap = R"({"type":"list","pad":")";
  at_cap += std::string((size_t{16} << 20) - at_cap.size() - 2, 'y') + "\"}\n";
  ASSERT_TRUE(base::write_all(ok.get(), at_cap, base::FdKind::Socket));
  ::shutdown(ok.get(), SHUT_WR);
  EXPECT_EQ(read_all(ok.get()), "OK 0\n");
}

TEST_F(GuiRelayListener, IdlePeersTimeOutAndTheHouseIsCapped) {
  RelayLimits limits;
  limits.max_connections = 2;
  limits.read_deadline = 600ms;
  serve(limits);
  auto a = connect_to(sock()), b = connect_to(sock()), c = connect_to(sock());
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(base::write_all(c.get(), "{\"type\":\"list\"}\n", base::FdKind::Socket));
  // Two silent peers fill the house: the third waits until a place frees.
  EXPECT_EQ(read_all(c.get(), 300ms), "");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(read_all(a.get()), "");  // closed at its deadline
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
  EXPECT_EQ(read_all(c.get(), 3s).substr(0, 5), "OK 0\n");
}

TEST_F(GuiRelayListener, QuittingEndsHandlersAndRemovesTheSocket) {
  serve();
  auto idle = connect_to(sock());
  ASSERT_TRUE(idle);
  // Accepted: its handler is at work, waiting for the request.
  ASSERT_TRUE(vumo::testing::wait_threads_named("gui-relay-conn", 1, 10s));
  thread.request_stop();
  thread.join();
  EXPECT_FALSE(fs::exists(fs::symlink_status(sock())));
  EXPECT_TRUE(common::join_workers_at_exit(base::Log::discard(), 2s) == 0);
  EXPECT_EQ(read_all(idle.get(), 1s), "");  // its handler closed it
}

TEST(GuiRelayPath, FollowsVumoSocketElseTheRuntimeFolder) {
  vumo::testing::ScopedEnv env;
  env.unset("VUMO_SOCKET");
  env.set("XDG_RUNTIME_DIR", "/run/user/7");
  EXPECT_EQ(engine_socket_path(), fs::path("/run/user/7/jaxo/engine.sock"));
  env.unset("XDG_RUNTIME_DIR");
  EXPECT_EQ(engine_socket_path().string(), "/tmp/jaxo-" + std::to_string(::getuid()) + "/engine.sock");
  env.set("VUMO_SOCKET", "/srv/x/e.sock");
  EXPECT_EQ(engine_socket_path(), fs::path("/srv/x/e.sock"));
}

}  // namespace
}  // namespace vumo::gui::hosting
