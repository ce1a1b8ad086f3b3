// The rules of the link systems on a bare world: the reaper's clock, what a
// departing host releases, the catalog's order and kinds, the replay
// warnings' one delivery, and the presence roster's memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/commands/undo.hpp"
#include "vumo/engine/links/avatars.hpp"
#include "vumo/engine/links/catalog.hpp"
#include "vumo/engine/links/link_release.hpp"
#include "vumo/engine/links/link_server.hpp"
#include "vumo/engine/links/presence.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"
#include "scoped_env.hpp"
#include "vumo/engine/commands/cmd_board.hpp"

namespace vumo::engine::links {
namespace {

using namespace std::chrono_literals;
namespace pc = protocol;

struct World {
  World() {
    w.insert_resource(EngineLog{[this](LogLevel, std::string_view l) { lines.emplace_back(l); }});
  }
  int count(std::string_view part) const {
    int n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
  ecs::Entity link(uint64_t client, bool connected = true) {
    ecs::Entity e = w.spawn(ServerLink{nullptr, PeerId{client}});
    if (connected) w.insert(e, ClientConnected{});
    w.init_resource<ClientLinks>().links.push_back(ClientLink(PeerId{client}));
    return e;
  }
  ecs::World w;
  std::vector<std::string> lines;
};

// ---- reaper ---------------------------------------------------------------------------------

TEST(ReapStaleLinks, AHalfOpenLinkGoesAtTwentySecondsAndAConnectedOneNever) {
  struct Case {
    const char* name;
    std::chrono::milliseconds connect_at;  // when the marker arrives; -1: never
    std::chrono::milliseconds checked_at;
    bool alive_after;
  };
  const Case cases[] = {
      {"marker at 19.9 s keeps the link", 19'900ms, 25'000ms, true},
      {"still half-open at 20.0 s", -1ms, 20'000ms, false},
      {"still half-open at 19.99 s", -1ms, 19'990ms, true},
  };
  for (const auto& c : cases) {
    World t;
    LinkReaper reaper;
    ecs::Entity e = t.link(1, false);
    reap_stale_links_at(t.w, reaper, 0ns);
    if (c.connect_at >= 0ms) {
      reap_stale_links_at(t.w, reaper, c.connect_at);
      t.w.insert(e, ClientConnected{});
      reap_stale_links_at(t.w, reaper, c.connect_at);
      EXPECT_TRUE(reaper.first_seen.empty()) << c.name;
    }
    reap_stale_links_at(t.w, reaper, c.checked_at);
    EXPECT_EQ(t.w.alive(e), c.alive_after) << c.name;
    EXPECT_EQ(t.count("reaping stale half-open link"), c.alive_after ? 0 : 1) << c.name;
  }
}

TEST(ReapStaleLinks, ALinkThatLeftByItselfLeavesNoEntry) {
  World t;
  LinkReaper reaper;
  ecs::Entity e = t.link(1, false);
  reap_stale_links_at(t.w, reaper, 0ns);
  ASSERT_EQ(reaper.first_seen.size(), 1u);
  t.w.despawn(e);
  reap_stale_links_at(t.w, reaper, 1s);
  EXPECT_TRUE(reaper.first_seen.empty());
}

// ---- release on disconnect ------------------------------------------------------------------

struct HostWorld : World {
  HostWorld() {
    w.insert_resource(agents::HostRegistry{});
    w.insert_resource(agents::HostGrace{});
    board::EngineSnapshot snap;
    snap.board.agent_runtimes = {{"k1", "Cloud"}};
    w.insert_resource(std::move(snap));
  }
  agents::HostRegistry& hosts() { return *w.get_resource<agents::HostRegistry>(); }
  agents::HostGrace& grace() { return *w.get_resource<agents::HostGrace>(); }
};

TEST(UnhostOnDisconnect, TuiAgentsAreHeldWithOneDeadlineAndCloudAgentsOnlyUnlisted) {
  vumo::testing::ScopedEnv env;
  env.set("JAXO_HOST_GRACE_SECS", "0");  // one second
  HostWorld t;
  t.w.spawn(pc::NodeId{"c2"}, pc::AgentKind::Cloud);
  t.hosts().by_agent = {{"a1", PeerId{3}}, {"a2", PeerId{3}}, {"k1", PeerId{3}}, {"c2", PeerId{3}}, {"x", PeerId{4}}};
  unhost_on_disconnect_at(t.w, PeerId{3}, 1'000);
  EXPECT_EQ(t.hosts().by_agent.size(), 1u);  // only the other peer's agent is left
  ASSERT_EQ(t.grace().holds.size(), 2u);     // a1 (no node: a terminal agent) and a2
  for (const char* id : {"a1", "a2"})
    EXPECT_EQ(t.grace().holds.at(id), (std::pair<std::string, uint64_t>{"peer:Netcode(3)", 2'000})) << id;
  EXPECT_EQ(t.count("HELD (grace, owner peer:Netcode(3))"), 2);
  EXPECT_EQ(t.count("is Cloud; token NOT revoked"), 2);
}

TEST(UnhostOnDisconnect, TheOwnerIsTheRecordedOwnerElseTheBoundPrincipal) {
  HostWorld t;
  t.w.insert_resource(agents::AgentOwners{{{"a1", "user-owner"}}});
  commands::PrincipalBindings bindings;
  bindings.by_peer["Netcode(3)"] = commands::PeerBinding{"user-bound"};
  t.w.insert_resource(std::move(bindings));
  t.hosts().by_agent = {{"a1", PeerId{3}}, {"a2", PeerId{3}}};
  unhost_on_disconnect_at(t.w, PeerId{3}, 0);
  EXPECT_EQ(t.grace().holds.at("a1").first, "user-owner");
  EXPECT_EQ(t.grace().holds.at("a2").first, "user-bound");
}

TEST(ReleaseOnDisconnect, AJournalIsDroppedAndLoggedOnlyWhenThereWasOne) {
  World t;
  auto& journals = t.w.insert_resource(commands::UndoJournals{});
  journals.by_peer[PeerId{3}];
  cleanup_journal_on_disconnect(t.w, PeerId{4});
  EXPECT_EQ(t.count("dropped undo journal"), 0);
  cleanup_journal_on_disconnect(t.w, PeerId{3});
  EXPECT_TRUE(t.w.get_resource<commands::UndoJournals>()->by_peer.empty());
  EXPECT_EQ(t.count("dropped undo journal for disconnected client Netcode(3)"), 1);
}

// ---- catalog ----------------------------------------------------------------------------------

TEST(Catalog, IdsSortByteWiseAndScriptAndEndpointSwapKinds) {
  core::TemplateCatalogue templates;
  auto tmpl = [&](std::string id, core::NodeKind kind) {
    core::NodeTemplate t;
    t.id = id;
    t.kind = kind;
    templates[id] = t;
  };
  tmpl("a", core::NodeKind::Script);
  tmpl("B", core::NodeKind::Endpoint);
  tmpl("ab", core::NodeKind::Lab);
  core::BlueprintCatalogue blueprints;
  blueprints["bp"] = core::Blueprint{"bp", "Bp", "", 3, 2, {core::BlueprintNode{}, core::BlueprintNode{}}, {}, {}};
  auto m = catalog_message(templates, blueprints);
  ASSERT_EQ(m.templates.size(), 3u);
  EXPECT_EQ(m.templates[0].id, "B");
  EXPECT_EQ(m.templates[1].id, "a");
  EXPECT_EQ(m.templates[2].id, "ab");
  EXPECT_EQ(static_cast<int>(m.templates[0].kind), 9);   // Endpoint (catalogue 10) goes as 9
  EXPECT_EQ(static_cast<int>(m.templates[1].kind), 10);  // Script (catalogue 9) goes as 10
  EXPECT_EQ(static_cast<int>(m.templates[2].kind), 15);
  EXPECT_EQ(m.blueprints.at(0).node_count, 2u);
}

TEST(Catalog, ATemplateFileReplacesTheBuiltInOfTheSameId) {
  World t;
  vumo::testing::TempDir data;
  std::filesystem::create_directories(data.path() / "templates");
  const auto builtin = core::builtin_node_templates();
  const std::string id = builtin.begin()->first;
  std::ofstream(data.path() / "templates" / "mine.toml")
      << "id = \"" << id
      << "\"\nname = \"Mine\"\nkind = \"Agent\"\nsize = [2, 2]\nicon = \"x\"\ncolor = [1, 2, 3]\n"
         "description = \"d\"\n[components]\n";
  vumo::testing::ScopedEnv env;
  env.set("VUMO_DATA_DIR", data.path().string());
  env.unset("JAXO_DATA_DIR");
  load_catalog(t.w);
  const auto& m = t.w.get_resource<Catalog>()->message;
  EXPECT_EQ(m.templates.size(), builtin.size());
  auto it = std::find_if(m.templates.begin(), m.templates.end(), [&](const auto& i) { return i.id == id; });
  ASSERT_NE(it, m.templates.end());
  EXPECT_EQ(it->name, "Mine");
  EXPECT_EQ(t.count(fmt::format("[engine] catalog loaded: {} templates, 0 blueprints", builtin.size())), 1);
  EXPECT_TRUE(t.w.has_resource<commands::BoardCatalog>());
}

TEST(Catalog, TwoLinksConnectingInOneFrameEachCauseOneBroadcast) {
  World t;
  t.w.insert_resource(LinkServerRes{});
  t.w.insert_resource(Catalog{});
  t.link(1);
  t.link(2);
  send_catalog_on_connect(t.w);
  send_catalog_on_connect(t.w);  // both marked: nothing more
  for (const auto& l : t.w.get_resource<ClientLinks>()->links) EXPECT_EQ(l.messages.size(), 2u);
}

// ---- chain warnings ---------------------------------------------------------------------------

TEST(ChainWarnings, TheFirstClientsGetThemInOrderAndLaterOnesNone) {
  World t;
  t.w.insert_resource(LinkServerRes{});
  t.w.insert_resource(board::PendingChainWarnings{{"w1", "w2", "w3"}});
  broadcast_chain_warnings(t.w);
  EXPECT_EQ(t.w.get_resource<board::PendingChainWarnings>()->texts.size(), 3u);  // nobody to tell yet
  t.link(1);
  t.link(2);
  broadcast_chain_warnings(t.w);
  for (const auto& l : t.w.get_resource<ClientLinks>()->links)
    EXPECT_EQ(l.outbox, (std::vector<std::string>{"w1", "w2", "w3"}));
  t.link(3);
  broadcast_chain_warnings(t.w);
  EXPECT_TRUE(t.w.get_resource<ClientLinks>()->find(PeerId{3})->outbox.empty());
}

// ---- presence ---------------------------------------------------------------------------------

struct PresenceWorld : World {
  PresenceWorld() {
    w.insert_resource(PresenceStore{[this]() -> base::Result<std::vector<PresenceRow>> { return stored; },
                                    [this](const PresenceRow& row) -> base::Result<void> {
                                      if (fail) return base::Err("disk full");
                                      saved.push_back(row);
                                      return base::Ok();
                                    }});
    w.init_resource<PresenceRoster>();
  }
  ecs::Entity live(std::string label, float x, float y) {
    return w.spawn(pc::AvatarPos{x, y, 0, false}, pc::CursorMeta{1, std::move(label), {1, 2, 3}}, LiveAvatar{});
  }
  PresenceRoster& roster() { return *w.get_resource<PresenceRoster>(); }
  size_t sleeping() {
    size_t n = 0;
    for (auto [e, m] : w.view<const pc::CursorMeta>().with<pc::SleepingAvatar>()) n += 1 + 0 * e.index;
    return n;
  }
  std::vector<PresenceRow> stored, saved;
  bool fail = false;
};

TEST(Presence, OnlyAMoveBeyondAHundredthOfACellIsRecorded) {
  struct Case {
    const char* label;
    float moved;
    bool recorded;
  };
  const Case cases[] = {{"", 5.0f, false}, {"u1", 0.005f, false}, {"u1", 0.02f, true}};
  for (const auto& c : cases) {
    PresenceWorld t;
    ecs::Entity a = t.live(c.label, 1, 1);
    track_live_avatars_at(t.w, 10);
    t.w.insert(a, pc::AvatarPos{1 + c.moved, 1, 0, false});
    track_live_avatars_at(t.w, 20);
    EXPECT_EQ(t.roster().rows.contains(c.label), c.recorded) << c.moved;
    // A row created in this frame is not yet dirty; its next move makes it so.
    t.w.insert(a, pc::AvatarPos{3, 3, 0, false});
    track_live_avatars_at(t.w, 30);
    EXPECT_EQ(t.roster().dirty.contains(c.label), c.recorded) << c.moved;
  }
}

TEST(Presence, ALeavingOperatorSleepsOnceAndWakesOnReturn) {
  PresenceWorld t;
  ecs::Entity a = t.live("u1", 1, 1);
  track_live_avatars_at(t.w, 1);
  t.w.insert(a, pc::AvatarPos{4, 5, 0, false});
  track_live_avatars_at(t.w, 2);
  t.w.despawn(a);
  reconcile_sleeping_avatars(t.w);
  reconcile_sleeping_avatars(t.w);
  EXPECT_EQ(t.sleeping(), 1u);
  ASSERT_EQ(t.saved.size(), 1u);
  EXPECT_EQ(t.saved[0].x, 4.0f);
  EXPECT_EQ(t.count("[engine] presence: u1 asleep at (4.0,5.0) — persisted"), 1);
  t.live("u1", 4, 5);
  reconcile_sleeping_avatars(t.w);
  EXPECT_EQ(t.count("[engine] presence: u1 woke up — sleeping avatar despawned"), 1);
  EXPECT_EQ(t.sleeping(), 0u);
}

TEST(Presence, AFailedWriteStaysDirtyAndIsWrittenAtTheNextFlush) {
  PresenceWorld t;
  ecs::Entity a = t.live("u1", 1, 1);
  track_live_avatars_at(t.w, 1);
  t.w.insert(a, pc::AvatarPos{2, 2, 0, false});
  track_live_avatars_at(t.w, 2);
  t.w.insert(a, pc::AvatarPos{3, 3, 0, false});
  track_live_avatars_at(t.w, 3);
  t.fail = true;
  flush_presence_roster_at(t.w, 29.0f);  // not yet due
  EXPECT_EQ(t.count("periodic persist"), 0);
  flush_presence_roster_at(t.w, 30.0f);
  EXPECT_EQ(t.count("[engine] presence: periodic persist u1 failed: disk full"), 1);
  EXPECT_TRUE(t.roster().dirty.contains("u1"));
  t.fail = false;
  flush_presence_roster_at(t.w, 60.0f);
  ASSERT_EQ(t.saved.size(), 1u);
  EXPECT_TRUE(t.roster().dirty.empty());
}

TEST(Presence, StoredRowsComeBackAsSleepingAvatars) {
  PresenceWorld t;
  t.stored = {PresenceRow{"u1", 1.25f, 2.0f, 1, 2, 3, 0}};
  hydrate_presence_roster(t.w);
  EXPECT_EQ(t.sleeping(), 1u);
  EXPECT_TRUE(t.roster().rows.contains("u1"));
  EXPECT_EQ(t.count("[engine] presence: sleeping avatar u1 at (1.2,2.0)"), 1);
}

// ---- movement ---------------------------------------------------------------------------------

TEST(AvatarMovement, ADeadAvatarTurnsButDoesNotMove) {
  World t;
  ecs::Entity link = t.link(1);
  t.w.insert(link, LinkInputs{net::AvatarInputs{1, 0, 1.5f, false}, 1, true});
  ecs::Entity a = t.w.spawn(pc::AvatarPos{0, 0, 0, false}, pc::CursorMeta{1, "", {}}, LiveAvatar{},
                            replication::ControlledBy{link, true});
  bool down = true;
  t.w.insert_resource(AvatarDownCheck{[&](ecs::World&, uint64_t client) { return down && client == 1; }});
  engine_avatar_movement_dt(t.w, 0.1f);
  EXPECT_EQ(t.w.get<pc::AvatarPos>(a)->x, 0.0f);
  EXPECT_EQ(t.w.get<pc::AvatarPos>(a)->facing, 1.5f);
  down = false;
  engine_avatar_movement_dt(t.w, 0.1f);
  EXPECT_GT(t.w.get<pc::AvatarPos>(a)->x, 0.0f);
}

TEST(AvatarMovement, ALeftPipePushesAnIdleAvatarTowardsSmallerX) {
  World t;
  ecs::Entity link = t.link(1);
  t.w.insert(link, LinkInputs{net::AvatarInputs{}, 1, true});
  t.w.spawn(pc::GridPos{0, 0}, pc::GridSize{1, 1}, pc::NodeKindTag{pc::ProtocolNodeKind::Pipe}, pc::PipeDirTag::Left);
  ecs::Entity a = t.w.spawn(pc::AvatarPos{0.5f, 0.5f, 0, false}, pc::CursorMeta{1, "", {}}, LiveAvatar{},
                            replication::ControlledBy{link, true});
  engine_avatar_movement_dt(t.w, 0.05f);
  EXPECT_LT(t.w.get<pc::AvatarPos>(a)->x, 0.5f);
}

}  // namespace
}  // namespace vumo::engine::links
