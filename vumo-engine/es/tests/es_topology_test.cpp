#include "vumo/engine/es/es_topology.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::es {
namespace {

namespace pc = protocol;
using Kind = pc::ProtocolNodeKind;

// A world running both topology systems each frame, with one client link and
// a log that keeps its lines.
class TopologyApp {
 public:
  TopologyApp() {
    SystemTable table;
    provide_es_topology_systems(table);
    app.add_systems(ecs::Update, *table.make("es_topology_recognize"));
    app.add_systems(ecs::Update, *table.make("es_topology_watch"));
    app.insert_resource(EngineLog{[this](LogLevel, std::string_view line) { log.emplace_back(line); }});
    app.insert_resource(counters);
    commands::ClientLinks links;
    links.links.emplace_back(commands::PeerId{7});
    app.insert_resource(std::move(links));
  }

  ecs::World& w() { return app.world(); }
  ecs::Entity place(std::string id, Kind kind, int32_t x, int32_t y, int32_t width = 1, int32_t height = 1) {
    return w().spawn(pc::NodeId{std::move(id)}, pc::NodeKindTag{kind}, pc::GridPos{x, y}, pc::GridSize{width, height},
                     pc::NodeStyle{{1, 2, 3}, "?"});
  }
  // Loop (0,0) -> belt (1,0) -> loader (2,0) -> chest (3,0).
  void complete_row() {
    auto loop = place("L", Kind::Loop, 0, 0);
    w().insert(loop, pc::TriggerConfig{pc::trigger::Timer{500, "tick"}});
    place("b", Kind::Belt, 1, 0);
    place("j", Kind::Loader, 2, 0);
    chest = place("c", Kind::Chest, 3, 0);
  }

  // Runs a frame; returns the log lines and link lines it added.
  struct Frame {
    std::vector<std::string> log, sent;
  };
  Frame frame() {
    const size_t logged = log.size();
    auto* links = w().get_resource<commands::ClientLinks>();
    if (links) links->links[0].outbox.clear();
    app.update();
    Frame f{std::vector<std::string>(log.begin() + static_cast<ptrdiff_t>(logged), log.end()), {}};
    if (links) f.sent = links->links[0].outbox;
    return f;
  }
  uint64_t publications() { return w().get_resource<PublishedTopology>()->publications; }
  const RecognizedLoops& recognized() { return *w().get_resource<RecognizedLoops>(); }
  const pc::NodeStyle& style(ecs::Entity e) { return *w().get<pc::NodeStyle>(e); }

  ecs::App app;
  EsWatchCounters counters;
  std::vector<std::string> log;
  ecs::Entity chest{};
};

const std::string kCompleteRowLine =
    R"x(es.topology: atom RECOGNIZED loop=L interval_ms=500 belts=["b"] hops=["mover(j)"] terminus=chest(c) — COMPLETE LOOP; clean)x";

TEST(EsTopologyRecognize, EmptyBoardPublishesOnceThenNothing) {
  TopologyApp t;
  t.frame();
  EXPECT_EQ(t.publications(), 1u);
  EXPECT_TRUE(t.w().get_resource<PublishedTopology>()->atoms.empty());
  EXPECT_TRUE(t.w().get_resource<PublishedTopology>()->diagnostics.empty());
  t.frame();
  t.frame();
  EXPECT_EQ(t.publications(), 1u);
}

TEST(EsTopologyRecognize, LayoutEditsPublishAndOtherEditsDoNot) {
  struct Case {
    const char* name;
    void (*edit)(ecs::World&, ecs::Entity belt);
    bool publishes;
  };
  const std::vector<Case> cases = {
      {"move", [](ecs::World& w, ecs::Entity e) { w.get_mut<pc::GridPos>(e).get().y = 0; }, true},
      {"resize",
       [](ecs::World& w, ecs::Entity e) {
         w.insert(e, pc::GridSize{2, 1});
       },
       true},
      {"kind", [](ecs::World& w, ecs::Entity e) { w.insert(e, pc::NodeKindTag{Kind::Chest}); }, true},
      {"trigger",
       [](ecs::World& w, ecs::Entity e) {
         w.insert(e, pc::TriggerConfig{pc::trigger::Timer{1, ""}});
       },
       true},
      {"unplace", [](ecs::World& w, ecs::Entity e) { w.insert(e, pc::Unplaced{"me"}); }, true},
      {"despawn", [](ecs::World& w, ecs::Entity e) { w.despawn(e); }, true},
      {"style",
       [](ecs::World& w, ecs::Entity e) {
         w.insert(e, pc::NodeStyle{{9, 9, 9}, "x"});
       },
       false},
      {"name", [](ecs::World& w, ecs::Entity e) { w.insert(e, pc::NodeName{"renamed"}); }, false},
      {"document", [](ecs::World& w, ecs::Entity e) { w.insert(e, pc::DocText{"notes"}); }, false},
  };
  for (const auto& c : cases) {
    TopologyApp t;
    t.complete_row();
    auto belt = t.place("b2", Kind::Belt, 9, 9);
    t.frame();
    t.frame();
    const uint64_t before = t.publications();
    c.edit(t.w(), belt);
    t.frame();
    EXPECT_EQ(t.publications(), before + (c.publishes ? 1 : 0)) << c.name;
    t.frame();
    EXPECT_EQ(t.publications(), before + (c.publishes ? 1 : 0)) << c.name << ": only once";
  }
}

TEST(EsTopologyRecognize, PlacingANodeIsNotAChangeByItself) {
  TopologyApp t;
  auto e = t.place("b", Kind::Belt, 1, 0);
  t.w().insert(e, pc::Unplaced{"me"});
  t.frame();
  const uint64_t before = t.publications();
  t.w().remove<pc::Unplaced>(e);
  t.frame();
  EXPECT_EQ(t.publications(), before);
}

// Despawns `doomed` from inside a frame, before the topology systems run.
struct Doomed {
  std::vector<ecs::Entity> entities;
};
void despawn_doomed(ecs::World& w) {
  auto* d = w.get_resource<Doomed>();
  if (!d) return;
  for (auto e : d->entities) w.despawn(e);
  d->entities.clear();
}

TEST(EsTopologyRecognize, UnreadRemovalNoticesPublishAgainWhileTheyAreKept) {
  TopologyApp t;
  t.app.add_system(ecs::PreUpdate, "despawn_doomed", despawn_doomed);
  Doomed doomed{{t.place("x", Kind::Belt, 5, 5), t.place("y", Kind::Belt, 7, 7), t.place("z", Kind::Belt, 9, 9)}};
  t.frame();
  const uint64_t before = t.publications();
  t.w().insert_resource(std::move(doomed));
  t.frame();  // one notice read, two left
  t.frame();  // the notices are still kept: one more read
  t.frame();  // the platform has dropped the rest
  t.frame();
  EXPECT_EQ(t.publications(), before + 2);
  EXPECT_TRUE(t.w().get_resource<PublishedTopology>()->diagnostics.empty());
}

TEST(EsTopologyRecognize, FloorItemsStayOutButTheirComingAndGoingPublishes) {
  TopologyApp t;
  t.complete_row();
  t.frame();
  const auto published = *t.w().get_resource<PublishedTopology>();
  auto floor = t.place("floor-1", Kind::FloorItem, 3, 1);
  t.frame();
  EXPECT_EQ(t.publications(), published.publications + 1);
  EXPECT_EQ(t.w().get_resource<PublishedTopology>()->atoms, published.atoms);
  t.w().despawn(floor);
  t.frame();
  EXPECT_EQ(t.publications(), published.publications + 2);
}

TEST(EsTopologyRecognize, InputTakesPlacedNodesWithKindsTimersAndSizes) {
  TopologyApp t;
  auto loop = t.place("L", Kind::Loop, 0, 0);
  t.w().insert(loop, pc::TriggerConfig{pc::trigger::HttpFetch{pc::HttpMethod::Get, "http://127.0.0.1/", {}, "", 5000}});
  auto timer = t.place("T", Kind::Loop, 4, 4);
  t.w().insert(timer, pc::TriggerConfig{pc::trigger::Timer{250, ""}});
  t.place("s", Kind::Script, 1, 1);
  t.place("e", Kind::Endpoint, 2, 2);
  t.w().spawn(pc::NodeId{"n"}, pc::NodeKindTag{Kind::Chest}, pc::GridPos{3, 3});  // no size: 1x1
  t.w().spawn(pc::NodeId{"u"}, pc::NodeKindTag{Kind::Belt}, pc::GridPos{5, 5}, pc::Unplaced{"me"});
  t.w().spawn(pc::NodeKindTag{Kind::Belt}, pc::GridPos{6, 6});  // no id: not a node
  std::vector<core::es::TopologyNode> expected = {
      {"L", core::NodeKind::Loop, {0, 0}, 1, 1, std::nullopt},
      {"T", core::NodeKind::Loop, {4, 4}, 1, 1, 250},
      {"s", core::NodeKind::Script, {1, 1}, 1, 1, std::nullopt},
      {"e", core::NodeKind::Endpoint, {2, 2}, 1, 1, std::nullopt},
      {"n", core::NodeKind::Chest, {3, 3}, 1, 1, std::nullopt},
  };
  EXPECT_EQ(topology_input(t.w()), expected);
}

// Both systems share one recognition and skip it when what changed is not
// read by it; after every change of the table the published and the watched
// topology must still be what recognising the whole board gives.
TEST(EsTopologyRecognize, SharedRecognitionEqualsAWholeOneAfterEveryChange) {
  TopologyApp t;
  auto loop = t.place("L", Kind::Loop, 0, 0);
  t.w().insert(loop, pc::TriggerConfig{pc::trigger::Timer{500, "tick"}});
  // L -> b1 -> in -> ag -> out -> b2 -> mv -> c, and Agents far from it.
  t.place("b1", Kind::Belt, 1, 0);
  auto in = t.place("in", Kind::Loader, 2, 0);
  auto agent = t.place("ag", Kind::Agent, 3, 0);
  t.place("out", Kind::Loader, 4, 0);
  auto b2 = t.place("b2", Kind::Belt, 5, 0);
  t.place("mv", Kind::Loader, 6, 0);
  t.place("c", Kind::Chest, 7, 0);
  std::vector<ecs::Entity> far;
  for (int i = 0; i < 8; ++i) far.push_back(t.place("far" + std::to_string(i), Kind::Agent, 20 + 3 * i, 20, 2, 2));
  ecs::Entity spawned{};
  auto& w = t.w();
  auto move = [&w](ecs::Entity e, int32_t x, int32_t y) { w.insert(e, pc::GridPos{x, y}); };

  struct Step {
    const char* name;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"first frame", [] {}},
      {"unrelated agent move", [&] { move(far[0], 21, 20); }},
      {"agent next to a belt end", [&] { move(far[1], 5, 1); }},
      {"agent beside a loader", [&] { move(far[2], 6, 1); }},
      {"that agent away again", [&] { move(far[2], 40, 40); }},
      {"move a belt", [&] { move(b2, 5, 3); }},
      {"belt back", [&] { move(b2, 5, 0); }},
      {"spawn a loader among the far agents", [&] { spawned = t.place("new", Kind::Loader, 22, 19); }},
      {"unrelated agent move beside it", [&] { move(far[0], 23, 20); }},
      {"despawn that loader", [&] { w.despawn(spawned); }},
      {"grow a far agent over the workflow",
       [&] {
         move(far[3], 0, -5);
         w.insert(far[3], pc::GridSize{10, 5});
       }},
      {"shrink it back",
       [&] {
         move(far[3], 29, 20);
         w.insert(far[3], pc::GridSize{2, 2});
       }},
      {"far agent becomes a loader beside another", [&] { w.insert(far[4], pc::NodeKindTag{Kind::Loader}); }},
      {"unplace the jaxo agent", [&] { w.insert(agent, pc::Unplaced{"me"}); }},
      {"place it elsewhere",
       [&] {
         w.remove<pc::Unplaced>(agent);
         move(agent, 3, 1);
       }},
      {"loop interval",
       [&] {
         w.insert(loop, pc::TriggerConfig{pc::trigger::Timer{100, "tick"}});
       }},
      {"script node beside a loader", [&] { t.place("s", Kind::Script, 2, 1); }},
      {"floor item beside a loader", [&] { t.place("floor", Kind::FloorItem, 2, -1); }},
      {"loader becomes a chest", [&] { w.insert(in, pc::NodeKindTag{Kind::Chest}); }},
      {"despawn the jaxo agent", [&] { w.despawn(agent); }},
  };
  core::es::RecognizedTopology previous;
  size_t differing = 0;
  for (const auto& step : steps) {
    step.change();
    t.frame();
    const auto whole = core::es::recognize_topology(topology_input(w));
    differing += whole != previous ? 1 : 0;
    previous = whole;
    const auto& published = *w.get_resource<PublishedTopology>();
    EXPECT_EQ(published.atoms, whole.atoms) << step.name;
    EXPECT_EQ(published.diagnostics, whole.diagnostics) << step.name;
    std::unordered_set<std::string> loops;
    for (const auto& a : whole.atoms) loops.insert(a.loop_id);
    EXPECT_EQ(t.recognized().loops, loops) << step.name;
    EXPECT_EQ(recognize_placed_board(w), whole) << step.name;
    EXPECT_EQ(placed_recognition_input(w), core::es::recognition_input(topology_input(w))) << step.name;
  }
  // The table must move the recognition, not only leave it alone.
  EXPECT_GE(differing, 8u);
}

// On a board without a Loader, moves of Agents and of nodes the recognition
// does not read leave its input as it was, and no new input is read for
// them; what is published must still be what recognising the whole board
// gives, also once a Loader arrives and Agents beside it count.
TEST(EsTopologyRecognize, MovesTheRecognitionDoesNotReadLeaveItAsItWas) {
  TopologyApp t;
  auto loop = t.place("L", Kind::Loop, 0, 0);
  t.w().insert(loop, pc::TriggerConfig{pc::trigger::Timer{500, "tick"}});
  t.place("b1", Kind::Belt, 1, 0);
  t.place("c", Kind::Chest, 2, 0);
  auto doc = t.place("doc", Kind::Context, 9, 9);
  std::vector<ecs::Entity> agents;
  for (int i = 0; i < 6; ++i) agents.push_back(t.place("a" + std::to_string(i), Kind::Agent, 20 + 3 * i, 20, 2, 2));
  ecs::Entity loader{};
  auto& w = t.w();
  auto move = [&w](ecs::Entity e, int32_t x, int32_t y) { w.insert(e, pc::GridPos{x, y}); };
  const struct {
    const char* name;
    std::function<void()> change;
  } steps[] = {
      {"first frame", [] {}},
      {"an agent moved", [&] { move(agents[0], 2, 1); }},
      {"agents moved and grown",
       [&] {
         move(agents[1], 1, 1);
         w.insert(agents[2], pc::GridSize{6, 6});
       }},
      {"an agent unplaced", [&] { w.insert(agents[3], pc::Unplaced{"me"}); }},
      {"a context node moved", [&] { move(doc, 1, -1); }},
      {"an agent with a trigger",
       [&] {
         w.insert(agents[4], pc::TriggerConfig{pc::trigger::Timer{1, ""}});
       }},
      {"a loader placed", [&] { loader = t.place("j", Kind::Loader, 3, 0); }},
      {"an agent moved beside it", [&] { move(agents[0], 4, 0); }},
      {"a cell for an entity without a kind",
       [&] {
         w.insert(w.spawn(), pc::GridPos{0, 0});
       }},
      {"the loader gone", [&] { w.despawn(loader); }},
      {"the agent moved away", [&] { move(agents[0], 30, 30); }},
      {"an agent becomes a belt", [&] { w.insert(agents[5], pc::NodeKindTag{Kind::Belt}); }},
      {"that belt moved", [&] { move(agents[5], 3, 0); }},
  };
  for (const auto& step : steps) {
    step.change();
    t.frame();
    const auto whole = core::es::recognize_topology(topology_input(w));
    const auto& published = *w.get_resource<PublishedTopology>();
    EXPECT_EQ(published.atoms, whole.atoms) << step.name;
    EXPECT_EQ(published.diagnostics, whole.diagnostics) << step.name;
    EXPECT_EQ(recognize_placed_board(w), whole) << step.name;
  }
}

TEST(EsTopologyWatch, ReportsACompleteLoopOnceAndStylesItsChest) {
  TopologyApp t;
  t.complete_row();
  auto f = t.frame();
  EXPECT_EQ(f.log, (std::vector<std::string>{"[engine] ES " + kCompleteRowLine}));
  EXPECT_EQ(f.sent, (std::vector<std::string>{kCompleteRowLine}));
  EXPECT_EQ(t.style(t.chest), (pc::NodeStyle{{212, 160, 23}, "\u2705"}));
  EXPECT_EQ(t.counters.figures->atoms.load(), 1u);
  EXPECT_EQ(t.counters.figures->partials.load(), 0u);
  EXPECT_EQ(t.recognized().loops, (std::unordered_set<std::string>{"L"}));

  // A move that changes nothing recognised: loops and gauges rewritten, no report.
  const uint64_t revision = t.recognized().revision;
  t.w().get_mut<pc::GridPos>(t.chest).get().x = 3;
  f = t.frame();
  EXPECT_TRUE(f.log.empty());
  EXPECT_TRUE(f.sent.empty());
  EXPECT_EQ(t.recognized().revision, revision + 1);
  EXPECT_EQ(t.counters.figures->ticks.load(), 2u);
}

TEST(EsTopologyWatch, AChestThatNoLongerEndsALoopTurnsBackToAPlainChest) {
  TopologyApp t;
  t.complete_row();
  t.frame();
  t.w().get_mut<pc::GridPos>(t.chest).get().y = 5;
  auto f = t.frame();
  EXPECT_EQ(t.style(t.chest), (pc::NodeStyle{{139, 94, 60}, "\U0001F4E6"}));
  EXPECT_EQ(
      f.sent,
      (std::vector<std::string>{
          R"x(es.topology: atom RECOGNIZED loop=L interval_ms=500 belts=["b"] hops=["mover(j)"] terminus=loader-end(j); clean)x",
          "es.topology: INCOMPLETE loader=j reason=loader-half-attached next: attach a Belt or Chest to "
          "the loader's open side",
          "es.topology: INCOMPLETE chest=c reason=orphan-chest next: attach this Chest downstream of a "
          "Loader",
      }));
  EXPECT_EQ(t.counters.figures->partials.load(), 2u);
}

TEST(EsTopologyWatch, StylesAreWrittenOnlyWhenTheyDiffer) {
  TopologyApp t;
  auto chest = t.place("c", Kind::Chest, 0, 0);
  t.w().insert(chest, pc::NodeStyle{{139, 94, 60}, "\U0001F4E6"});
  const auto* ticks = t.w().ticks<pc::NodeStyle>(chest);
  const auto before = ticks->changed;
  t.frame();
  EXPECT_EQ(t.w().ticks<pc::NodeStyle>(chest)->changed, before);
  auto other = t.place("b", Kind::Belt, 5, 5);
  t.frame();
  EXPECT_EQ(t.style(other), (pc::NodeStyle{{1, 2, 3}, "?"})) << "only Chests are restyled";
}

TEST(EsTopologyWatch, DiagnosesKeepTheLastLinePerLoop) {
  TopologyApp t;
  t.place("L", Kind::Loop, 0, 0);
  t.place("p", Kind::Pipe, 1, 0);
  t.place("M", Kind::Loop, 10, 0);
  t.place("m", Kind::Belt, 11, 0);
  t.frame();
  const auto& r = t.recognized();
  EXPECT_EQ(r.loops, (std::unordered_set<std::string>{"M"}));
  ASSERT_EQ(r.diagnoses.count("L"), 1u);
  // NoAdjacentBelt sorts before PipeWiredUnsupportedV1: the pipe's line wins.
  EXPECT_EQ(r.diagnoses.at("L"),
            "GATED loop=L reason=pipe-wired-unsupported-v1 gate: v1 belts connect by adjacency, not pipes; workaround: "
            "place the Loop directly adjacent to the belt");
  // A standing NoConsumer belongs to its atom, not to the diagnoses.
  EXPECT_EQ(r.diagnoses.count("M"), 0u);
}

TEST(EsTopologyWatch, WithoutClientLinksTheReportStillReachesTheLog) {
  TopologyApp t;
  t.w().remove_resource<commands::ClientLinks>();
  t.complete_row();
  auto f = t.frame();
  EXPECT_EQ(f.log, (std::vector<std::string>{"[engine] ES " + kCompleteRowLine}));
}

TEST(EsTopologyWatch, CounterAdvancesEveryFrame) {
  TopologyApp t;
  for (int i = 0; i < 5; ++i) t.frame();
  EXPECT_EQ(t.counters.figures->ticks.load(), 5u);
}

TEST(EsTopologyWatch, ReportLinesFollowEachAtomWithItsStandingThenTheBoard) {
  core::es::Atom atom;
  atom.loop_id = "q\"l";
  atom.interval_ms = 7;
  atom.belts = {{"b1", "b\"2"}, {"b3"}};
  atom.hops = {core::es::JaxoHop{"i", "g", "o"}};
  atom.terminus = core::es::BeltEnd{};
  atom.standing = {core::es::NoConsumer{"q\"l"}, core::es::NoConsumer{"x"}};
  core::es::RecognizedTopology topo{{atom}, {core::es::OrphanLoader{"z"}}};
  EXPECT_EQ(
      topology_report_lines(topo),
      (std::vector<std::string>{
          R"x(es.topology: atom RECOGNIZED loop=q"l interval_ms=7 belts=["b1", "b\"2", "b3"] hops=["jaxo(i,g,o)"] terminus=belt-end; standing=2)x",
          "es.topology: INCOMPLETE loop=q\"l reason=no-consumer next: attach a Loader and Chest downstream to "
          "complete the atom",
          "es.topology: INCOMPLETE loop=x reason=no-consumer next: attach a Loader and Chest downstream to "
          "complete the atom",
          "es.topology: INCOMPLETE loader=z reason=orphan-loader next: attach this Loader between a fed belt and "
          "its next hop",
      }));
}

}  // namespace
}  // namespace vumo::engine::es
