// The catalogue, wiring, presence and swarm checks on hand-made boards: a
// link entity stands in for the engine link (commands sent on it go
// nowhere) and the board's components are written as replication would.
#include <gtest/gtest.h>

#include <any>
#include <string>

#include "vumo/gui/canvas/state.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/gui/selfcheck/catalog_modes.hpp"
#include "vumo/gui/selfcheck/modes.hpp"
#include "vumo/gui/selfcheck/presence_modes.hpp"
#include "vumo/gui/selfcheck/switch_modes.hpp"
#include "vumo/gui/selfcheck/wiring_modes.hpp"
#include "vumo/core/swarm_file_json.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::gui::selfcheck {
namespace {

namespace pc = protocol;

struct Fixture {
  ecs::App app;
  ecs::Entity link;
  std::optional<int> last_exit;
  Fixture() {
    link = app.world().spawn(net::LinkClientConn{}, replication::MessageInbox{});
    app.add_system(ecs::PostUpdate, "record_exit", [this](ecs::World& world) {
      for (const auto& e : world.init_resource<ecs::Events<ecs::AppExit>>().this_frame()) {
        if (!last_exit || e.code != 0) last_exit = e.code;
      }
    });
  }
  ecs::World& w() { return app.world(); }
  ecs::Entity named(const std::string& name) { return w().spawn(pc::NodeName{name}, replication::Replicated{link, 1}); }
  void wire(const std::string& a, const std::string& b, pc::WireKind kind) { w().spawn(pc::WireLink{a, b}, kind); }
  void deliver(net::PromptDelivery d) {
    w().get_mut<replication::MessageInbox>(link)->messages[typeid(net::PromptDelivery)].push_back(std::any(d));
  }
  // One frame: what it printed, and the exit it asked for.
  std::string frame(std::optional<int>* exit = nullptr) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    app.update();
    (void)::testing::internal::GetCapturedStderr();
    if (exit != nullptr && last_exit) *exit = last_exit;
    return ::testing::internal::GetCapturedStdout();
  }
};

TEST(GuiHeadlessSwarm, AddressSettingsFallBackAndSaySo) {
  const struct {
    std::optional<std::string> text;
    std::string want;
    bool warned;
  } cases[] = {
      {std::nullopt, "127.0.0.1:15030", false},      {"127.0.0.1:16000", "127.0.0.1:16000", false},
      {"[::1]:16001", "[::1]:16001", false},         {"127.0.0.1", "127.0.0.1:15030", true},
      {" 127.0.0.1:16000", "127.0.0.1:15030", true}, {"127.0.0.1:16000 ", "127.0.0.1:15030", true},
      {"localhost:16000", "127.0.0.1:15030", true},  {"", "127.0.0.1:15030", true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> said;
    const auto got = address_setting("VUMO_NEWLOCAL_UDP", c.text, "127.0.0.1:15030",
                                     [&](const std::string& l) { said.push_back(l); });
    EXPECT_EQ(got, c.want) << c.text.value_or("(unset)");
    if (c.warned) {
      EXPECT_EQ(said, std::vector<std::string>{"[SWARM] VUMO_NEWLOCAL_UDP unreadable, using 127.0.0.1:15030"});
    } else {
      EXPECT_TRUE(said.empty());
    }
  }
}

TEST(GuiHeadlessSwarm, NewLocalRequestKeepsAnEmptyDataDirAndLeavesABadHttpOut) {
  const Warn quiet = [](const std::string&) {};
  auto plain = new_local_request({}, quiet);
  EXPECT_EQ(plain, (common::LocalTarget{"test-local", std::nullopt, "127.0.0.1:15030", std::nullopt, false}));
  auto given = new_local_request({"mine", "", "127.0.0.1:16000", "127.0.0.1:1:2"}, quiet);
  EXPECT_EQ(given, (common::LocalTarget{"mine", std::string(), "127.0.0.1:16000", std::nullopt, false}));
}

TEST(GuiHeadlessSwarm, SwitchPassesOnlyWhenANodeOfANoLongerShows) {
  for (const bool a_stays : {false, true}) {
    Fixture f;
    install_switch(f.app);
    std::string out = f.frame();
    EXPECT_NE(out.find("[SWITCH] connecting to A (127.0.0.1:15040)"), std::string::npos) << out;
    auto* request = f.w().get_resource<common::ConnectRequest>();
    ASSERT_TRUE(request && request->target);
    EXPECT_EQ(std::get<common::LocalTarget>(*request->target),
              (common::LocalTarget{"switch-a", std::nullopt, "127.0.0.1:15040", "127.0.0.1:15041", true}));
    const ecs::Entity alpha = f.named("Alpha");
    out = f.frame();
    EXPECT_NE(out.find("[SWITCH] saw A's node 'Alpha'; switching to B (127.0.0.1:15042)"), std::string::npos);
    EXPECT_EQ(common::target_name(*request->target), "switch-b");
    if (!a_stays) f.w().despawn(alpha);
    const ecs::Entity beta = f.named("Beta");
    std::optional<int> exit;
    // A flickering B: only frames that show it count toward the 32.
    for (int i = 0; i < 31; ++i) out = f.frame(&exit);
    f.w().remove<pc::NodeName>(beta);
    for (int i = 0; i < 5; ++i) out = f.frame(&exit);
    EXPECT_FALSE(exit);
    f.w().insert(beta, pc::NodeName{"Beta"});
    out = f.frame(&exit);
    ASSERT_TRUE(exit);
    if (a_stays) {
      EXPECT_EQ(*exit, 1);
      EXPECT_NE(out.find("[SWITCH] FAIL: post-switch names=[\"Alpha\", \"Beta\"] (want only 'Beta')"),
                std::string::npos)
          << out;
    } else {
      EXPECT_EQ(*exit, 0);
      EXPECT_NE(out.find("[SWITCH] OK: after switch World shows ONLY 'Beta' (names=[\"Beta\"])"), std::string::npos);
    }
  }
}

TEST(GuiHeadlessCatalog, MintedIdsAndBuiltinCounts) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  EXPECT_EQ(catalog_node_id(epoch + nanoseconds(255)), "000000ff");
  EXPECT_EQ(catalog_node_id(epoch - seconds(5)), "00000000");
  EXPECT_EQ(catalog_node_id(epoch + seconds(1)), fmt::format("{:08x}", (1u << 13) * 0x9E3779B1u));
  EXPECT_EQ(builtin_template_count({"builtin-", "builtin", "builtinx-agent", "builtin-agent", "my-builtin-x"}), 2u);
}

TEST(GuiHeadlessCatalog, TooFewBuiltinsAndAWrongColourFail) {
  auto catalog = [](size_t builtins) {
    net::CatalogMessage m;
    for (size_t i = 0; i < builtins; ++i)
      m.templates.push_back(
          {i == 0 ? "builtin-agent" : fmt::format("builtin-t{}", i), "", {}, {2, 2}, "", {1, 2, 3}, {}, ""});
    m.blueprints.push_back({"bp-a", "", "", 4, 2, 2, 0});
    m.blueprints.push_back({"bp-b", "", "", 1, 1, 1, 0});
    return m;
  };
  {
    Fixture f;
    install_catalog(f.app);
    f.w().insert_resource(canvas::Catalog{catalog(7)});
    std::optional<int> exit;
    const std::string out = f.frame(&exit);
    EXPECT_NE(out.find("[NET] catalog: 7 templates (7 builtin), blueprints=[bp-a,bp-b]"), std::string::npos) << out;
    EXPECT_NE(out.find("[NET] CATALOG-ROUNDTRIP FAIL: only 7 builtin templates (need 8)"), std::string::npos);
    EXPECT_EQ(exit, 1);
  }
  Fixture f;
  install_catalog(f.app);
  f.w().insert_resource(canvas::Catalog{catalog(8)});
  std::string out = f.frame();
  const size_t at = out.find("[NET] sent PlaceFromTemplate builtin-agent -> ");
  ASSERT_NE(at, std::string::npos) << out;
  const std::string id = out.substr(at + 46, 8);
  f.w().spawn(pc::NodeId{id}, pc::GridPos{30, 30}, pc::GridSize{2, 2}, pc::NodeStyle{{1, 2, 4}, ""});
  std::optional<int> exit;
  out = f.frame(&exit);
  EXPECT_NE(out.find("[NET] CATALOG-ROUNDTRIP FAIL: placed node color/size mismatch (got [1, 2, 4]/(2, 2), want "
                     "[1, 2, 3]/(2, 2))"),
            std::string::npos)
      << out;
  EXPECT_EQ(exit, 1);
}

TEST(GuiHeadlessCatalog, StampCountsOnlyNodesNewSinceTheBaseline) {
  const auto file = stamp_swarm_file();
  EXPECT_EQ(kStampDocText.size(), 54u);
  EXPECT_NE(core::write_swarm_file_json(file).find("\"doc_text\":null"), std::string::npos);
  Fixture f;
  install_stamp(f.app);
  EXPECT_EQ(f.frame(), "");  // nothing replicated yet: nothing sent
  // An old node that already carries the text, and an old wire.
  f.w().spawn(pc::NodeId{"old"}, pc::DocText{std::string(kStampDocText)});
  f.w().spawn(pc::NodeId{"old2"});
  f.w().spawn(pc::WireLink{"old", "old2"});
  EXPECT_NE(f.frame().find("baseline 2 node(s)"), std::string::npos);
  f.w().spawn(pc::NodeId{"n1"});
  f.w().spawn(pc::NodeId{"n2"}, pc::DocText{std::string(kStampDocText) + "\n"});
  f.w().spawn(pc::WireLink{"n1", "n2"});
  std::optional<int> exit;
  EXPECT_EQ(f.frame(&exit), "");
  f.w().spawn(pc::NodeId{"n3"}, pc::DocText{std::string(kStampDocText)});
  const std::string out = f.frame(&exit);
  EXPECT_NE(out.find("[NET] STAMP-ROUNDTRIP OK (nodes=3 wire=1 doc_text replicated over the wire)"), std::string::npos);
  EXPECT_EQ(exit, 0);
}

TEST(GuiHeadlessWiring, CountsLogLinesAndDeliveryForms) {
  const struct {
    std::optional<std::string> text;
    std::optional<uint64_t> want;
  } counts[] = {{"12", 12},
                {"+12", 12},
                {"12 ", std::nullopt},
                {"0x0c", std::nullopt},
                {"-1", std::nullopt},
                {"+", std::nullopt},
                {"", std::nullopt},
                {"18446744073709551616", std::nullopt},
                {"18446744073709551615", UINT64_MAX},
                {std::nullopt, std::nullopt}};
  for (const auto& c : counts) EXPECT_EQ(parse_kg3_count(c.text), c.want) << c.text.value_or("(unset)");
  EXPECT_EQ(optional_count(12), "Some(12)");
  EXPECT_EQ(optional_count(std::nullopt), "None");

  auto logged = [](std::string line) {
    std::deque<common::ClientLogEntry> lines;
    lines.push_back({{}, "unrelated"});
    lines.push_back({{}, std::move(line)});
    return tray_rejection_logged(lines);
  };
  EXPECT_TRUE(logged("engine: not awaiting placement — REJECT of PlaceMaterialized ds-tray"));
  EXPECT_FALSE(logged("engine: not awaiting placement — reject of PlaceMaterialized ds-tray"));
  EXPECT_FALSE(logged("REJECT PlaceMaterialized ds-tray"));

  const net::PromptDelivery d{"agent-b", "x", "say \"hi\"", "p1", "c1"};
  EXPECT_EQ(debug_delivery(d), R"(PromptDelivery { to_agent_id: "agent-b", from: "x", content: "say \"hi\"", )"
                               R"(prompt_id: "p1", corr: "c1" })");
  EXPECT_TRUE(
      comms_probe_delivered({"agent-b", "a", R"(<AgentPrompt from="Alpha">comms-probe</AgentPrompt>)", "", ""}));
  EXPECT_FALSE(
      comms_probe_delivered({"agent-b", "a", R"(<AgentPrompt from="Bravo">comms-probe</AgentPrompt>)", "", ""}));
  EXPECT_FALSE(
      comms_probe_delivered({"agent-a", "a", R"(<AgentPrompt from="Alpha">comms-probe</AgentPrompt>)", "", ""}));
}

TEST(GuiHeadlessWiring, ALeakProbeDeliveredDuringTheWatchFailsTheRun) {
  Fixture f;
  install_wirekind(f.app);
  for (const char* id : {"agent-a", "agent-b"}) f.w().spawn(pc::NodeId{id}, pc::AgentStatus::Idle);
  for (const char* id : {"ctx-c", "ctx-d"}) f.w().spawn(pc::NodeId{id}, pc::DocText{""});
  f.wire("ctx-d", "agent-b", pc::WireKind::DataAccess);
  EXPECT_NE(f.frame().find("WIREKIND LEGACY-DERIVE OK"), std::string::npos);
  // A wire of the wrong kind is not counted.
  f.wire("agent-a", "agent-b", pc::WireKind::Relation);
  EXPECT_EQ(f.frame(), "");
  f.wire("agent-b", "agent-a", pc::WireKind::Comms);
  EXPECT_NE(f.frame().find("[NET] sent Prompt Alpha -> agent-b (via Comms wire)"), std::string::npos);
  f.deliver({"agent-b", "Alpha", R"(<AgentPrompt from="Alpha">comms-probe</AgentPrompt>)", "p1", ""});
  EXPECT_NE(f.frame().find("COMMS-ROUTE OK"), std::string::npos);
  EXPECT_EQ(f.frame(), "");  // the wires between the agents are still there
  std::vector<ecs::Entity> ab;
  for (auto [e, w] : f.w().view<const pc::WireLink>())
    if (w.from_id != "ctx-d") ab.push_back(e);
  for (auto e : ab) f.w().despawn(e);
  EXPECT_NE(f.frame().find("[NET] unwire OK; sent WireNodes agent-a -> ctx-c"), std::string::npos);
  f.wire("agent-a", "ctx-c", pc::WireKind::DataAccess);
  f.frame();
  f.wire("ctx-c", "agent-b", pc::WireKind::DataAccess);
  EXPECT_NE(f.frame().find("must be REJECTED"), std::string::npos);
  std::optional<int> exit;
  EXPECT_EQ(f.frame(&exit), "");
  f.deliver({"agent-b", "Alpha", R"(<AgentPrompt from="Alpha">leak-probe</AgentPrompt>)", "p2", ""});
  const std::string out = f.frame(&exit);
  EXPECT_NE(out.find("[NET] WIREKIND FAIL: DataAccess wires leaked into comms: PromptDelivery { to_agent_id: "
                     "\"agent-b\""),
            std::string::npos)
      << out;
  EXPECT_EQ(exit, 1);
}

TEST(GuiHeadlessPresence, NurseRedialsAfterTheGraceAndWaitsOnAPendingRequest) {
  PredictedNurse n;
  EXPECT_FALSE(nurse_step(n, false, false));  // never connected: nothing
  EXPECT_EQ(n.lost_frames, 0u);
  EXPECT_FALSE(nurse_step(n, true, false));
  EXPECT_EQ(n.sessions, 1u);
  std::vector<uint32_t> due;
  for (uint32_t f = 1; f <= 900; ++f) {
    if (nurse_step(n, false, f == 128)) due.push_back(f);
  }
  EXPECT_EQ(due, (std::vector<uint32_t>{512, 896}));
  EXPECT_FALSE(nurse_step(n, true, false));
  EXPECT_EQ(n.sessions, 2u);
  EXPECT_EQ(n.lost_frames, 0u);
}

// The peer's cursor replicates before the engine has bound its link, so it
// arrives without a label; it counts as arrived once it has one, and the OK
// line names that label, not a cursor seen later.
TEST(GuiHeadlessPresence, ThePeerArrivesUnderItsFirstLabelAndTheOkLineNamesIt) {
  Fixture f;
  install_presence(f.app);
  f.w().insert_resource(connection::LocalClientId{7});
  const auto cursor = [&](uint64_t id, std::string label, float x, std::optional<std::string> drag) {
    return f.w().spawn(pc::CursorPos{x, 1.0f}, pc::CursorMeta{id, std::move(label), {}},
                       pc::CursorDrag{std::move(drag)}, replication::Replicated{f.link, 1});
  };
  cursor(7, "me", 0.0f, std::nullopt);  // this client's own, as the engine sends it back
  const ecs::Entity peer = cursor(9, "", 0.1f, std::nullopt);
  std::string out = f.frame();
  EXPECT_EQ(out.find("peer cursor arrived"), std::string::npos) << out;
  f.w().insert(peer, pc::CursorMeta{9, "bob", {}});
  out = f.frame();
  EXPECT_NE(out.find("[NET] presence: peer cursor arrived (bob, client_id 9)\n"), std::string::npos) << out;
  cursor(11, "carol", 3.0f, std::nullopt);
  f.w().insert(peer, pc::CursorPos{0.2f, 1.0f});
  f.w().insert(peer, pc::CursorDrag{std::string("node-a")});
  out = f.frame();
  EXPECT_EQ(out.find("arrived (carol"), std::string::npos) << out;
  EXPECT_NE(out.find("[NET] PRESENCE OK (saw bob move + drag)\n"), std::string::npos) << out;
}

TEST(GuiHeadlessPresence, FootprintsCountTheAvatarsCircle) {
  const std::vector<net::ObstacleRect> wall = {{5, 4, 2, 4}};
  EXPECT_TRUE(inside_footprint(wall, 4.8f, 6.0f));   // centre outside, circle over the wall
  EXPECT_FALSE(inside_footprint(wall, 4.7f, 6.0f));  // touching at the radius is free
  EXPECT_FALSE(inside_footprint(wall, 2.0f, 6.0f));
  EXPECT_EQ(three(1.0f), "1.000");
  EXPECT_EQ(three(-0.0004f), "-0.000");
}

}  // namespace
}  // namespace vumo::gui::selfcheck
