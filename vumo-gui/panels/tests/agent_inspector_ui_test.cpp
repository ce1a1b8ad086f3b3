// The agent inspector in a headless ImGui frame: clicks and typed text go
// in through the input queue; the tests read the commands handed back.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "side_panel_fixture.hpp"
#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/hosting/sessions.hpp"
#include "vumo/gui/panels/side_panel.hpp"
#include "vumo/gui/terminals/spectate.hpp"
#include "vumo/gui/terminals/term_panel.hpp"
#include "vumo/gui/ui/headless_frame.hpp"

namespace vumo::gui::panels {
namespace {

using namespace std::chrono_literals;
namespace c = net::cmd;

struct AgentPanel {
  ui::HeadlessFrame frame{1280, 800};
  TestBoard board;
  std::set<std::string> selection;
  NodeEdit edit;
  PromptDrafts drafts{};
  AgentTabs tabs;
  hosting::Sessions sessions;
  terminals::SpectateViews spectate;
  terminals::TermUi term_ui;
  uint64_t client_id = 7;
  std::optional<Clock::duration> mirror_age;  // kept while set
  Clock::time_point now = Clock::time_point{} + 50s;

  std::vector<net::Cmd> run(const ui::InputFrame& input, Clock::duration step = 16ms) {
    now += step;
    if (mirror_age)
      for (auto& [id, view] : spectate.views) view.updated_at = now - *mirror_age;
    const BoardView view(board.world);
    SidePanelInput in{selection, std::nullopt, board.lookup(), view, true, now, {}, nullptr};
    AgentPanelEnv env;
    env.tabs = &tabs;
    env.drafts = &drafts;
    env.sessions = &sessions;
    env.spectate = &spectate;
    env.term_ui = &term_ui;
    env.local_client_id = client_id;
    env.can_send = true;
    in.agent = &env;
    auto out = frame.run(input, [&] { return side_panel_frame(edit, drafts, in); });
    return out.intents.cmds;
  }

  std::vector<net::Cmd> click(float x, float y) {
    auto cmds = run(at(x, y, true));
    auto more = run(at(x, y, false));
    cmds.insert(cmds.end(), more.begin(), more.end());
    return cmds;
  }

  // Clicks along the header row until one click gives a command.
  std::optional<net::Cmd> click_header() {
    for (float x = 600; x < 1270; x += 6) {
      for (float y : {44.f, 52.f, 60.f, 68.f}) {
        auto cmds = click(x, y);
        if (!cmds.empty()) return cmds.front();
        run(at(0, 0), 400ms);  // no double clicks
      }
    }
    return std::nullopt;
  }
};

TEST(GuiAgentInspector, StartAndStopFollowTheLocalSession) {
  AgentPanel p;
  p.board.add("agent-1", "One");
  p.selection = {"agent-1"};
  p.run(at(0, 0));
  EXPECT_EQ(p.tabs.tabs.at("agent-1"), 0) << "a new agent opens on TERMINAL";
  auto cmd = p.click_header();
  ASSERT_TRUE(cmd);
  EXPECT_EQ(std::get<c::StartAgent>(*cmd).id, "agent-1");

  p.sessions.by_id["agent-1"].started = true;
  cmd = p.click_header();
  ASSERT_TRUE(cmd);
  EXPECT_EQ(std::get<c::StopAgent>(*cmd).id, "agent-1");
}

TEST(GuiAgentInspector, AMissingProgramOffersStartOnceItIsThere) {
  vumo::testing::TempDir dir;
  const std::string program = "jaxo-inspector-test-agent";
  AgentPanel p;
  p.board.add("agent-1", "One");
  p.selection = {"agent-1"};
  hosting::AgentSession& s = p.sessions.by_id["agent-1"];
  s.started = true;  // what a launch that did not find its program leaves
  hosting::record_start_failure(s, "agent-1", common::BinaryNotFound{program, {dir.path().string()}}, {});
  p.run(at(0, 0));
  EXPECT_FALSE(p.click_header()) << "neither STOP nor a START that cannot work";
  const std::filesystem::path exe = dir.path() / program;
  std::ofstream(exe) << "#!/bin/sh\n";
  std::filesystem::permissions(exe, std::filesystem::perms::owner_all);
  p.run(at(0, 0), hosting::kProgramLookEvery);
  auto cmd = p.click_header();
  ASSERT_TRUE(cmd);
  EXPECT_EQ(std::get<c::StartAgent>(*cmd).id, "agent-1");
}

TEST(GuiAgentInspector, LiveMirrorOffersNoButtons) {
  AgentPanel p;
  p.board.add("agent-1", "One");
  p.selection = {"agent-1"};
  p.run(at(0, 0));
  p.spectate.views.emplace("agent-1", terminals::SpectateView(24, 80, "ada", p.now));
  p.mirror_age = 5s;
  EXPECT_FALSE(p.click_header()) << "REMOTE: no run controls while the mirror is live";
  p.mirror_age = 6s;
  auto cmd = p.click_header();
  ASSERT_TRUE(cmd);
  EXPECT_TRUE(std::holds_alternative<c::StartAgent>(*cmd));
}

TEST(GuiAgentInspector, CloudPromptBoxSendsOnEnter) {
  AgentPanel p;
  p.board.add("cloud-1", "Cloudy");
  p.board.set("cloud-1", protocol::AgentKind::Cloud);
  p.selection = {"cloud-1"};
  p.run(at(0, 0));
  // The box is the last thing in the panel: click upwards from the bottom
  // until it takes the keyboard (its AcquireDraft says so).
  bool focused = false;
  for (float y = 790; y > 600 && !focused; y -= 10) {
    for (const auto& cmd : p.click(900, y)) focused = focused || std::holds_alternative<c::AcquireDraft>(cmd);
    if (!focused) p.run(at(0, 0), 400ms);
  }
  ASSERT_TRUE(focused);
  // The engine makes the draft ours.
  p.board.set("cloud-1", protocol::PromptDraft{"", 7, "user-7"});
  p.run(at(900, 700, false, "hi"));
  ui::InputFrame enter = at(900, 700);
  enter.keys_down = {ui::key_code(ui::Key::Enter)};
  std::vector<net::Cmd> cmds = p.run(enter);
  auto more = p.run(at(900, 700));
  cmds.insert(cmds.end(), more.begin(), more.end());
  std::vector<net::Cmd> sent;
  for (auto& cmd : cmds)
    if (std::holds_alternative<c::Prompt>(cmd) || std::holds_alternative<c::ReleaseDraft>(cmd)) sent.push_back(cmd);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::get<c::Prompt>(sent[0]), (c::Prompt{"loader", "cloud-1", "hi"}));
  EXPECT_EQ(std::get<c::ReleaseDraft>(sent[1]), (c::ReleaseDraft{"cloud-1", true}));
  EXPECT_EQ(p.drafts.texts["cloud-1"], "");
}

TEST(GuiAgentInspector, DictationForATerminalAgentWithoutSessionIsDropped) {
  AgentPanel p;
  p.board.add("agent-1", "One");
  p.selection = {"agent-1"};
  AgentPanelEnv env;
  env.transcript = "hello\nthere";
  const BoardView view(p.board.world);
  SidePanelInput in{p.selection, std::nullopt, p.board.lookup(), view, true, p.now, {}, nullptr};
  in.agent = &env;
  p.frame.run(at(0, 0), [&] { return side_panel_frame(p.edit, p.drafts, in); });
  EXPECT_FALSE(env.transcript);
  EXPECT_EQ(env.dictation_status, "no running session \u2014 START the agent, then dictate");
}

// Records what is typed into a terminal.
struct Recorder final : terminals::TermWriter {
  std::shared_ptr<std::string> out;
  explicit Recorder(std::shared_ptr<std::string> o) : out(std::move(o)) {}
  bool write(std::string_view bytes) override {
    *out += bytes;
    return true;
  }
};

TEST(GuiAgentInspector, CanvasIntentsOpenTheTerminalAndTypeCleanText) {
  namespace ci = canvas::intent;
  ecs::World world;
  world.insert_resource(canvas::CanvasState{canvas::CanvasModel(), {}, {}, {}, {}, {}, {}});
  auto& sessions = world.init_resource<hosting::Sessions>();
  auto typed = std::make_shared<std::string>();
  auto& running = sessions.by_id["a1"];
  running.started = true;
  *running.shared.writer->lock() = std::make_unique<Recorder>(typed);
  auto idle_typed = std::make_shared<std::string>();
  *sessions.by_id["a2"].shared.writer->lock() = std::make_unique<Recorder>(idle_typed);
  world.init_resource<AgentTabs>().tabs["a1"] = 1;
  world.get_resource<canvas::CanvasState>()->outbox = {
      ci::OpenTerminal{"a1"}, ci::ToggleHelp{}, ci::TypeIntoTerminal{"a1", "/tmp/a\x1b[2Jb\nc "},
      ci::TypeIntoTerminal{"a2", "x "}, ci::TypeIntoTerminal{"gone", "y "}};
  take_terminal_intents(world);
  const auto& state = *world.get_resource<canvas::CanvasState>();
  EXPECT_EQ(state.outbox, (std::vector<canvas::CanvasIntent>{ci::ToggleHelp{}})) << "the others' intents stay";
  EXPECT_EQ(state.model.ui.selection, (std::set<std::string>{"a1"}));
  EXPECT_EQ(world.get_resource<AgentTabs>()->tabs.at("a1"), 0);
  EXPECT_EQ(world.get_resource<terminals::TermUi>()->agent, "a1");
  EXPECT_TRUE(world.get_resource<terminals::TermUi>()->focused);
  EXPECT_EQ(*typed, "/tmp/a[2Jb c ");
  EXPECT_EQ(*idle_typed, "") << "a session that is not started gets nothing";
}

}  // namespace
}  // namespace vumo::gui::panels
