// The self-checks that host agents: their probe texts and settings, and
// their drivers on a hand-made board with a hand-made session (a terminal
// screen fed directly, as the agent's output would feed it).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "hand_board.hpp"
#include "scoped_env.hpp"
#include "vumo/core/prompt_envelope.hpp"
#include "vumo/gui/canvas/state.hpp"
#include "vumo/gui/hosting/sessions.hpp"
#include "vumo/gui/selfcheck/agent_probes.hpp"
#include "vumo/gui/selfcheck/frame.hpp"
#include "vumo/gui/selfcheck/modes.hpp"
#include "vumo/gui/terminals/term_parser.hpp"

namespace vumo::gui::selfcheck {
namespace {

namespace fs = std::filesystem;
namespace pc = protocol;
using vumo::testing::ScopedEnv;
using vumo::testing::TempDir;

// ---- probe texts ----

TEST(GuiAgentModes, SizedPayloadIsNumberedTokensSixToALine) {
  struct Case {
    uint64_t size;
    std::string want;
  };
  for (const Case& c :
       {Case{0, ""}, Case{9, "00000000-"}, Case{60, "00000000-00000001-00000002-00000003-00000004-00000005-\n00000"}}) {
    auto got = build_sized_payload(c.size);
    ASSERT_TRUE(got) << c.size;
    EXPECT_EQ(*got, c.want) << c.size;
  }
  auto body = build_sized_payload(4000);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), 4000u);
  EXPECT_EQ(std::count(body->begin(), body->end(), '\n'), 72);  // 72 full lines of 55 bytes, then 40 bytes
  EXPECT_EQ(body->substr(55 * 71, 9), "00000426-");
  EXPECT_EQ(body->substr(3960), "00000432-00000433-00000434-00000435-0000");
}

TEST(GuiAgentModes, SizedPayloadRefusesSizesAbove16MiB) {
  auto most = build_sized_payload(kMaxSizedPayload);
  ASSERT_TRUE(most);
  EXPECT_EQ(most->size(), kMaxSizedPayload);
  for (uint64_t size : {kMaxSizedPayload + 1, uint64_t{40000000000}}) {
    auto refused = build_sized_payload(size);
    ASSERT_FALSE(refused) << size;
    EXPECT_EQ(refused.error(), oversize_reason(size));
  }
  EXPECT_EQ(oversize_reason(16777217), "size 16777217 is above the limit of 16777216 bytes");
}

TEST(GuiAgentModes, MarkersSpanTheWholeBody) {
  auto tokens = [](std::initializer_list<int> ns) {
    std::vector<std::string> out;
    for (int n : ns) out.push_back(fmt::format("{:08}-", n));
    return out;
  };
  EXPECT_EQ(size_markers(100), tokens({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(size_markers(1100), tokens({0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110}));
  EXPECT_EQ(size_markers(4000), tokens({0, 37, 74, 111, 148, 185, 222, 259, 296, 333, 370, 407}));
  EXPECT_TRUE(size_markers(0).empty());
  // Every marker lies inside the payload it is sought for.
  for (uint64_t size : {9u, 54u, 55u, 100u, 1100u, 1181u, 4000u, 20000u}) {
    const std::string body = without_white_space(*build_sized_payload(size));
    for (const auto& m : size_markers(size)) EXPECT_NE(body.find(m), std::string::npos) << size << " " << m;
  }
}

TEST(GuiAgentModes, MismatchShapes) {
  const std::string sent = *build_sized_payload(1181);
  struct Case {
    std::string got;
    std::string_view shape;
  };
  const Case cases[] = {
      {sent.substr(181), "HEAD-CLIPPED (tail intact)"},
      {sent.substr(0, 1000), "TAIL-CLIPPED (head intact)"},
      {std::string(1181, 'x'), "CORRUPT (neither prefix nor suffix)"},
      {sent.substr(100, 900), "CORRUPT (neither prefix nor suffix)"},
      {"", "CORRUPT (neither prefix nor suffix)"},
      {sent + "x", "CORRUPT (neither prefix nor suffix)"},
  };
  for (const auto& c : cases) EXPECT_EQ(mismatch_shape(sent, c.got), c.shape) << c.got.size();
}

TEST(GuiAgentModes, WhiteSpaceOfEveryKindIsRemoved) {
  EXPECT_EQ(without_white_space("0000\n0001-\t00 \r02\u00a0-\u3000x\u2028y\u0085z"), "00000001-0002-xyz");
}

// ---- settings ----

TEST(GuiAgentModes, ProbeChoiceFromTheVariables) {
  using O = std::optional<std::string>;
  struct Case {
    O sizes, pileup;
    PtyProbeChoice want;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, {PtyProbe::Echo, 0}},
      {" 250 ,9000", std::nullopt, {PtyProbe::Size, 250}},
      {"+250", std::nullopt, {PtyProbe::Size, 250}},
      {"x", std::nullopt, {PtyProbe::Size, 4000}},
      {"", std::nullopt, {PtyProbe::Size, 4000}},
      {"-", std::nullopt, {PtyProbe::Size, 4000}},
      {"+", std::nullopt, {PtyProbe::Size, 4000}},
      {"-5", std::nullopt, {PtyProbe::Size, 4000}},
      {"99999999999999999999999", std::nullopt, {PtyProbe::Size, 4000}},  // overflows
      {"40000000000", std::nullopt, {PtyProbe::Size, 40000000000}},       // refused later, not here
      {"100", "1", {PtyProbe::Size, 100}},                                // sizes win
      {std::nullopt, "1", {PtyProbe::Pileup, 0}},
      {std::nullopt, "1 ", {PtyProbe::Echo, 0}},
      {std::nullopt, "true", {PtyProbe::Echo, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(choose_pty_probe(c.sizes, c.pileup), c.want)
        << c.sizes.value_or("<unset>") << " / " << c.pileup.value_or("<unset>");
  }
}

TEST(GuiAgentModes, PromptSizesSkipWhatIsNoNumber) {
  EXPECT_EQ(prompt_sizes_from(std::string("100, x,2000")), (std::vector<uint64_t>{100, 2000}));
  EXPECT_EQ(prompt_sizes_from(std::string(" +7 ,,40000000000")), (std::vector<uint64_t>{7, 40000000000}));
  EXPECT_TRUE(prompt_sizes_from(std::string("x")).empty());
  EXPECT_TRUE(prompt_sizes_from(std::string("")).empty());
  EXPECT_EQ(prompt_sizes_from(std::nullopt), (std::vector<uint64_t>{64, 512, 1100, 1179, 1181, 2400, 6000, 20000}));
}

TEST(GuiAgentModes, TriggerTimeoutAndLingerInFrames) {
  using O = std::optional<std::string>;
  const std::pair<O, uint32_t> limits[] = {{"2.5", 160}, {std::nullopt, 1920}, {"abc", 1920}, {" 2.5", 1920}, {"0", 0},
                                           {"-1", 0},    {"1e12", UINT32_MAX}};
  for (const auto& [text, want] : limits) EXPECT_EQ(trigger_frame_limit(text), want) << text.value_or("<unset>");

  ASSERT_TRUE(linger_seconds(std::string("0.5")));
  EXPECT_EQ(seconds_to_frames(*linger_seconds(std::string("0.5"))), 32u);
  for (const char* none : {"0", "-1", "soon", "", " 1"}) EXPECT_FALSE(linger_seconds(std::string(none))) << none;
  EXPECT_FALSE(linger_seconds(std::nullopt));
  EXPECT_EQ(plain_decimal(2.0), "2");
  EXPECT_EQ(plain_decimal(1.5), "1.5");
  EXPECT_EQ(plain_decimal(1e21), "1000000000000000000000");
}

TEST(GuiAgentModes, StartGateOpensOnlyForAFileOrFolderOfOurs) {
  TempDir dir;
  const fs::path file = dir.path() / "go", folder = dir.path() / "go-dir", link = dir.path() / "go-link",
                 fifo = dir.path() / "go-fifo";
  std::ofstream(file) << "go";
  fs::create_directory(folder);
  fs::create_symlink(file, link);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(start_gate_open(file.string()));
  EXPECT_TRUE(start_gate_open(folder.string()));
  EXPECT_FALSE(start_gate_open(link.string()));  // a link may point anywhere
  EXPECT_FALSE(start_gate_open(fifo.string()));
  EXPECT_FALSE(start_gate_open((dir.path() / "missing").string()));
  if (::getuid() == 0) {
    // Planted by another user: not ours, whatever it is.
    ASSERT_EQ(::lchown(file.c_str(), 65534, 65534), 0);
    EXPECT_FALSE(start_gate_open(file.string()));
  }
}

TEST(GuiAgentModes, HostDriverFromTheEnvironment) {
  ScopedEnv env;
  env.set("VUMO_HOST_AGENT", "");
  env.set("VUMO_HOST_NO_START", "true");
  env.set("VUMO_HOST_START_FILE", "/tmp/start");
  HostDriver d = host_driver_from_env();
  EXPECT_FALSE(d.target);
  EXPECT_FALSE(d.no_start);
  EXPECT_EQ(d.start_file, "/tmp/start");
  env.set("VUMO_HOST_AGENT", "scout");
  env.set("VUMO_HOST_NO_START", "1");
  d = host_driver_from_env();
  EXPECT_EQ(d.target, "scout");
  EXPECT_TRUE(d.no_start);
}

// ---- drivers ----

struct Board : HandBoard {
  ecs::Entity agent(const std::string& id, const std::string& name) {
    return app.world().spawn(pc::NodeId{id}, pc::NodeName{name}, pc::AgentStatus::Idle);
  }
  // A started, running session of `id` whose terminal shows `output`.
  void session(const std::string& id, std::string_view output, uint64_t cols = 80) {
    auto& sessions = app.world().init_resource<hosting::Sessions>();
    hosting::AgentSession s = hosting::new_idle_session();
    s.started = true;
    s.shared.alive->store(true);
    s.shared.screen = terminals::make_shared_locked<terminals::TermScreen>(24, cols);
    sessions.by_id.insert_or_assign(id, std::move(s));
    show(id, output);
  }
  void show(const std::string& id, std::string_view output) {
    auto screen = app.world().get_resource<hosting::Sessions>()->find(id)->shared.screen->lock();
    terminals::TermParser parser;
    parser.feed(*screen, output);
  }
  void deliver(net::PromptDelivery d) {
    app.world().get_mut<replication::MessageInbox>(link).get().messages[typeid(net::PromptDelivery)].emplace_back(
        std::move(d));
  }
};

TEST(GuiAgentModes, PtySizeProbeFindsItsMarkersAcrossWrappedRows) {
  ScopedEnv env;
  env.set("VUMO_PTY_SIZES", "1100");
  Board b;
  b.agent("ab", "Long");
  b.agent("a", "Short");
  install_pty(b.app);
  EXPECT_EQ(b.frame(), "[NET] sent StartAgent a\n");
  EXPECT_EQ(b.frame(), "");  // no session yet
  // What the agent echoes: the payload without its line feeds, wrapped at
  // 30 columns, so markers break across rows.
  std::string echoed = *build_sized_payload(1100);
  std::erase(echoed, '\n');
  b.session("a", echoed.substr(0, 600), 30);
  EXPECT_EQ(b.frame(), "[NET] local PTY session alive for a\n[NET] PTY size sweep: injecting 1100 bytes\n");
  EXPECT_EQ(b.frame(), "");  // the second half has not shown yet
  b.show("a", echoed.substr(600));
  EXPECT_EQ(b.frame(),
            "[NET]   pty size=1100 OK (12 offset markers spanning the whole body all present)\n"
            "[NET] PTY-SIZE OK\n");
  EXPECT_EQ(b.exit_code(), 0);
}

TEST(GuiAgentModes, PtySizeProbeFailsAfter400FramesNamingTheFirstMissingMarker) {
  ScopedEnv env;
  env.set("VUMO_PTY_SIZES", "100");
  Board b;
  b.agent("a", "A");
  install_pty(b.app);
  b.frame();
  b.session("a", "00000000-00000001-00000002-", 200);
  b.frame();
  for (int i = 0; i < 399; ++i) ASSERT_EQ(b.frame(), "") << i;
  EXPECT_EQ(b.frame(),
            "[NET] PTY-SIZE FAIL: sent=100 grid=27 markers_missing=8/11 first_missing=Some(\"00000003-\")\n");
  EXPECT_EQ(b.exit_code(), 1);
}

TEST(GuiAgentModes, PtyOversizeFailsAtOnceWithoutSending) {
  ScopedEnv env;
  env.set("VUMO_PTY_SIZES", "40000000000");
  Board b;
  b.agent("a", "A");
  install_pty(b.app);
  EXPECT_EQ(b.frame(), "[NET] PTY-SIZE FAIL: size 40000000000 is above the limit of 16777216 bytes\n");
  EXPECT_EQ(b.exit_code(), 1);
}

TEST(GuiAgentModes, PtyPileupFailsOnlyWhenTheProbesTouch) {
  struct Case {
    std::string_view screen;
    std::string want;
    std::optional<int> status;
  };
  const Case cases[] = {
      {"PILEUPAAA\r\nPILEUPBBB", "[NET] both probes present and NOT adjacent\n[NET] PTY-PILEUP OK\n", 0},
      {"PILEUPAAAPILEUPBBB",
       "[NET] PTY-PILEUP FAIL: found PILEUPAAAPILEUPBBB adjacent \u2014 two prompts concatenated in one input box\n",
       1},
      {"PILEUPAAA only", "", std::nullopt},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.unset("VUMO_PTY_SIZES");
    env.set("VUMO_PTY_PILEUP", "1");
    Board b;
    b.agent("a", "A");
    install_pty(b.app);
    b.frame();
    b.session("a", "");
    EXPECT_EQ(b.frame(),
              "[NET] local PTY session alive for a\n[NET] sent Prompt loader -> a (PILEUPAAA)\n"
              "[NET] sent Prompt loader -> a (PILEUPBBB)\n");
    b.show("a", c.screen);
    EXPECT_EQ(b.frame(), c.want) << c.screen;
    EXPECT_EQ(b.exit_code(), c.status) << c.screen;
  }
}

TEST(GuiAgentModes, PtyEchoLingersTheGivenSecondsInFrames) {
  ScopedEnv env;
  env.unset("VUMO_PTY_SIZES");
  env.unset("VUMO_PTY_PILEUP");
  env.set("VUMO_PTY_LINGER_SECS", "0.5");
  Board b;
  b.agent("a", "A");
  install_pty(b.app);
  b.frame();
  b.session("a", "[200~pty-echo-test[201~");
  b.frame();
  EXPECT_EQ(b.frame(),
            "[NET] grid contains injected text (pty-echo-test)\n[NET] PTY-ROUNDTRIP OK\n"
            "[NET] lingering 0.5s for stream flush\n");
  for (int i = 0; i < 32; ++i) {
    b.frame();
    ASSERT_FALSE(b.exit_code()) << i;
  }
  b.frame();  // the 33rd
  EXPECT_EQ(b.exit_code(), 0);
}

net::PromptDelivery delivery(std::string to, std::string from, std::string content) {
  return net::PromptDelivery{std::move(to), std::move(from), std::move(content), "01P", ""};
}

TEST(GuiAgentModes, PromptRoundtripTakesTheEnvelopeOnlyBetweenAgents) {
  Board b;
  b.agent("a2", "Amy");
  b.agent("a1", "Zed");
  install_prompt(b.app);
  EXPECT_EQ(b.frame(), "[NET] agent config replicated (2 agents with AgentStatus)\n[NET] sent Prompt loader -> a1\n");
  b.deliver(delivery("a1", "loader", "hello-roundtrip"));
  EXPECT_EQ(b.frame(), "[NET] PromptDelivery received (loader -> a1)\n[NET] sent Prompt Amy -> a1\n");
  // The bare text from an agent is not what the engine must deliver.
  b.deliver(delivery("a1", "Amy", "hello-wired"));
  EXPECT_EQ(b.frame(),
            "[NET] PROMPT-ROUNDTRIP FAIL: unexpected delivery PromptDelivery { to_agent_id: \"a1\", from: "
            "\"Amy\", content: \"hello-wired\", prompt_id: \"01P\", corr: \"\" }\n");
  EXPECT_EQ(b.exit_code(), 1);
}

TEST(GuiAgentModes, PromptRoundtripJudgesADeliveryThatCameBeforeItsPrompt) {
  Board b;
  install_prompt(b.app);
  b.deliver(delivery("a1", "loader", "left over"));
  EXPECT_EQ(b.frame(), "");  // one agent only: waiting
  b.agent("a1", "Zed");
  b.agent("a2", "Amy");
  b.frame();
  EXPECT_EQ(b.frame(),
            "[NET] PROMPT-ROUNDTRIP FAIL: unexpected delivery PromptDelivery { to_agent_id: \"a1\", from: "
            "\"loader\", content: \"left over\", prompt_id: \"01P\", corr: \"\" }\n");
}

TEST(GuiAgentModes, PromptRoundtripRefusalsWaitTheirFramesThenPass) {
  Board b;
  b.agent("a1", "Zed");
  const auto a2 = b.agent("a2", "Amy");
  (void)a2;
  install_prompt(b.app);
  b.frame();
  b.deliver(delivery("a1", "loader", "hello-roundtrip"));
  b.frame();
  b.deliver(delivery("a1", "Zed", core::render_agent_prompt("01P", "Zed", "hello-wired")));
  EXPECT_EQ(b.frame(),
            "[NET] PromptDelivery received (wired Zed -> a1)\n"
            "[NET] sent Prompt not-a-real-agent -> a1 (must be rejected)\n");
  for (int i = 0; i < 63; ++i) ASSERT_EQ(b.frame(), "") << i;
  EXPECT_EQ(b.frame(), "[NET] PROMPT-REJECT OK\n[NET] sent AgentStatusReport a1 -> Active\n");
  for (int i = 0; i < 63; ++i) ASSERT_EQ(b.frame(), "") << i;
  EXPECT_EQ(b.frame(), "[NET] STATUS-REJECT OK\n");
  EXPECT_EQ(b.exit_code(), 0);
}

TEST(GuiAgentModes, PromptSizeSweepCountsAClippedAnswerAndFailsAtTheEnd) {
  ScopedEnv env;
  env.set("VUMO_PROMPT_SIZES", "1181,64");
  Board b;
  b.agent("a1", "A");
  install_promptsize(b.app);
  EXPECT_EQ(b.frame(), "[NET] sweep target a1\n[NET] sending size=1181 bytes\n");
  const std::string sent = *build_sized_payload(1181);
  b.deliver(delivery("a1", "someone", sent));  // not the answer
  b.deliver(delivery("a9", "loader", sent.substr(181)));
  EXPECT_EQ(b.frame(),
            "[NET]   size=1181 MISMATCH sent=1181 got=1000 lost=181 shape=HEAD-CLIPPED (tail intact)\n"
            "[NET]     got starts: \"9-00000020-00000021-\"\n");
  EXPECT_EQ(b.frame(), "[NET] sending size=64 bytes\n");
  b.deliver(delivery("a1", "loader", *build_sized_payload(64)));
  EXPECT_EQ(b.frame(), "[NET]   size=64 OK (byte-identical)\n");
  EXPECT_EQ(b.frame(), "[NET] PROMPT-SIZE FAIL: 1 size(s) lost bytes\n");
  EXPECT_EQ(b.exit_code(), 1);
}

TEST(GuiAgentModes, PromptSizeSweepRefusesAnOversizeListBeforeSending) {
  ScopedEnv env;
  env.set("VUMO_PROMPT_SIZES", "100,40000000000");
  Board b;
  b.agent("a1", "A");
  install_promptsize(b.app);
  EXPECT_EQ(b.frame(), "[NET] PROMPT-SIZE FAIL: index 1: size 40000000000 is above the limit of 16777216 bytes\n");
  EXPECT_EQ(b.exit_code(), 1);
}

TEST(GuiAgentModes, CtxResolveFailsWhenTheBareDocumentIsInjectedToo) {
  Board b;
  b.app.world().spawn(pc::NodeId{"agent"}, pc::AgentStatus::Idle,
                      pc::InjectedContext{{{"brief", "ctx-wired-probe-AAA"}, {"notes", "ctx-bare-secret-ZZZ"}}});
  b.app.world().spawn(pc::NodeId{"ctx-b"}, pc::NodeKindTag{pc::ProtocolNodeKind::Context});
  b.app.world().spawn(pc::NodeId{"ctx-a"}, pc::NodeKindTag{pc::ProtocolNodeKind::Context});
  install_ctx(b.app);
  EXPECT_EQ(b.frame(), "[NET] CTX seed docs: wired=ctx-a bare=ctx-b\n");
  for (int i = 0; i < 15; ++i) ASSERT_EQ(b.frame(), "") << i;
  EXPECT_EQ(b.frame(), "[NET] CTX-RESOLVE FAIL: expected 1 wired context, got 2 ([\"brief\", \"notes\"])\n");
  EXPECT_EQ(b.exit_code(), 1);
}

TEST(GuiAgentModes, ScriptDenialMustNameAWire) {
  EXPECT_TRUE(denial_names_a_wire("DENIED: no Wire from s2"));
  EXPECT_TRUE(denial_names_a_wire("no DataAccess wire to scriptds"));
  EXPECT_FALSE(denial_names_a_wire("permission denied"));
}

TEST(GuiAgentModes, ScriptModeWaitsForAResultNewerThanTheUnwiredBaseline) {
  Board b;
  auto& w = b.app.world();
  const auto s2 = w.spawn(pc::NodeId{"s2"}, pc::NodeName{"Beta"}, pc::NodeKindTag{pc::ProtocolNodeKind::Script},
                          pc::ScriptResult{false, "old", 0, 7});
  const auto s1 = w.spawn(pc::NodeId{"s1"}, pc::NodeName{"Alpha"}, pc::NodeKindTag{pc::ProtocolNodeKind::Script});
  install_script(b.app);
  EXPECT_EQ(b.frame(), "[NET] sent UpdateDoc+RunScript to WIRED s1\n");
  w.insert(s1, pc::ScriptResult{true, "done", 1234, 1});
  EXPECT_EQ(b.frame(),
            "[NET] SCRIPT-ROUNDTRIP OK output=done fuel=1234\n"
            "[NET] sent UpdateDoc+RunScript to UNWIRED s2 (expect DENY)\n");
  EXPECT_EQ(b.frame(), "");  // seq 7 is the baseline
  w.insert(s2, pc::ScriptResult{false, "permission denied", 10, 8});
  EXPECT_EQ(b.frame(), "[NET] SCRIPT-DENY FAIL: expected wire-denial, got ok=false output=permission denied\n");
  EXPECT_EQ(b.exit_code(), 1);
}

TEST(GuiAgentModes, ActivityPromptsFromTheSecondAgentsName) {
  Board b;
  b.agent("a2", "Amy");
  b.agent("a1", "Zed");
  install_activity(b.app);
  b.app.world().init_resource<canvas::WireTraces>();
  EXPECT_EQ(b.frame(), "[NET] sent Prompt Amy -> a1 (await ActivityPulse)\n");
  auto& traces = b.app.world().get_resource<canvas::WireTraces>()->entries;
  traces.push_back({"a1", "a2", 0, {}});  // the wrong way round
  traces.push_back({"a2", "a1", 1, {}});  // not a prompt
  EXPECT_EQ(b.frame(), "");
  traces.push_back({"a2", "a1", 0, {}});
  EXPECT_EQ(b.frame(), "[NET] ActivityPulse received (Prompt a2 -> a1)\n[NET] ACTIVITY-FEED OK\n");
}

TEST(GuiAgentModes, HostPicksTheAgentByNameAndPassiveNeverStarts) {
  Board b;
  b.agent("a1", "Zed");
  b.agent("a2", "Amy");
  HostDriver d;
  d.target = "Amy";
  d.no_start = true;
  b.app.insert_resource(d);
  install_host(b.app);
  EXPECT_EQ(b.frame(), "[NET] HOST-TARGET a2\n[NET] HOST-PASSIVE (VUMO_HOST_NO_START=1 \u2014 never starting)\n");
  EXPECT_EQ(b.frame(), "");
  EXPECT_FALSE(b.exit_code());
}

TEST(GuiAgentModes, HostGateWaitsForTheFileThenStartsAndReportsReady) {
  TempDir dir;
  const fs::path gate = dir.path() / "go";
  Board b;
  b.agent("a1", "Zed");
  HostDriver d;
  d.start_file = gate.string();
  b.app.insert_resource(d);
  install_host(b.app);
  EXPECT_EQ(b.frame(), "[NET] HOST-TARGET a1\n");
  fs::create_symlink(dir.path(), gate);
  EXPECT_EQ(b.frame(), "");
  fs::remove(gate);
  std::ofstream(gate) << "go";
  EXPECT_EQ(b.frame(), fmt::format("[NET] HOST-GATE OPEN ({})\n[NET] sent StartAgent a1\n", gate.string()));
  b.session("a1", "");
  EXPECT_EQ(b.frame(), "[NET] HOST-READY a1\n");
  EXPECT_EQ(b.frame(), "");
  EXPECT_FALSE(b.exit_code());
}

}  // namespace
}  // namespace vumo::gui::selfcheck
