// The ES visuals: tile visual records byte for byte, the tile state they
// write (only on change), pulses along a chain and the lines to clients.
#include "vumo/engine/es/es_visuals.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "es_engine_rig.hpp"
#include "vumo/core/es/es_advance.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"

namespace vumo::engine::es {
namespace {

namespace pc = protocol;
using Kind = pc::ProtocolNodeKind;
using Json = nlohmann::json;
using test::EngineRig;
using Pulses = std::vector<std::pair<std::string, std::string>>;

core::Envelope package(std::string item_id, Json payload, std::optional<core::EvalStamp> eval = std::nullopt) {
  core::Envelope e;
  e.item_id = std::move(item_id);
  e.payload = std::move(payload);
  e.eval = eval;
  return e;
}

core::es::Artifact artifact(std::string item_id, Json payload, uint64_t sealed_at_ms = 0) {
  core::es::Artifact a;
  a.item_id = std::move(item_id);
  a.payload = std::move(payload);
  a.sealed_at_ms = sealed_at_ms;
  return a;
}

TEST(EsVisualsRecords, HeldVisualsByteForByte) {
  struct Case {
    const char* name;
    std::string role;
    core::Envelope envelope;
    bool leased;
    std::string want;
  };
  const Case cases[] = {
      {"no stamp: held, role, v in that order", "jaxo-hold", package("L1-tick-1", Json{{"a", 1}}), false,
       R"({"held":{"item_id":"L1-tick-1","leased":false,"payload":{"a":1}},"role":"jaxo-hold","v":1})"},
      {"a stamp comes first", "lab-tray",
       package("x-eval", "ok", core::EvalStamp{core::EvalDisposition::Approve, 0.5f}), false,
       R"({"eval":{"disposition":"Approve","scalar":0.5},"held":{"item_id":"x-eval","leased":false,"payload":"ok"},"role":"lab-tray","v":1})"},
      {"a stamp without scalar", "lab-tray", package("r", nullptr, core::EvalStamp{core::EvalDisposition::Reject, {}}),
       false,
       R"({"eval":{"disposition":"Reject"},"held":{"item_id":"r","leased":false,"payload":null},"role":"lab-tray","v":1})"},
      {"a leased belt entry; payload keys sorted at every depth", "belt-tile",
       package("b", Json::parse(R"({"z":1,"a":{"y":[2,{"d":0,"c":1}],"b":3}})")), true,
       R"({"held":{"item_id":"b","leased":true,"payload":{"a":{"b":3,"y":[2,{"c":1,"d":0}]},"z":1}},"role":"belt-tile","v":1})"},
      {"text that is not UTF-8 is replaced, not fatal", "floor", package("f\xff", std::string("p\xc3")), false,
       "{\"held\":{\"item_id\":\"f\xef\xbf\xbd\",\"leased\":false,\"payload\":\"p\xef\xbf\xbd\"},\"role\":\"floor\","
       "\"v\":1}"},
  };
  for (const auto& c : cases) EXPECT_EQ(held_visual(c.role, c.envelope, c.leased), c.want) << c.name;
}

TEST(EsVisualsRecords, ArtifactObjectsAndTheEmptyChest) {
  core::es::Artifact a = artifact("c-1", "p", 42);
  a.ikey[0] = 0x0a;
  a.ikey[1] = 0xff;
  a.ikey[2] = 0x00;
  a.ikey[3] = 0x01;
  a.ikey[4] = 0xee;  // only four bytes are shown
  EXPECT_EQ(artifact_item_json(a).dump(),
            R"({"ikey_short":"0aff0001","item_id":"c-1","payload":"p","sealed_at_ms":42})");
  EXPECT_EQ(chest_inventory_visual({}), R"({"cap":8,"items":[],"truncated":false,"v":1})");
  EXPECT_EQ(chest_visual({artifact_item_json(a), artifact_item_json(artifact("c-2", 7))}, true),
            R"({"cap":8,"items":[{"ikey_short":"0aff0001","item_id":"c-1","payload":"p","sealed_at_ms":42},)"
            R"({"ikey_short":"00000000","item_id":"c-2","payload":7,"sealed_at_ms":0}],"truncated":true,"v":1})");
}

// The chest record as one JSON object written whole, for comparison.
std::string whole_chest(const std::vector<core::es::Artifact>& inventory, const std::vector<bool>& cut,
                        bool truncated) {
  Json items = Json::array();
  for (size_t i = 0; i < inventory.size(); ++i) {
    Json item = artifact_item_json(inventory[i]);
    if (cut[i]) item["payload"] = "(truncated)";
    items.push_back(std::move(item));
  }
  return Json{{"cap", 8}, {"items", items}, {"truncated", truncated}, {"v", 1}}.dump();
}

TEST(EsVisualsRecords, TheChestIsCutFromTheFirstPayloadUntilItFits) {
  // Text of one item with an empty payload, to size the cases exactly.
  const size_t one_empty = chest_inventory_visual({artifact("a", "")}).size();
  const size_t to_limit = kChestVisualLimit - one_empty;  // payload bytes that make exactly 4,096
  struct Case {
    const char* name;
    std::vector<core::es::Artifact> inventory;
    std::vector<bool> cut;
    bool truncated;
  };
  const Case cases[] = {
      {"4,096 bytes: kept whole", {artifact("a", std::string(to_limit, 'x'))}, {false}, false},
      {"4,097 bytes: the first payload goes", {artifact("a", std::string(to_limit + 1, 'x'))}, {true}, true},
      {"the first payload alone is enough",
       {artifact("a", std::string(2000, 'x')), artifact("b", std::string(3000, 'y'))},
       {true, false},
       true},
      {"first the first, then the second, never the third",
       {artifact("a", std::string(2000, 'x')), artifact("b", std::string(2000, 'y')),
        artifact("c", std::string(2000, 'z'))},
       {true, true, false},
       true},
      {"a payload that already reads (truncated) is passed over",
       {artifact("a", "(truncated)"), artifact("b", std::string(to_limit, 'y'))},
       {false, true},
       true},
  };
  for (const auto& c : cases) {
    const std::string got = chest_inventory_visual(c.inventory);
    EXPECT_EQ(got, whole_chest(c.inventory, c.cut, c.truncated)) << c.name;
    EXPECT_LE(got.size(), kChestVisualLimit) << c.name;
  }
  // An item too large even without its payload keeps the text it reached.
  const std::vector<core::es::Artifact> huge{artifact(std::string(5000, 'i'), "p")};
  EXPECT_EQ(chest_inventory_visual(huge), whole_chest(huge, {true}, true));
}

// ---- the system ------------------------------------------------------------------

class VisualsRig : public EngineRig {
 public:
  VisualsRig() {
    w.insert_resource(commands::ClientLinks{});
    w.get_resource<commands::ClientLinks>()->links.emplace_back(commands::PeerId{7});
  }
  void run() { run_es_visuals(w, visual); }
  // A run as the schedule makes it: its writes carry a tick of their own,
  // and later changes a newer one.
  void scheduled_run() {
    w.increment_change_tick();
    run();
    w.increment_change_tick();
  }
  commands::ClientLink& link() { return w.get_resource<commands::ClientLinks>()->links.at(0); }
  // The pulses sent since the last call.
  Pulses take_pulses() {
    Pulses out;
    for (const auto& m : std::exchange(link().messages, {})) {
      const auto* p = std::get_if<net::ActivityPulse>(&m);
      EXPECT_NE(p, nullptr);
      if (p == nullptr) continue;
      EXPECT_EQ(p->kind, net::PulseKind::Data);
      out.emplace_back(p->from_id, p->to_id);
    }
    return out;
  }
  std::vector<std::string> take_lines() { return std::exchange(link().outbox, {}); }
  template <class T>
  const T* get(ecs::Entity e) {
    return w.get<T>(e);
  }

  VisualState visual;
};

TEST(EsVisualsPulses, APackageIsFollowedAlongItsChainOnce) {
  VisualsRig rig;
  rig.place("L1", Kind::Loop, 0, 0);
  rig.place("b1", Kind::Belt, 1, 0);
  rig.place("b2", Kind::Belt, 2, 0);
  rig.place("j1", Kind::Loader, 3, 0);
  ecs::Entity chest = rig.place("c1", Kind::Chest, 4, 0);
  rig.state().topology_seen->atoms.push_back(
      core::es::Atom{core::es::ChestEnd{"c1"}, "L1", {{"b1"}, {"b2"}}, {core::es::MoverHop{"j1"}}, {}, 1000});
  auto& e = rig.engine();
  struct Step {
    const char* what;
    std::function<void()> act;
    Pulses pulses;
    std::vector<std::string> lines;
  };
  const Step steps[] = {
      {"nothing yet", [] {}, {}, {}},
      {"placed on the first cell", [&] { rig.emit("L1", "b1"); }, {{"L1", "b1"}}, {}},
      {"stays", [] {}, {}, {}},
      {"crosses to the second cell", [&] { (void)core::es::belt_advance(e, "b1", "b2", 8); }, {{"b1", "b2"}}, {}},
      {"taken by the loader", [&] { (void)core::es::loader_take(e, "j1", "b2"); }, {}, {}},
      {"sealed into the chest",
       [&] { (void)core::es::loader_place(e, "j1", "c1", "chest"); },
       {{"j1", "c1"}},
       {"es.visual: chest c1 sealed artifact #1 — slot filled"}},
      {"the next one and a second seal at once",
       [&] {
         rig.emit("L1", "b1");
         rig.seal("c1");
       },
       {{"L1", "b1"}, {"j1", "c1"}},
       {"es.visual: chest c1 sealed artifact #2 — slot filled"}},
      {"an artifact taken out: nothing", [&] { rig.unload("c1"); }, {}, {}},
      {"sealed again up to the same count: announced (the visuals follow the last frame)",
       [&] { rig.seal("c1"); },
       {{"j1", "c1"}},
       {"es.visual: chest c1 sealed artifact #2 — slot filled"}},
      {"one out and one in within a frame: the same count, a new record",
       [&] {
         rig.unload("c1");
         rig.seal("c1", "other");
       },
       {},
       {}},
  };
  for (const auto& s : steps) {
    s.act();
    rig.run();
    EXPECT_EQ(rig.take_pulses(), s.pulses) << s.what;
    EXPECT_EQ(rig.take_lines(), s.lines) << s.what;
    // The chest's record follows its inventory, also when only its content changed.
    EXPECT_EQ(rig.get<pc::DocText>(chest)->value, chest_inventory_visual(core::es::chest_inventory(e, "c1"))) << s.what;
  }
}

TEST(EsVisualsAgents, TheSlotShowsAsAPulseACountAndTheContextEntry) {
  VisualsRig rig;
  ecs::Entity a1 = rig.place("a1", Kind::Agent);
  ecs::Entity bare = rig.place("a2", Kind::Agent, 5, 5);
  rig.w.insert(a1, pc::InjectedContext{{{"notes", "keep"}}});
  const pc::InjectedContext untouched{{{"notes", "keep"}}};
  auto& e = rig.engine();
  rig.run();
  EXPECT_EQ(rig.get<pc::RecordCount>(a1), nullptr);
  EXPECT_EQ(*rig.get<pc::InjectedContext>(a1), untouched);

  rig.hand("j0");
  rig.hand("j9");
  ASSERT_TRUE(core::es::agent_pull(e, "a1", "j0").value());
  ASSERT_TRUE(core::es::agent_pull(e, "a2", "j9").value());
  rig.run();
  EXPECT_EQ(rig.take_pulses(), (Pulses{{"a1", "a1"}, {"a2", "a2"}}));
  EXPECT_EQ(rig.get<pc::RecordCount>(a1)->value, 1u);
  const std::string slot = held_visual("agent-slot", *core::es::agent_slot(e, "a1"), false);
  EXPECT_EQ(*rig.get<pc::InjectedContext>(a1), (pc::InjectedContext{{{"notes", "keep"}, {"es:package", slot}}}));
  EXPECT_EQ(rig.get<pc::InjectedContext>(bare), nullptr);  // never created

  ASSERT_TRUE(core::es::agent_inject(e, "a1", "corr-1").value());
  rig.run();
  EXPECT_TRUE(rig.take_pulses().empty());  // still a filled slot
  EXPECT_EQ(rig.get<pc::RecordCount>(a1)->value, 2u);

  ASSERT_TRUE(core::es::agent_consume(e, "a1", "corr-1", "answer", false).value());
  rig.run();
  EXPECT_EQ(rig.get<pc::RecordCount>(a1)->value, 4u);  // the output waits
  EXPECT_EQ(*rig.get<pc::InjectedContext>(a1), untouched);
  ASSERT_TRUE(core::es::agent_unload(e, "a1", "out", false).value());
  rig.run();
  EXPECT_EQ(rig.get<pc::RecordCount>(a1)->value, 0u);
}

TEST(EsVisualsTiles, EachKindShowsWhatItHolds) {
  VisualsRig rig;
  ecs::Entity lab = rig.place("x1", Kind::Lab);
  ecs::Entity styled = rig.place("j1", Kind::Loader, 1, 0);
  ecs::Entity plain = rig.place("j2", Kind::Loader, 2, 0);
  ecs::Entity loop = rig.place("L1", Kind::Loop, 3, 0);
  ecs::Entity belt = rig.place("b1", Kind::Belt, 4, 0);
  ecs::Entity chest = rig.place("c1", Kind::Chest, 5, 0);
  rig.w.insert(styled, pc::NodeStyle{{1, 2, 3}, "x"});
  auto& e = rig.engine();
  const std::string empty(kEmptyVisual);

  rig.run();
  EXPECT_EQ(*rig.get<pc::NodeStyle>(styled), (pc::NodeStyle{{224, 78, 57}, "⥉"}));
  EXPECT_EQ(rig.get<pc::NodeStyle>(plain), nullptr);
  for (ecs::Entity t : {lab, styled, plain, belt}) {
    EXPECT_EQ(rig.get<pc::DocText>(t)->value, empty);
    EXPECT_EQ(rig.get<pc::RecordCount>(t), nullptr);  // 0 is not inserted
  }
  EXPECT_EQ(rig.get<pc::DocText>(chest)->value, R"({"cap":8,"items":[],"truncated":false,"v":1})");
  EXPECT_EQ(rig.get<pc::DocText>(loop), nullptr);

  // A lab with a package under glass, then a verdict, then a second package.
  rig.hand("feed");
  ASSERT_TRUE(core::es::lab_pull(e, "x1", "feed").value());
  rig.run();
  EXPECT_EQ(rig.get<pc::RecordCount>(lab)->value, 1u);
  EXPECT_EQ(rig.get<pc::DocText>(lab)->value, held_visual("lab-slot", *core::es::lab_slot(e, "x1"), false));
  core::es::LabVerdictInput approve;
  approve.judge = "judge";
  ASSERT_TRUE(core::es::record_lab_verdict(e, "x1", approve).value());
  rig.hand("feed");
  ASSERT_TRUE(core::es::lab_pull(e, "x1", "feed").value());
  rig.run();
  EXPECT_EQ(rig.get<pc::RecordCount>(lab)->value, 5u);
  EXPECT_EQ(rig.get<pc::DocText>(lab)->value, held_visual("lab-tray", *core::es::lab_tray(e, "x1"), false));
  EXPECT_EQ(rig.get<pc::DocText>(lab)->value.rfind(R"({"eval":{"disposition":"Approve"},)", 0), 0u);

  // A loader's hand, a belt's package, a chest's artifact, a pending fire.
  rig.hand("j1");
  rig.emit("L9", "b1");
  rig.seal("c1");
  ASSERT_EQ(core::es::fire_loop(e, "L1", "b7", 1000, 0, "t").value(), core::es::FireOutcome::Full);
  rig.run();
  EXPECT_EQ(*rig.get<pc::NodeStyle>(styled), (pc::NodeStyle{{255, 106, 60}, "⥉"}));
  EXPECT_EQ(rig.get<pc::RecordCount>(styled)->value, 1u);
  EXPECT_EQ(rig.get<pc::DocText>(styled)->value, held_visual("jaxo-hold", *core::es::loader_holding(e, "j1"), false));
  EXPECT_EQ(rig.get<pc::RecordCount>(belt)->value, 1u);
  EXPECT_EQ(rig.get<pc::DocText>(belt)->value,
            held_visual("belt-tile", core::es::belt_contents(e, "b1").at(0).envelope, false));
  EXPECT_EQ(rig.get<pc::RecordCount>(chest)->value, 1u);
  EXPECT_EQ(rig.get<pc::DocText>(chest)->value, chest_inventory_visual(core::es::chest_inventory(e, "c1")));
  EXPECT_EQ(rig.get<pc::RecordCount>(loop)->value, 1u);
  rig.emit("L1", "b7");  // the loop emits: no longer pending
  rig.run();
  EXPECT_EQ(rig.get<pc::RecordCount>(loop)->value, 0u);

  // A package dropped to the floor shows on the floor-item tile of its id.
  ASSERT_EQ(core::es::delete_belt(e, "b1", {core::es::GridCell{4, 0}}).value(), 1u);
  ecs::Entity litter = rig.place("L9-tick-1", Kind::FloorItem, 4, 0);
  ecs::Entity stale = rig.place("gone", Kind::FloorItem, 6, 0);
  rig.run();
  EXPECT_EQ(rig.get<pc::DocText>(litter)->value, held_visual("floor", core::es::floor_items(e).at(0).envelope, false));
  EXPECT_EQ(rig.get<pc::DocText>(stale)->value, empty);
  EXPECT_EQ(rig.get<pc::DocText>(belt)->value, empty);
  EXPECT_EQ(rig.get<pc::RecordCount>(belt)->value, 0u);
}

TEST(EsVisualsTiles, ComponentsAreWrittenOnlyWhenTheirValueChanges) {
  VisualsRig rig;
  ecs::Entity agent = rig.place("a1", Kind::Agent);
  ecs::Entity loader = rig.place("j1", Kind::Loader, 1, 0);
  ecs::Entity b1 = rig.place("b1", Kind::Belt, 2, 0);
  ecs::Entity b2 = rig.place("b2", Kind::Belt, 3, 0);
  ecs::Entity chest = rig.place("c1", Kind::Chest, 4, 0);
  rig.w.insert(agent, pc::InjectedContext{});
  rig.w.insert(loader, pc::NodeStyle{{224, 78, 57}, "⥉"});
  rig.hand("j0");
  ASSERT_TRUE(core::es::agent_pull(rig.engine(), "a1", "j0").value());
  rig.emit("L1", "b1");
  rig.seal("c1");
  rig.run();

  auto changed = [&](auto tag, ecs::Entity e) {
    using T = decltype(tag);
    const auto* t = rig.w.ticks<T>(e);
    return t ? t->changed : ~uint64_t{0};
  };
  struct Seen {
    ecs::Entity e;
    uint64_t count, doc, style, ctx;
  };
  auto snapshot = [&] {
    std::vector<Seen> out;
    for (ecs::Entity e : {agent, loader, b1, b2, chest}) {
      out.push_back({e, changed(pc::RecordCount{}, e), changed(pc::DocText{}, e), changed(pc::NodeStyle{}, e),
                     changed(pc::InjectedContext{}, e)});
    }
    return out;
  };
  const auto first = snapshot();
  rig.w.increment_change_tick();
  rig.run();
  const auto second = snapshot();
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(first[i].count, second[i].count) << i;
    EXPECT_EQ(first[i].doc, second[i].doc) << i;
    EXPECT_EQ(first[i].style, second[i].style) << i;
    EXPECT_EQ(first[i].ctx, second[i].ctx) << i;
  }
  EXPECT_EQ(rig.take_pulses(), (Pulses{{"a1", "a1"}}));  // the first run's, none from the second

  // One belt gains a package: only its own components move.
  rig.w.increment_change_tick();
  rig.emit("L2", "b2");
  rig.run();
  const auto third = snapshot();
  for (size_t i = 0; i < third.size(); ++i) {
    const bool moved = third[i].e == b2;
    EXPECT_EQ(third[i].count != second[i].count, moved) << i;
    EXPECT_EQ(third[i].doc != second[i].doc, moved) << i;
    EXPECT_EQ(third[i].style, second[i].style) << i;
    EXPECT_EQ(third[i].ctx, second[i].ctx) << i;
  }
}

TEST(EsVisualsSending, WithoutClientLinksNothingGoesAndVerdictsWait) {
  VisualsRig rig;
  rig.w.remove_resource<commands::ClientLinks>();
  rig.place("c1", Kind::Chest);
  rig.place("b1", Kind::Belt, 1, 0);
  rig.state().topology_seen->atoms.push_back(core::es::Atom{core::es::BeltEnd{}, "L1", {{"b1"}}, {}, {}, 1000});
  rig.w.insert_resource(VerdictLines{{"verdict one", "verdict two"}});
  rig.seal("c1");
  rig.emit("L1", "b1");
  rig.run();
  EXPECT_EQ(rig.w.get_resource<VerdictLines>()->lines, (std::vector<std::string>{"verdict one", "verdict two"}));
  for (const auto& line : rig.log) EXPECT_EQ(line.find("es.visual"), std::string::npos) << line;

  // The first run with links sends the waiting verdicts; the seal and the
  // package were shown already and are not sent late.
  rig.w.insert_resource(commands::ClientLinks{});
  auto& links = rig.w.get_resource<commands::ClientLinks>()->links;
  links.emplace_back(commands::PeerId{1});
  links.emplace_back(commands::PeerId{2});
  rig.w.get_resource<VerdictLines>()->lines.push_back("verdict three");
  rig.seal("c1");
  rig.run();
  const std::vector<std::string> want{"es.visual: chest c1 sealed artifact #2 — slot filled", "verdict one",
                                      "verdict two", "verdict three"};
  for (const auto& l : links) {
    EXPECT_EQ(l.outbox, want);
    EXPECT_TRUE(l.messages.empty());  // the belt's package was shown already; a chest pulse needs a mover hop
  }
  EXPECT_TRUE(rig.w.get_resource<VerdictLines>()->lines.empty());
  EXPECT_EQ(rig.log.back(), "[engine] es.visual: chest c1 sealed artifact #2 — slot filled");
}

TEST(EsVisualsSending, WithoutClientLinksOnlyTheNewestVerdictsWait) {
  VisualsRig rig;
  rig.w.remove_resource<commands::ClientLinks>();
  auto& lines = rig.w.insert_resource(VerdictLines{}).lines;
  for (size_t i = 0; i < kVerdictLinesKept + 3; ++i) lines.push_back("verdict " + std::to_string(i));
  rig.run();
  rig.run();
  ASSERT_EQ(lines.size(), kVerdictLinesKept);
  EXPECT_EQ(lines.front(), "verdict 3");
  EXPECT_EQ(lines.back(), "verdict " + std::to_string(kVerdictLinesKept + 2));
}

// Two tiles under one id (a board edited by hand) show the same record,
// run after run.
TEST(EsVisualsTiles, TwoChestsUnderOneIdShowTheSameRecord) {
  VisualsRig rig;
  ecs::Entity one = rig.place("c1", Kind::Chest);
  ecs::Entity two = rig.place("c1", Kind::Chest, 3, 0);
  const std::string empty = chest_inventory_visual({});
  for (int i = 0; i < 2; ++i) {
    rig.run();
    EXPECT_EQ(rig.get<pc::DocText>(one)->value, empty) << i;
    EXPECT_EQ(rig.get<pc::DocText>(two)->value, empty) << i;
  }
}

// A run reads the tiles only when the engine, the topology or a tile
// changed, or a verdict line waits; the run after its own writes looks once
// more and finds them as it left them.
TEST(EsVisualsSystem, AQuietFrameReadsNothingAndAChangeStillShows) {
  VisualsRig rig;
  rig.place("L1", Kind::Loop, 0, 0);
  ecs::Entity belt = rig.place("b1", Kind::Belt, 1, 0);
  ecs::Entity chest = rig.place("c1", Kind::Chest, 4, 0);
  rig.state().topology_seen->atoms.push_back(core::es::Atom{core::es::ChestEnd{"c1"}, "L1", {{"b1"}}, {}, {}, 1000});
  auto& e = rig.engine();
  struct Step {
    const char* what;
    std::function<void()> act;
    bool looked;
    Pulses pulses;
    std::vector<std::string> lines;
  };
  const std::vector<Step> steps = {
      {"the first run", [] {}, true, {}, {}},
      {"after its own writes", [] {}, true, {}, {}},
      {"quiet", [] {}, false, {}, {}},
      {"a package on the belt", [&] { rig.emit("L1", "b1"); }, true, {{"L1", "b1"}}, {}},
      {"after its own writes again", [] {}, true, {}, {}},
      {"quiet again", [] {}, false, {}, {}},
      {"the clock moved", [&] { (void)core::es::es_engine_advance(e, 16); }, false, {}, {}},
      {"a verdict waits", [&] { rig.w.init_resource<VerdictLines>().lines.push_back("judged"); }, true, {}, {"judged"}},
      {"a tile moved", [&] { rig.w.get_mut<pc::GridPos>(belt)->x = 2; }, true, {}, {}},
      {"a record rewritten elsewhere", [&] { rig.w.get_mut<pc::DocText>(chest)->value = "x"; }, true, {}, {}},
      {"a fire that waits", [&] { (void)core::es::fire_loop(e, "L1", "b7", 1000, 0, "t"); }, true, {}, {}},
      {"the topology changed", [&] { ++rig.state().topology_changes; }, true, {}, {}},
      {"quiet at last", [] {}, false, {}, {}},
  };
  for (const auto& step : steps) {
    step.act();
    const uint64_t before = rig.visual.runs;
    rig.scheduled_run();
    EXPECT_EQ(rig.visual.runs - before, step.looked ? 1u : 0u) << step.what;
    EXPECT_EQ(rig.take_pulses(), step.pulses) << step.what;
    EXPECT_EQ(rig.take_lines(), step.lines) << step.what;
    // What a run looking at everything would show.
    const auto on_belt = core::es::belt_contents(e, "b1");
    EXPECT_EQ(rig.get<pc::DocText>(belt)->value,
              on_belt.empty() ? std::string(kEmptyVisual) : held_visual("belt-tile", on_belt[0].envelope, false))
        << step.what;
    EXPECT_EQ(rig.get<pc::DocText>(chest)->value, chest_inventory_visual({})) << step.what;
  }
}

TEST(EsVisualsSystem, NothingBeforeTheDriveHoldsATopology) {
  VisualsRig rig;
  rig.state().topology_seen.reset();
  ecs::Entity belt = rig.place("b1", Kind::Belt);
  rig.w.insert_resource(VerdictLines{{"waiting"}});
  rig.emit("L1", "b1");
  rig.run();
  EXPECT_EQ(rig.get<pc::DocText>(belt), nullptr);
  EXPECT_EQ(rig.get<pc::RecordCount>(belt), nullptr);
  EXPECT_TRUE(rig.link().outbox.empty());
  EXPECT_EQ(rig.w.get_resource<VerdictLines>()->lines.size(), 1u);
}

}  // namespace
}  // namespace vumo::engine::es
