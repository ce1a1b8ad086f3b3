#include "vumo/engine/board/snapshot_load.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "board_test_support.hpp"
#include "scoped_env.hpp"
#include "vumo/core/private_file.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/board/board_plugin.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/checkpoint.hpp"
#include "vumo/engine/board/snapshot_load_chain.hpp"
#include "vumo/engine/common/engine_server_plugin.hpp"
#include "vumo/engine/common/schedule_plan.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::board {
namespace {

namespace fs = std::filesystem;
namespace pc = ::vumo::protocol;
using testing::FakeBoardStore;
using testing::LogRecorder;
using testing::ScratchDir;

core::AgentNode rec(std::string id, std::optional<std::string> tmpl, int32_t gx, int32_t w = 2, int32_t h = 2) {
  core::AgentNode n;
  n.id = id;
  n.name = "n_" + id;
  n.gx = gx;
  n.gy = 1;
  n.width = w;
  n.height = h;
  n.template_id = std::move(tmpl);
  return n;
}

// A board with a node of every kind, pipes, wires, loaders and the trash.
core::GridSnapshot fixture_board() {
  core::GridSnapshot s;
  const std::vector<std::pair<std::string, std::optional<std::string>>> kinds = {
      {"agent", std::nullopt},
      {"ctx", "builtin-context"},
      {"tool", "builtin-tool"},
      {"loop", "builtin-loop"},
      {"hook", "builtin-webhook"},
      {"fetch", "builtin-fetch"},
      {"prompt", "builtin-promptloader"},
      {"table", "builtin-table"},
      {"puller", "builtin-puller"},
      {"vault", "builtin-vault"},
      {"script", "builtin-script"},
      {"ep", "builtin-endpoint"},
      {"graph", "builtin-graph"},
      {"belt", "builtin-belt"},
      {"chest", "builtin-chest"},
      {"loader", "builtin-jaxo"},
      {"lab", "builtin-lab"},
  };
  int32_t x = 0;
  for (const auto& [id, tmpl] : kinds) {
    s.agents.push_back(rec(id, tmpl, x));
    x += 3;
  }
  s.agents[0].system_prompt = "be brief";
  s.agents[0].projects = {"/work"};
  s.agents[2].tool_id = std::string("mail");
  s.agents[11].portal_endpoint = std::string("SELECT 1");
  s.agents[11].endpoint_auth = std::string("token");
  s.agents[12].graph_query = std::string("count()");
  s.agents[1].template_color = core::Rgb{1, 2, 3};
  core::AgentNode tray = rec("tray", std::nullopt, 0);
  tray.unplaced = true;
  tray.created_by = "user-1";
  s.agents.push_back(tray);
  s.agent_runtimes = {{"agent", "Cloud"}};
  s.agent_models = {{"agent", "m-1"}};
  s.node_orientations = {{"belt", core::Direction::Up}};
  s.loaders = {{"loop", 5000, "tick", core::Direction::Left, true, std::string("5m")}};
  s.http_fetch_loaders = {
      {"fetch", core::HttpMethod::Post, "http://127.0.0.1/x", {{"A", "b"}}, "", 1000, core::Direction::Down, false}};
  s.webhook_loaders = {{"hook", "/in", std::string("s3cret"), {core::HttpMethod::Post}, core::Direction::Up, true}};
  s.prompt_loaders = {{"prompt", "Hello {{payload}}", core::Direction::Right}};
  s.pipes = {{"p1", 100, 100, core::PipeDir::Up}, {"p2", 101, 100, core::PipeDir::Left}};
  s.wires = {{"ctx", "agent", std::string("DataAccess"), std::nullopt},
             {"agent", "tray", std::string("comms"), std::nullopt},
             {"table", "graph", std::nullopt, std::string("read")}};
  core::TrashedNode t;
  t.deleted_at_epoch_ms = 42;
  t.agent = rec("gone", std::nullopt, 50);
  s.trash = {t};
  s.agent_slugs = {{"agent", "n-agent"}};
  return s;
}

void append(core::ChainLog& log, std::string kind, std::string verdict,
            core::EventClass cls = core::EventClass::Control) {
  core::EventInput in;
  in.event_class = cls;
  in.kind = std::move(kind);
  in.payload = {{"verdict", verdict}};
  auto r = core::append_chain_event(log, std::move(in), false);
  ASSERT_TRUE(r) << r.error();
}

class SnapshotLoadTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  FakeBoardStore store;
  LogRecorder log;
  ecs::World world;

  // Degraded context reads resolve the data directory themselves.
  void SetUp() override { scoped_env.set("JAXO_DATA_DIR", dir.path().string()); }
  ::vumo::testing::ScopedEnv scoped_env;

  BoardLoadEnv env() {
    BoardLoadEnv e;
    fs::path root = dir.path();
    e.resolve_data_dir = [root] { return base::Result<core::DataDir>(core::DataDir{root}); };
    return e;
  }
  void write_snapshot(const core::GridSnapshot& s) {
    auto w = core::save_snapshot(core::DataDir{dir.path()}, s);
    ASSERT_TRUE(w) << w.error();
  }
  // Writes the chain records, then releases its lock.
  void write_chain(const std::function<void(core::ChainLog&)>& fill) {
    auto log_file = core::open_event_log(dir.path() / "events.jsonl");
    ASSERT_TRUE(log_file) << log_file.error();
    fill(*log_file);
  }
  base::Result<void> load(BoardStore* s) {
    ecs::Commands cmd(world);
    auto r = load_board(cmd, env(), s, log.fn());
    world.flush();
    return r;
  }
  ecs::Entity node(const std::string& id) {
    for (auto [e, nid] : world.view<const pc::NodeId>())
      if (nid.value == id) return e;
    return ecs::Entity::null();
  }
};

// The load hands every wire to the store in one call, and each wire still
// gets its own line: a refused edge fails alone.
TEST_F(SnapshotLoadTest, WiresReachTheStoreInOneCallEachWithItsOwnLine) {
  write_snapshot(fixture_board());
  store.failing_wires = {"agent->tray"};
  ASSERT_TRUE(load(&store)) << log.dump();
  EXPECT_EQ(store.wire_batches, 1u);
  std::vector<std::string> wires;
  for (const auto& c : store.calls)
    if (c.rfind("wire ", 0) == 0) wires.push_back(c);
  EXPECT_EQ(wires, (std::vector<std::string>{"wire ctx agent DataAccess load", "wire agent tray Comms load",
                                             "wire table graph Relation load"}));
  EXPECT_TRUE(log.has("[engine] WIRE node:ctx -> wire -> node:agent (kind DataAccess)")) << log.dump();
  EXPECT_TRUE(
      log.has("[engine] WIRE mirror for Comms wire agent->tray FAILED (wire refused) — the canvas wire "
              "stands but the knowledge-graph edge was not persisted"));
  EXPECT_TRUE(log.has("[engine] WIRE node:table -> wire -> node:graph (kind Relation)"));
  EXPECT_EQ(world.entity_count(), 18u + 2u + 3u);
}

// Loop-kind nodes placed from different templates keep their own icons when
// the board comes back: a webhook shows its arrow, not the loop's glyph.
TEST_F(SnapshotLoadTest, NodesComeBackWithTheirTemplatesIcons) {
  write_snapshot(fixture_board());
  ASSERT_TRUE(load(&store)) << log.dump();
  const std::vector<std::pair<std::string, std::string>> want = {
      {"hook", "\u25B6"},     {"fetch", "\u25B6"}, {"loop", "\U0001F501"}, {"script", "\u26ED"},
      {"tool", "\U0001F527"}, {"agent", "\u2699"}, {"tray", "\u2699"},
  };
  for (const auto& [id, icon] : want) EXPECT_EQ(world.get<pc::NodeStyle>(node(id))->icon, icon) << id;
}

TEST_F(SnapshotLoadTest, WithoutAStoreEveryWireSaysItIsNotMirrored) {
  write_snapshot(fixture_board());
  ASSERT_TRUE(load(nullptr));
  for (const char* line : {"[engine] doc store unavailable — DataAccess wire ctx->agent NOT mirrored as a wire edge "
                           "(DEGRADED; canvas-side wire still works)",
                           "[engine] doc store unavailable — Comms wire agent->tray NOT mirrored as a wire edge "
                           "(DEGRADED; canvas-side wire still works)",
                           "[engine] doc store unavailable — Relation wire table->graph NOT mirrored as a wire edge "
                           "(DEGRADED; canvas-side wire still works)"})
    EXPECT_TRUE(log.has(line)) << line << "\n" << log.dump();
}

TEST_F(SnapshotLoadTest, EveryKindSpawnsAndCheckpointReadsBackEqual) {
  const core::GridSnapshot fixture = fixture_board();
  write_snapshot(fixture);
  write_chain([](core::ChainLog& c) { append(c, "graph.node.moved", "applied"); });
  ASSERT_TRUE(load(&store)) << log.dump();

  EXPECT_TRUE(log.has("[engine] loaded snapshot: 18 agents, 2 pipes, 3 wires")) << log.dump();
  EXPECT_TRUE(log.has("[engine] spawned replicated canvas: 18 nodes, 2 pipes, 3 wires"));
  EXPECT_TRUE(log.has("[engine] wire agent<->tray: kind Comms (derived on load)"));
  EXPECT_TRUE(log.has("[engine] wire table<->graph: kind Relation (derived on load)"));
  EXPECT_TRUE(log.has("[engine] connectivity: 1 agent pair(s)"));
  EXPECT_TRUE(log.has_containing("(1 events, last seq 1)"));
  EXPECT_TRUE(log.has("[engine] chain replay: 1 event(s) read, 1 queued to fold, 0 designed-skip at gate 1"));
  EXPECT_TRUE(log.has("[engine] chain replay queued: 1 event(s) after snapshot seq 0"));
  EXPECT_EQ(world.entity_count(), 18u + 2u + 3u);

  // Components by kind.
  struct Want {
    std::string id;
    pc::ProtocolNodeKind tag;
    std::function<bool(ecs::Entity)> parts;
  };
  auto has = [&](auto tag) { return [&, tag](ecs::Entity e) { return world.has<decltype(tag)>(e); }; };
  const std::vector<Want> wants = {
      {"agent", pc::ProtocolNodeKind::Agent, has(pc::InjectedContext{})},
      {"ctx", pc::ProtocolNodeKind::Context, has(pc::DocText{})},
      {"tool", pc::ProtocolNodeKind::Tool, has(pc::ToolConfig{})},
      {"loop", pc::ProtocolNodeKind::Loop, has(pc::TriggerFire{})},
      {"prompt", pc::ProtocolNodeKind::PromptLoader, has(pc::PromptTemplate{})},
      {"table", pc::ProtocolNodeKind::Table, has(pc::RecordCount{})},
      {"puller", pc::ProtocolNodeKind::Puller, [](ecs::Entity) { return true; }},
      {"vault", pc::ProtocolNodeKind::Vault, [](ecs::Entity) { return true; }},
      {"script", pc::ProtocolNodeKind::Script, has(pc::ScriptModule{})},
      {"ep", pc::ProtocolNodeKind::Endpoint, has(EndpointAuthMode{})},
      {"graph", pc::ProtocolNodeKind::Graph, has(pc::PortalAggregate{})},
      {"belt", pc::ProtocolNodeKind::Belt, has(pc::Orientation{})},
      {"chest", pc::ProtocolNodeKind::Chest, [](ecs::Entity) { return true; }},
      {"loader", pc::ProtocolNodeKind::Loader, has(pc::Orientation{})},
      {"lab", pc::ProtocolNodeKind::Lab, [](ecs::Entity) { return true; }},
      {"tray", pc::ProtocolNodeKind::Agent, has(pc::Unplaced{})},
      {"p1", pc::ProtocolNodeKind::Pipe, has(pc::PipeDirTag{})},
  };
  for (const auto& w : wants) {
    ecs::Entity e = node(w.id);
    ASSERT_FALSE(e.is_null()) << w.id;
    EXPECT_EQ(world.get<pc::NodeKindTag>(e)->value, w.tag) << w.id;
    EXPECT_TRUE(w.parts(e)) << w.id;
    EXPECT_TRUE(world.has<ReplicateToAll>(e)) << w.id;
  }
  EXPECT_EQ(world.view<const pc::WireLink>().count(), 3u);

  ecs::Entity agent = node("agent");
  EXPECT_EQ(*world.get<pc::AgentKind>(agent), pc::AgentKind::Cloud);
  EXPECT_EQ(world.get<pc::AgentModel>(agent)->value, "m-1");
  EXPECT_EQ(world.get<pc::AgentHarness>(agent)->value, "claude-code");
  EXPECT_EQ(world.get<pc::InjectedContext>(agent)->value.size(), 1u);
  EXPECT_EQ(world.get<pc::NodeStyle>(node("ctx"))->color, (core::Rgb{1, 2, 3}));
  EXPECT_EQ(world.get<pc::NodeStyle>(node("p1"))->icon, "\u25B2");
  EXPECT_EQ(world.get<pc::Orientation>(node("belt"))->value, pc::Direction::Up);
  EXPECT_EQ(world.get<pc::Orientation>(node("loop"))->value, pc::Direction::Left);
  EXPECT_EQ(*world.get<pc::TriggerConfig>(node("loop")), (pc::TriggerConfig{pc::trigger::Timer{300000, "tick"}}));
  EXPECT_FALSE(world.get<pc::TriggerEnabled>(node("fetch"))->value);
  const auto* hook = std::get_if<pc::trigger::Webhook>(world.get<pc::TriggerConfig>(node("hook")));
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook->secret, std::optional<std::string>("s3cret"));
  EXPECT_EQ(world.get<pc::PromptTemplate>(node("prompt"))->value, "Hello {{payload}}");
  EXPECT_EQ(world.get<pc::Unplaced>(node("tray"))->value, "user-1");
  EXPECT_EQ(world.get<EndpointAuthMode>(node("ep"))->value, "token");

  // Resources.
  auto* snap = world.get_resource<EngineSnapshot>();
  auto* chain = world.get_resource<Chain>();
  ASSERT_NE(snap, nullptr);
  ASSERT_NE(chain, nullptr);
  ASSERT_NE(world.get_resource<ReplayQueue>(), nullptr);
  EXPECT_TRUE(world.get_resource<ReplayQueue>()->pending);
  EXPECT_EQ(world.get_resource<ReplayBacklog>()->events.size(), 1u);
  EXPECT_EQ(world.get_resource<Connectivity>()->pairs, (CommsPairs{{"agent", "tray"}}));
  EXPECT_TRUE(chain->journaled());
  EXPECT_EQ(snap->path, std::optional<fs::path>(dir.path() / "snapshot.toml"));

  // The board in memory: the fixture with slugs filled, data-node names made
  // identifiers and wire kinds spelled out.
  core::GridSnapshot want = fixture;
  want.agent_slugs["tray"] = "n-tray";
  want.agents[7].name = "n_table";
  want.wires[1].kind = "Comms";
  want.wires[2].kind = "Relation";
  EXPECT_EQ(snap->board, want);
  EXPECT_EQ(store.calls[0], "table n_table 1h");

  write_chain_checkpoint(*chain, *snap, log.fn());
  EXPECT_EQ(snap->board.last_seq, 1u);
  EXPECT_EQ(snap->board.last_hash.size(), 64u);
  EXPECT_EQ(chain->last_seq(), 2u);
  auto text = core::read_text_file(*snap->path);
  ASSERT_TRUE(text);
  auto back = core::parse_grid_snapshot(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, snap->board);
  auto events = chain->with_log([](core::ChainLog& c) { return core::read_chain_since(c, 2); });
  ASSERT_TRUE(events && events->ok());
  ASSERT_EQ((*events)->size(), 1u);
  EXPECT_EQ((**events)[0].kind, "chain.checkpoint");
  EXPECT_EQ((**events)[0].payload["last_seq"], 1);
  EXPECT_EQ((**events)[0].payload["snapshot_path"], snap->path->string());
}

// The webhook secret as the node holds it after the load, what the load asks
// of the first checkpoint, and the line it logs, for each file and key.
TEST_F(SnapshotLoadTest, SecretsOpenWithTheVaultKeyAndAPlainFileIsResealed) {
  const auto key = std::make_shared<const core::SecretKey>(std::array<uint8_t, 32>{1});
  const auto other = std::make_shared<const core::SecretKey>(std::array<uint8_t, 32>{2});
  struct Case {
    const char* what;
    const core::SecretKey* file_key;  // null: written plain
    std::shared_ptr<const core::SecretKey> load_key;
    bool secret_opens;
    bool reseal;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"plain file, key", nullptr, key, true, true,
       "[engine] snapshot: 3 secret(s) were stored unsealed — the snapshot is written again with them sealed"},
      {"sealed file, key", key.get(), key, true, false, ""},
      {"sealed under another key", other.get(), key, false, false,
       "[engine] snapshot: 3 sealed secret(s) (webhook secrets, fetch header values) cannot be opened with this "
       "vault key — kept sealed as they are; a webhook with one refuses every request until the vault key that "
       "sealed them is back"},
      {"plain file, no key", nullptr, nullptr, true, false,
       "[engine] snapshot: no vault key — 3 secret(s) (webhook secrets, fetch header values) stay UNSEALED in the "
       "snapshot until the key is back"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    log.lines.clear();
    ecs::World w;
    core::GridSnapshot board = fixture_board();
    board.trash[0].webhook_cfg = board.webhook_loaders[0];  // a secret in the trash as well
    core::SecretSealing sealing{c.file_key};
    ASSERT_TRUE(core::save_snapshot(core::DataDir{dir.path()}, board, &sealing));
    BoardLoadEnv e = env();
    e.seal_key = c.load_key;
    ecs::Commands cmd(w);
    ASSERT_TRUE(load_board(cmd, e, &store, log.fn())) << log.dump();
    w.flush();
    std::optional<pc::TriggerConfig> config;
    for (auto [entity, id, held] : w.view<const pc::NodeId, const pc::TriggerConfig>())
      if (id.value == "hook") config = held;
    ASSERT_TRUE(config.has_value());
    const auto* hook = std::get_if<pc::trigger::Webhook>(&*config);
    ASSERT_NE(hook, nullptr);
    ASSERT_TRUE(hook->secret.has_value());
    EXPECT_EQ(*hook->secret == "s3cret", c.secret_opens) << *hook->secret;
    EXPECT_EQ(core::is_sealed_text(*hook->secret), !c.secret_opens);
    const auto* snap = w.get_resource<EngineSnapshot>();
    EXPECT_EQ(snap->reseal, c.reseal);
    EXPECT_EQ(snap->seal_key, c.load_key);
    EXPECT_EQ(log.has_containing("[engine] snapshot: "), !c.line.empty()) << log.dump();
    EXPECT_TRUE(c.line.empty() || log.has(c.line)) << log.dump();
    EXPECT_FALSE(log.has_containing("s3cret")) << log.dump();
  }
}

TEST_F(SnapshotLoadTest, SecondEngineOnTheSameChainIsFatal) {
  ASSERT_TRUE(load(nullptr));
  ecs::World other;
  ecs::Commands cmd(other);
  LogRecorder other_log;
  auto r = load_board(cmd, env(), nullptr, other_log.fn());
  ASSERT_FALSE(r);
  EXPECT_TRUE(other_log.has_containing("[engine] FATAL: cannot open event chain " +
                                       (dir.path() / "events.jsonl").string() + ": "))
      << other_log.dump();
  other.flush();
  EXPECT_EQ(other.get_resource<EngineSnapshot>(), nullptr);
}

TEST_F(SnapshotLoadTest, StartupSystemTurnsFatalIntoExitStatus) {
  ASSERT_TRUE(load(nullptr));
  scoped_env.set("VUMO_EVENTS", (dir.path() / "events.jsonl").string());
  scoped_env.set("VUMO_SNAPSHOT", (dir.path() / "snapshot.toml").string());
  ecs::App app;
  app.add_systems(ecs::Startup, ecs::make_system("spawn_canvas_from_snapshot", spawn_canvas_from_snapshot));
  app.update();
  EXPECT_EQ(board_start_exit_code(app.world()), std::optional<int>(1));
}

TEST_F(SnapshotLoadTest, RegisteredThroughTheServerPlan) {
  write_snapshot(fixture_board());
  scoped_env.set("VUMO_SNAPSHOT", (dir.path() / "snapshot.toml").string());
  scoped_env.unset("VUMO_EVENTS");
  auto table = std::make_shared<SystemTable>();
  provide_board_systems(*table);
  ecs::App app;
  app.add_plugin(EngineServerPlugin(table));
  app.update();
  EXPECT_EQ(board_start_exit_code(app.world()), std::nullopt);
  auto* snap = app.world().get_resource<EngineSnapshot>();
  ASSERT_NE(snap, nullptr);
  EXPECT_EQ(snap->board.agents.size(), 18u);
  EXPECT_TRUE(app.world().get_resource<Chain>()->journaled());
  EXPECT_TRUE(fs::exists(dir.path() / "events.jsonl"));
}

TEST_F(SnapshotLoadTest, GateOneAdmitsOnlyAppliedBoardCommands) {
  write_chain([](core::ChainLog& c) {
    append(c, "graph.node.moved", "applied");
    append(c, "graph.node.moved", "rejected");
    append(c, "user.undo", "applied");
    append(c, "prompt.routed", "applied");
    append(c, "graph.node.placed", "applied", core::EventClass::Data);
    append(c, "chain.checkpoint", "applied");
  });
  ASSERT_TRUE(load(nullptr));
  EXPECT_TRUE(log.has("[engine] no snapshot found — starting from an empty canvas"));
  EXPECT_TRUE(log.has("[engine] loaded snapshot: 0 agents, 0 pipes, 0 wires"));
  EXPECT_TRUE(log.has("[engine] chain replay: 6 event(s) read, 2 queued to fold, 4 designed-skip at gate 1"));
  const auto& q = world.get_resource<ReplayBacklog>()->events;
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].seq, 1u);
  EXPECT_EQ(q[1].kind, "user.undo");
}

TEST_F(SnapshotLoadTest, IntegrityBreakStopsAdmissionAtTheBreak) {
  write_chain([](core::ChainLog& c) {
    for (int i = 0; i < 4; ++i) append(c, "graph.node.moved", "applied");
  });
  // Tamper with the second line: the third line's link no longer matches.
  const fs::path path = dir.path() / "events.jsonl";
  auto text = core::read_text_file(path);
  ASSERT_TRUE(text);
  std::string lines = *text;
  size_t second = lines.find('\n') + 1;
  size_t at = lines.find("graph.node.moved", second);
  lines.replace(at, 5, "GRAPH");
  std::ofstream(path, std::ios::trunc) << lines;

  ASSERT_TRUE(load(nullptr));
  const std::string warning =
      "chain INTEGRITY BREAK at seq 3: prev_hash mismatch — possible tampering; replay stops at the break, running "
      "from snapshot state";
  EXPECT_TRUE(log.has("[engine] " + warning)) << log.dump();
  EXPECT_EQ(world.get_resource<PendingChainWarnings>()->texts, std::vector<std::string>{warning});
  EXPECT_EQ(world.get_resource<ReplayBacklog>()->events.size(), 1u);
}

TEST_F(SnapshotLoadTest, StampChecks) {
  std::string hash_at_2;
  write_chain([&](core::ChainLog& c) {
    append(c, "graph.node.moved", "applied");
    append(c, "graph.node.moved", "applied");
    hash_at_2 = c.last_hash();
    append(c, "graph.node.moved", "applied");
  });
  struct Case {
    uint64_t seq;
    std::string hash;
    std::string warning;  // empty: none
    size_t queued;
  };
  const std::vector<Case> cases = {
      {2, hash_at_2, "", 1},
      {9, hash_at_2,
       "chain TAIL-TRUNCATION detected: chain ends at seq 3 but snapshot checkpoint is seq 9 — refusing replay, "
       "running from snapshot only",
       0},
      {2, std::string(64, 'a'),
       "chain/snapshot DIVERGENCE at seq 2: stored line hash Some(\"" + hash_at_2 +
           "\") != snapshot stamp — refusing replay, running from snapshot only",
       0},
  };
  for (const auto& c : cases) {
    core::GridSnapshot s;
    s.last_seq = c.seq;
    s.last_hash = c.hash;
    write_snapshot(s);
    ecs::World w;
    ecs::Commands cmd(w);
    LogRecorder l;
    {
      ASSERT_TRUE(load_board(cmd, env(), nullptr, l.fn())) << l.dump();
      w.flush();
    }
    auto& warnings = w.get_resource<PendingChainWarnings>()->texts;
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << l.dump();
    } else {
      EXPECT_EQ(warnings, std::vector<std::string>{c.warning}) << l.dump();
    }
    EXPECT_EQ(w.get_resource<ReplayBacklog>()->events.size(), c.queued) << c.seq;
    w.remove_resource<Chain>();  // releases the chain's lock for the next case
  }
}

// A snapshot that recorded its place in the chain: start-up reads only the
// lines after it, and a break before it is reported by the check that runs
// once the engine is ready, as start-up reports one.
TEST_F(SnapshotLoadTest, AStampWithItsOffsetReadsTheTailAndABreakBeforeItIsReportedLater) {
  core::ChainPosition at;
  write_chain([&](core::ChainLog& c) {
    for (int i = 0; i < 3; ++i) append(c, "graph.node.moved", "applied");
    at = c.durable_position();
    append(c, "graph.node.moved", "applied");
  });
  for (const bool tampered : {false, true}) {
    SCOPED_TRACE(tampered ? "second line edited" : "intact");
    if (tampered) {
      // The third line's link no longer matches; the stamped line itself
      // and what follows it are untouched.
      const fs::path path = dir.path() / "events.jsonl";
      std::string lines = *core::read_text_file(path);
      lines.replace(lines.find("graph.node.moved", lines.find('\n') + 1), 5, "GRAPH");
      std::ofstream(path, std::ios::trunc) << lines;
    }
    core::GridSnapshot s;
    s.last_seq = at.seq;
    s.last_hash = at.hash;
    s.last_offset = at.offset;
    write_snapshot(s);
    ecs::World w;
    LogRecorder l;
    w.insert_resource(EngineLog{l.fn()});
    {
      ecs::Commands cmd(w);
      ASSERT_TRUE(load_board(cmd, env(), nullptr, l.fn())) << l.dump();
      w.flush();
    }
    EXPECT_TRUE(l.has_containing("(1 events after seq 3 at byte " + std::to_string(at.offset) + ", last seq 4;"))
        << l.dump();
    EXPECT_TRUE(w.get_resource<PendingChainWarnings>()->texts.empty()) << l.dump();
    EXPECT_EQ(w.get_resource<ReplayBacklog>()->events.size(), 1u);
    ASSERT_NE(w.get_resource<ChainPrefixCheck>(), nullptr);

    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (w.get_resource<ChainPrefixCheck>() && std::chrono::steady_clock::now() < until) {
      check_chain_prefix(w);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(w.get_resource<ChainPrefixCheck>(), nullptr) << l.dump();
    const std::string warning =
        "chain INTEGRITY BREAK at seq 3: prev_hash mismatch — possible tampering; replay stops at the break, running "
        "from snapshot state";
    std::optional<uint64_t> broken =
        *w.get_resource<Chain>()->with_log([](core::ChainLog& c) { return c.broken_at(); });
    if (tampered) {
      EXPECT_TRUE(l.has("[engine] " + warning)) << l.dump();
      EXPECT_TRUE(
          l.has("[engine] chain break at seq 3 lies within the snapshot (seq 3); the records after the "
                "snapshot link on from it and are replayed"))
          << l.dump();
      EXPECT_EQ(w.get_resource<PendingChainWarnings>()->texts, std::vector<std::string>{warning});
      EXPECT_EQ(broken, 3u);
    } else {
      EXPECT_TRUE(l.has_containing("[engine] event chain lines 1..3 verified in the background")) << l.dump();
      EXPECT_TRUE(w.get_resource<PendingChainWarnings>()->texts.empty());
      EXPECT_EQ(broken, std::nullopt);
    }
    w.remove_resource<Chain>();  // releases the chain's lock for the next case
  }
}

TEST_F(SnapshotLoadTest, UnjournaledBoardStillGetsItsResources) {
  BoardLoadEnv e;
  e.resolve_data_dir = [] { return base::Result<core::DataDir>(base::Err("no home")); };
  ecs::Commands cmd(world);
  ASSERT_TRUE(load_board(cmd, e, nullptr, log.fn()));
  world.flush();
  EXPECT_TRUE(log.has("[engine] could not init data dir: no home"));
  EXPECT_TRUE(log.has("[engine] no event-chain path could be resolved — running UN-JOURNALED"));
  auto* chain = world.get_resource<Chain>();
  auto* snap = world.get_resource<EngineSnapshot>();
  ASSERT_NE(chain, nullptr);
  ASSERT_NE(snap, nullptr);
  EXPECT_FALSE(chain->journaled());
  EXPECT_EQ(snap->path, std::nullopt);
  EXPECT_TRUE(world.get_resource<ReplayQueue>()->pending);
  write_chain_checkpoint(*chain, *snap, log.fn());
  EXPECT_TRUE(log.has_containing("[engine] snapshot persist failed (snapshot): no resolved path incident=inc_"));
}

// With no context folder there is nothing to import, and a bad id is
// refused with the same line as when the folder is there.
TEST_F(SnapshotLoadTest, ContextMigrationWithoutTheFolder) {
  core::GridSnapshot s;
  s.agents = {rec("c1", "builtin-context", 0), rec("bad id", "builtin-context", 3)};
  write_snapshot(s);
  ASSERT_FALSE(fs::exists(dir.path() / "context"));
  ASSERT_TRUE(load(&store));
  EXPECT_TRUE(log.has("[engine] context migration: 0 file(s) imported, 0 skipped (doc record already present)"));
  size_t refused = 0;
  for (const auto& [level, line] : log.lines)
    if (line.rfind("[engine] context migration: ", 0) == 0 &&
        line.find("refusing node id 'bad id' as a file name") != std::string::npos)
      ++refused;
  EXPECT_EQ(refused, 1u) << log.dump();
  EXPECT_TRUE(store.doc_writers.empty());
}

TEST_F(SnapshotLoadTest, ContextMigrationAndSwarmTexts) {
  core::GridSnapshot s;
  s.agents = {rec("c1", "builtin-context", 0), rec("c2", "builtin-context", 3), rec("bad id", "builtin-context", 6),
              rec("c3", "builtin-context", 9)};
  s.agents[3].doc_text = "from swarm";
  write_snapshot(s);
  fs::create_directories(dir.path() / "context");
  std::ofstream(dir.path() / "context" / "c1.txt") << "legacy one";
  std::ofstream(dir.path() / "context" / "c2.txt") << "legacy two";
  store.docs["c2"] = "stored two";
  ASSERT_TRUE(load(&store));
  EXPECT_EQ(store.docs["c1"], "legacy one");
  EXPECT_EQ(store.doc_writers["c1"], "migration");
  EXPECT_TRUE(fs::exists(dir.path() / "context" / "c1.txt.migrated"));
  EXPECT_TRUE(fs::exists(dir.path() / "context" / "c2.txt"));
  EXPECT_EQ(store.docs["c2"], "stored two");
  EXPECT_TRUE(log.has("[engine] context migration: 1 file(s) imported, 1 skipped (doc record already present)"));
  EXPECT_TRUE(log.has_containing("refusing node id 'bad id' as a file name")) << log.dump();
  EXPECT_EQ(store.doc_writers["c3"], "swarm-file");
  EXPECT_TRUE(log.has("[engine] swarm-file content: 1 doc(s) seeded, 0 left to the existing record (box wins)"));
  EXPECT_EQ(world.get<pc::DocText>(node("c3"))->value, "from swarm");
  EXPECT_EQ(world.get<pc::DocText>(node("c2"))->value, "stored two");
  for (const auto& a : world.get_resource<EngineSnapshot>()->board.agents) EXPECT_EQ(a.doc_text, std::nullopt);
}

TEST_F(SnapshotLoadTest, UnparsableSnapshotIsKeptAside) {
  const fs::path path = dir.path() / "custom.toml";
  std::ofstream(path) << "agents = [ this is not toml";
  BoardLoadEnv e = env();
  e.snapshot_env = path.string();
  ecs::Commands cmd(world);
  ASSERT_TRUE(load_board(cmd, e, nullptr, log.fn()));
  world.flush();
  EXPECT_TRUE(log.has("[engine] VUMO_SNAPSHOT set, loading snapshot from " + path.string()));
  EXPECT_TRUE(log.has_containing("[engine] failed to parse " + path.string() + ": "));
  EXPECT_TRUE(log.has("[engine] no snapshot found — starting from an empty canvas"));
  EXPECT_TRUE(log.has_containing("(0 events, last seq 0)"));
  EXPECT_EQ(world.get_resource<EngineSnapshot>()->path, std::optional<fs::path>(path));
  size_t copies = 0;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (entry.path().filename().string().starts_with("custom.toml.unreadable-")) ++copies;
  EXPECT_EQ(copies, 1u);
  EXPECT_TRUE(fs::exists(dir.path() / "events.jsonl"));  // the chain sits beside VUMO_SNAPSHOT
}

}  // namespace
}  // namespace vumo::engine::board
