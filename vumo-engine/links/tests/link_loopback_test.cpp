// The engine's link layer against a real client over loopback: admission,
// what each side's messages turn into, board replication and what a
// departing client releases.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/links/avatars.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/engine/links/link_server.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/replication/replication.hpp"
#include "wait_until.hpp"

namespace vumo::engine::links {
namespace {

using namespace std::chrono_literals;
namespace pc = protocol;

net::Key32 key_of(uint8_t b) {
  net::Key32 k{};
  k.fill(b);
  return k;
}

// Stands in for the engine's principal binding: it decides every link it
// sees, unless a test holds it off.
struct BindingStandIn {
  bool hold = false;
};

void decide_links(ecs::World& w) {
  auto* links = w.get_resource<ClientLinks>();
  const auto* binding = w.get_resource<BindingStandIn>();
  if (!links || !binding || binding->hold) return;
  for (auto& l : links->links) l.principal_checked = true;
}

struct Engine {
  Engine() {
    app.insert_resource(EngineLog{[this](LogLevel, std::string_view line) { lines.emplace_back(line); }});
    app.insert_resource(BindingStandIn{});
    app.add_systems(ecs::Update, ecs::make_system("decide_links", decide_links));
    app.add_plugin(LinkServerPlugin([](ecs::World&) { return std::optional<net::Key32>(key_of(7)); }));
    app.add_plugin(ProtocolPlugin{});
    app.update();  // plugins finished
    auto r = open_link_server(app.world(), "127.0.0.1:0", key_of(7));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  }
  std::string url() { return "ws://" + app.world().get_resource<LinkServerRes>()->address; }
  ClientLinks& links() { return app.world().init_resource<ClientLinks>(); }
  bool logged(std::string_view part) const {
    for (const auto& l : lines)
      if (l.find(part) != std::string::npos) return true;
    return false;
  }
  ecs::App app;
  std::vector<std::string> lines;
};

std::unique_ptr<net::LinkClientApp> join(Engine& engine, uint64_t client_id, std::string user_data = {}) {
  auto token = net::mint_link_token(key_of(7), {.client_id = client_id, .user_data = std::move(user_data)});
  EXPECT_TRUE(token.ok());
  auto c = net::LinkClientApp::connect(engine.url(), *token);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error().reason);
  return c.ok() ? std::move(*c) : nullptr;
}

// Runs frames of both sides until `done` holds (or a generous deadline).
bool run_until(Engine& engine, std::vector<net::LinkClientApp*> clients, const std::function<bool()>& done) {
  return vumo::testing::wait_until(
      [&] {
        engine.app.update();
        for (auto* c : clients) c->frame();
        return done();
      },
      10s, 5ms);
}

TEST(LinkLoopback, AnAdmittedLinkCarriesCommandsUpAndLogLinesDown) {
  Engine engine;
  auto client = join(engine, 41, "sess_abc");
  ASSERT_TRUE(client);
  ASSERT_TRUE(run_until(engine, {client.get()}, [&] { return engine.links().find(PeerId{41}) != nullptr; }));
  ClientLink* link = engine.links().find(PeerId{41});
  ASSERT_TRUE(link->user_data);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(link->user_data->data()), 8), "sess_abc");
  EXPECT_EQ(link->remote_address, "127.0.0.1");

  ASSERT_TRUE(replication::send_message(client->world(), client->link(), net::kCmdChannel,
                                        net::Cmd{net::cmd::MoveNode{"n1", 3, 4}})
                  .ok());
  ASSERT_TRUE(
      replication::send_message(client->world(), client->link(), net::kCmdChannel, net::InjectionAck{"p-1"}).ok());
  ASSERT_TRUE(run_until(engine, {client.get()}, [&] {
    auto* l = engine.links().find(PeerId{41});
    return l && !l->inbox.empty() && !l->received.empty();
  }));
  link = engine.links().find(PeerId{41});
  EXPECT_EQ(std::get<net::cmd::MoveNode>(link->inbox.front()).gx, 3);
  EXPECT_EQ(std::get<net::InjectionAck>(link->received.front()).prompt_id, "p-1");

  link->outbox.push_back("hello");
  link->messages.push_back(net::PtyOutput{"a1", "host", 24, 80, {1, 2, 3}});
  std::vector<std::string> got;
  std::vector<net::PtyOutput> pty;
  ASSERT_TRUE(run_until(engine, {client.get()}, [&] {
    if (auto inbox = client->world().get_mut<replication::MessageInbox>(client->link())) {
      for (auto& l : inbox.get().take<net::LogLine>()) got.push_back(l.value);
      for (auto& p : inbox.get().take<net::PtyOutput>()) pty.push_back(p);
    }
    return !got.empty() && !pty.empty();
  }));
  EXPECT_EQ(got, std::vector<std::string>{"hello"});
  EXPECT_EQ(pty.front().bytes, (std::vector<uint8_t>{1, 2, 3}));
}

// However many commands come before the binding is decided, they wait for it
// and then reach the inbox all together, in the order they were sent.
TEST(LinkLoopback, CommandsBeforeTheBindingWaitForItInOrder) {
  Engine engine;
  engine.app.world().get_resource<BindingStandIn>()->hold = true;
  auto client = join(engine, 43);
  ASSERT_TRUE(client);
  constexpr int kCmds = 2000;
  for (int i = 0; i < kCmds; ++i) {
    ASSERT_TRUE(replication::send_message(client->world(), client->link(), net::kCmdChannel,
                                          net::Cmd{net::cmd::MoveNode{"n1", i, 0}})
                    .ok());
  }
  auto held = [&]() -> size_t {
    for (auto [e, early] : engine.app.world().view<const EarlyCmds>()) return early.cmds.size();
    return 0;
  };
  ASSERT_TRUE(run_until(engine, {client.get()}, [&] { return held() == kCmds; })) << held();
  for (int i = 0; i < 8; ++i) engine.app.update();
  ClientLink* link = engine.links().find(PeerId{43});
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->inbox.empty());

  engine.app.world().get_resource<BindingStandIn>()->hold = false;
  ASSERT_TRUE(
      run_until(engine, {client.get()}, [&] { return engine.links().find(PeerId{43})->inbox.size() == kCmds; }));
  link = engine.links().find(PeerId{43});
  for (int i = 0; i < kCmds; ++i) ASSERT_EQ(std::get<net::cmd::MoveNode>(link->inbox[i]).gx, i);
}

TEST(LinkLoopback, BoardEntitiesReachTheClient) {
  Engine engine;
  engine.app.world().spawn(pc::NodeId{"n1"}, pc::GridPos{2, 3}, board::ReplicateToAll{});
  auto client = join(engine, 5);
  ASSERT_TRUE(client);
  ASSERT_TRUE(run_until(engine, {client.get()}, [&] {
    for (auto [e, id] : client->world().view<const pc::NodeId>())
      if (id.value == "n1") return true;
    return false;
  }));
}

// The client answers a frame later, as a client at 64 Hz does: the engine
// still learns that the board arrived and stops sending it.
TEST(LinkLoopback, AnIdleBoardIsAcknowledgedAndNotSentAgain) {
  Engine engine;
  ecs::World& w = engine.app.world();
  for (int i = 0; i < 50; ++i)
    w.spawn(pc::NodeId{"n" + std::to_string(i)}, pc::GridPos{i, 0}, pc::NodeName{std::string(40, 'x')},
            board::ReplicateToAll{});
  auto client = join(engine, 8);
  ASSERT_TRUE(client);
  auto frame_at_64hz = [&] {
    engine.app.update();
    client->frame();
    std::this_thread::sleep_for(15ms);
  };
  auto sender = [&]() -> const replication::ReplicationSender* {
    for (auto [e, s] : w.view<const replication::ReplicationSender>().with<ServerLink>()) return &s;
    return nullptr;
  };
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  bool quiet = false;
  while (!quiet && std::chrono::steady_clock::now() < deadline) {
    const uint64_t before = sender() ? sender()->sends : 0;
    for (int i = 0; i < 12; ++i) frame_at_64hz();
    // Twelve frames are six sends' worth: none went out.
    quiet = sender() && sender()->acked_tick > 0 && sender()->sends == before;
  }
  EXPECT_TRUE(quiet) << "sends: " << (sender() ? sender()->sends : 0);
  size_t nodes = 0;
  for (auto [e, id] : client->world().view<const pc::NodeId>()) nodes += !id.value.empty();
  EXPECT_EQ(nodes, 50u);
}

// What a trigger keeps secret never leaves the engine: clients see the mask.
TEST(LinkLoopback, ClientsSeeTriggerSecretsMasked) {
  Engine engine;
  engine.app.world().spawn(pc::NodeId{"hook"},
                           pc::TriggerConfig{pc::trigger::Webhook{"/h", std::string("s3cret"), {pc::HttpMethod::Post}}},
                           board::ReplicateToAll{});
  engine.app.world().spawn(pc::NodeId{"fetch"},
                           pc::TriggerConfig{pc::trigger::HttpFetch{
                               pc::HttpMethod::Get, "https://x.test", {{"Authorization", "Bearer t0k"}}, "", 1000}},
                           board::ReplicateToAll{});
  auto client = join(engine, 6);
  ASSERT_TRUE(client);
  std::map<std::string, pc::TriggerConfig> seen;
  ASSERT_TRUE(run_until(engine, {client.get()}, [&] {
    for (auto [e, id, config] : client->world().view<const pc::NodeId, const pc::TriggerConfig>())
      seen[id.value] = config;
    return seen.size() == 2;
  }));
  EXPECT_EQ(std::get<pc::trigger::Webhook>(seen["hook"]).secret, "***");
  EXPECT_EQ(std::get<pc::trigger::HttpFetch>(seen["fetch"]).headers.at(0).second, "***");
  EXPECT_EQ(std::get<pc::trigger::HttpFetch>(seen["fetch"]).headers.at(0).first, "Authorization");
  // The engine's own copy is untouched.
  for (auto [e, id, config] : engine.app.world().view<const pc::NodeId, const pc::TriggerConfig>()) {
    if (id.value == "hook") {
      EXPECT_EQ(std::get<pc::trigger::Webhook>(config).secret, "s3cret");
    }
  }
}

// A client replicates up its one cursor; anything else is dropped, counted
// and reported once a minute per link.
TEST(LinkLoopback, UploadsBeyondTheCursorAreDroppedWithALinePerMinute) {
  Engine engine;
  auto client = join(engine, 31);
  ASSERT_TRUE(client);
  ecs::World& cw = client->world();
  cw.spawn(pc::CursorPos{1, 1}, pc::CursorMeta{31, "", {}}, replication::Replicate{});
  ecs::World& w = engine.app.world();
  auto cursors = [&] {
    size_t n = 0;
    for (auto [e, pos] : w.view<const pc::CursorPos>()) {
      (void)pos;
      ++n;
    }
    return n;
  };
  ASSERT_TRUE(run_until(engine, {client.get()}, [&] { return cursors() == 1; }));
  ecs::Entity forged = cw.spawn(pc::NodeId{"forged"}, pc::GridPos{1, 1}, replication::Replicate{});
  ASSERT_TRUE(run_until(engine, {client.get()}, [&] { return engine.logged("not allowed"); }));
  // Twenty frames of forged updates: what is tested is that none lands.
  for (int i = 0; i < 20; ++i) {
    cw.get_mut<pc::GridPos>(forged)->x = i + 2;
    engine.app.update();
    client->frame();
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(cursors(), 1u);
  for (auto [e, id] : w.view<const pc::NodeId>()) ADD_FAILURE() << "a client placed " << id.value;
  size_t lines = 0;
  for (const auto& l : engine.lines) lines += l.find("replicated updates from client") != std::string::npos;
  EXPECT_EQ(lines, 1u);
}

// One refusal per rule: each closes the link before it reaches the world.
TEST(LinkLoopback, RefusedTokensNeverBecomeLinks) {
  Engine engine;
  auto first = join(engine, 9);
  ASSERT_TRUE(first);
  struct Case {
    const char* name;
    net::Key32 key;
    uint64_t client_id;
    uint64_t lifetime_ms;
  };
  const Case cases[] = {
      {"client id already connected", key_of(7), 9, 30'000},
      {"expired token", key_of(7), 10, 0},
      {"wrong key", key_of(8), 11, 30'000},
  };
  for (const auto& c : cases) {
    auto token = net::mint_link_token(
        c.key, {.client_id = c.client_id, .user_data = "", .lifetime_ms = c.lifetime_ms, .now_ms = 0});
    ASSERT_TRUE(token.ok());
    auto refused = net::LinkClientApp::connect(engine.url(), *token);
    ASSERT_FALSE(refused.ok()) << c.name;
    EXPECT_TRUE(refused.error().refused) << c.name;
  }
  run_until(engine, {first.get()}, [&] { return engine.links().links.size() == 1; });
  EXPECT_EQ(engine.links().links.size(), 1u);
  EXPECT_TRUE(engine.logged("refused connect from"));
}

TEST(LinkLoopback, ADepartingHostsAgentsAreHeldAndItsLinkForgotten) {
  Engine engine;
  ecs::World& w = engine.app.world();
  auto& hosts = w.insert_resource(agents::HostRegistry{});
  w.insert_resource(agents::HostGrace{});
  auto client = join(engine, 12);
  ASSERT_TRUE(client);
  ASSERT_TRUE(run_until(engine, {client.get()}, [&] { return engine.links().find(PeerId{12}) != nullptr; }));
  hosts.by_agent["a1"] = PeerId{12};
  client.reset();  // says goodbye
  ASSERT_TRUE(run_until(engine, {}, [&] { return engine.links().find(PeerId{12}) == nullptr; }));
  EXPECT_TRUE(w.get_resource<agents::HostRegistry>()->by_agent.empty());
  ASSERT_TRUE(w.get_resource<agents::HostGrace>()->holds.contains("a1"));
  EXPECT_EQ(w.get_resource<agents::HostGrace>()->holds.at("a1").first, "peer:Netcode(12)");
  bool entity_left = true;
  for (auto [e, s] : w.view<const ServerLink>()) entity_left = entity_left && s.peer != PeerId{12};
  EXPECT_TRUE(entity_left);
}

TEST(LinkLoopback, AClientsCursorGetsItAnAvatarThatItsInputsMove) {
  Engine engine;
  engine.app.add_systems(ecs::Update, ecs::make_system("spawn_live_avatars", spawn_live_avatars));
  engine.app.add_systems(ecs::FixedUpdate, ecs::make_system("engine_avatar_movement", engine_avatar_movement));
  auto client = join(engine, 21);
  ASSERT_TRUE(client);
  client->world().spawn(pc::CursorPos{1, 1}, pc::CursorMeta{21, "whoever I say", {}}, replication::Replicate{});
  ecs::World& w = engine.app.world();
  auto avatar_x = [&]() -> std::optional<float> {
    for (auto [e, pos] : w.view<const pc::AvatarPos>().with<LiveAvatar>()) return pos.x;
    return std::nullopt;
  };
  ASSERT_TRUE(run_until(engine, {client.get()}, [&] { return avatar_x().has_value(); }));
  uint32_t tick = 0;
  ASSERT_TRUE(run_until(engine, {client.get()}, [&] {
    EXPECT_TRUE(client->send_inputs(++tick, net::AvatarInputs{1, 0, 0, false}).ok());
    return *avatar_x() > 0.5f;
  }));
  // The label is the link's bound principal, never the client's own text.
  for (auto [e, meta] : w.view<const pc::CursorMeta>()) EXPECT_EQ(meta.label, "") << fmt::format("{}", e);
}

}  // namespace
}  // namespace vumo::engine::links
