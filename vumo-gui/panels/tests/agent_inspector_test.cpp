// The agent inspector's decisions: the shared draft cycle between two
// clients over a stand-in of the engine's draft authority, the send rule,
// the run buttons' command order, the start-failure texts, the text typed
// into terminals and the agent's folder.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "scoped_env.hpp"
#include "side_panel_fixture.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/gui/hosting/launch.hpp"
#include "vumo/gui/hosting/sessions.hpp"
#include "vumo/gui/panels/inspectors_agent.hpp"
#include "vumo/gui/voice/dictation.hpp"

namespace vumo::gui::panels {
namespace {

using namespace std::chrono_literals;
namespace c = net::cmd;
namespace fs = std::filesystem;

// The engine's draft authority as the inspector relies on it: the first
// acquirer of a free draft holds it; only the holder updates or releases.
struct DraftAuthority {
  std::optional<protocol::PromptDraft> draft;
  std::vector<c::Prompt> prompts;

  void apply(uint64_t from, const std::vector<net::Cmd>& cmds) {
    for (const auto& cmd : cmds) {
      if (const auto* a = std::get_if<c::AcquireDraft>(&cmd)) {
        if (!draft || draft->owner == 0) {
          const std::string text = draft ? draft->text : "";
          draft = protocol::PromptDraft{text, from, a->label};
        }
      } else if (const auto* u = std::get_if<c::UpdateDraft>(&cmd)) {
        if (draft && draft->owner == from) draft->text = u->text;
      } else if (const auto* r = std::get_if<c::ReleaseDraft>(&cmd)) {
        if (draft && draft->owner == from) draft = protocol::PromptDraft{r->clear ? "" : draft->text, 0, ""};
      } else if (const auto* p = std::get_if<c::Prompt>(&cmd)) {
        prompts.push_back(*p);
      }
    }
  }
};

// One client's prompt box over the authority's replicated draft.
struct Client {
  uint64_t id;
  PromptDrafts drafts{};
  Clock::time_point now = Clock::time_point{} + 100s;
  const std::string agent = "agent-1";

  std::vector<net::Cmd> frame(const DraftAuthority& engine, PromptBoxEvents ev, Clock::duration step = 16ms,
                              const std::string* typed = nullptr) {
    now += step;
    const DraftState state = draft_state(engine.draft, id);
    sync_local_draft(drafts.texts[agent], state, engine.draft);
    if (typed != nullptr && state != DraftState::Other) {
      drafts.texts[agent] = *typed;
      ev.changed = true;
    }
    return prompt_box_step(drafts, agent, state, ev, now, draft_label(std::nullopt, id));
  }
};

template <class T>
size_t count_of(const std::vector<net::Cmd>& cmds) {
  size_t n = 0;
  for (const auto& cmd : cmds) n += std::holds_alternative<T>(cmd) ? 1 : 0;
  return n;
}

PromptBoxEvents focused(bool gained = false) {
  PromptBoxEvents ev;
  ev.focused = true;
  ev.gained_focus = gained;
  return ev;
}

// The terminal's look from ui_config.toml; a size no terminal can be laid out
// in falls back to the stock one, a large or tiny one is held in bounds.
TEST(GuiAgentInspector, TheTerminalLookComesFromTheSettings) {
  files::UiConfig cfg;
  cfg.cursor_color = {1, 2, 3, 4};
  cfg.cursor_style = "underline";
  const std::pair<float, float> sizes[] = {
      {13, 13}, {26, 26}, {2, 4}, {400, 96}, {0, 13}, {-5, 13}, {std::nanf(""), 13}, {-INFINITY, 13}};
  for (const auto& [size, shown] : sizes) {
    cfg.term_font_size = size;
    const terminals::TermLook look = term_look_of(cfg);
    EXPECT_EQ(look.font_size, shown) << size;
    EXPECT_EQ(look.cursor, (ui::Rgba8{1, 2, 3, 4}));
    EXPECT_EQ(look.cursor_shape, terminals::CursorShape::Underline);
  }
}

TEST(GuiAgentInspector, DraftCycleOfTwoClients) {
  DraftAuthority engine;
  Client seven{7}, nine{9};

  // Focus: AcquireDraft at once, then every 0.5 s while the engine has not
  // made it ours (the first requests are lost on the way).
  auto cmds = seven.frame(engine, focused(true));
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(std::get<c::AcquireDraft>(cmds[0]), (c::AcquireDraft{"agent-1", "user-7"}));
  size_t acquires = 0;
  for (int i = 0; i < 40; ++i) acquires += count_of<c::AcquireDraft>(seven.frame(engine, focused(), 25ms));
  EXPECT_EQ(acquires, 2u);  // at 0.5 s and 1.0 s of the 1.0 s waited
  engine.apply(7, seven.frame(engine, focused(), 500ms));
  ASSERT_TRUE(engine.draft);
  EXPECT_EQ(draft_state(engine.draft, 7), DraftState::Mine);
  EXPECT_EQ(draft_state(engine.draft, 9), DraftState::Other);
  EXPECT_TRUE(seven.frame(engine, focused(), 600ms).empty()) << "mine: no more acquisitions";

  // Typing: one UpdateDraft once 0.3 s passed without a keystroke.
  const std::string texts[] = {"h", "hi", "hi ", "hi  "};
  for (const auto& t : texts) EXPECT_TRUE(seven.frame(engine, focused(), 100ms, &t).empty());
  EXPECT_TRUE(seven.frame(engine, focused(), 200ms).empty());
  cmds = seven.frame(engine, focused(), 150ms);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(std::get<c::UpdateDraft>(cmds[0]).text, "hi  ");
  engine.apply(7, cmds);
  EXPECT_TRUE(seven.frame(engine, focused(), 1s).empty()) << "unchanged text is not sent again";

  // The other client follows, read-only, and cannot take the draft.
  nine.drafts.texts["agent-1"] = "mine";
  engine.apply(9, nine.frame(engine, focused(true)));
  EXPECT_EQ(nine.drafts.texts["agent-1"], "hi  ");
  EXPECT_EQ(engine.draft->owner, 7u);
  EXPECT_EQ(typist_label(*engine.draft), "user-7");

  // Enter: the trimmed prompt from "loader", then the draft is released and
  // emptied; the box is empty.
  PromptBoxEvents send = focused();
  send.send = true;
  cmds = seven.frame(engine, send);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(std::get<c::Prompt>(cmds[0]), (c::Prompt{"loader", "agent-1", "hi"}));
  EXPECT_EQ(std::get<c::ReleaseDraft>(cmds[1]), (c::ReleaseDraft{"agent-1", true}));
  EXPECT_EQ(seven.drafts.texts["agent-1"], "");
  engine.apply(7, cmds);
  EXPECT_EQ(draft_state(engine.draft, 9), DraftState::Free);
}

TEST(GuiAgentInspector, LosingFocusSendsTheLastTextAndKeepsIt) {
  DraftAuthority engine;
  Client seven{7}, nine{9};
  engine.apply(7, seven.frame(engine, focused(true)));
  const std::string typed = "half a thought";
  EXPECT_TRUE(seven.frame(engine, focused(), 16ms, &typed).empty());
  PromptBoxEvents lost;
  lost.lost_focus = true;
  auto cmds = seven.frame(engine, lost, 50ms);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(std::get<c::UpdateDraft>(cmds[0]).text, typed);
  EXPECT_EQ(std::get<c::ReleaseDraft>(cmds[1]), (c::ReleaseDraft{"agent-1", false}));
  engine.apply(7, cmds);

  // A draft left behind is adopted only by an empty box.
  nine.drafts.texts["agent-1"] = "my own words";
  nine.frame(engine, {});
  EXPECT_EQ(nine.drafts.texts["agent-1"], "my own words");
  nine.drafts.texts["agent-1"].clear();
  nine.frame(engine, {});
  EXPECT_EQ(nine.drafts.texts["agent-1"], typed);
}

TEST(GuiAgentInspector, ClientWithoutIdNeverHoldsTheDraft) {
  DraftAuthority engine;
  Client none{0};
  std::vector<net::Cmd> all;
  for (int i = 0; i < 20; ++i) {
    auto cmds = none.frame(engine, focused(i == 0), 100ms);
    engine.apply(0, cmds);
    all.insert(all.end(), cmds.begin(), cmds.end());
    EXPECT_NE(draft_state(engine.draft, 0), DraftState::Mine);
  }
  const std::string typed = "  hello \n";
  none.frame(engine, focused(), 16ms, &typed);
  PromptBoxEvents send = focused();
  send.send = true;
  auto cmds = none.frame(engine, send);
  all.insert(all.end(), cmds.begin(), cmds.end());
  EXPECT_EQ(count_of<c::UpdateDraft>(all), 0u);
  EXPECT_GE(count_of<c::AcquireDraft>(all), 4u);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(std::get<c::Prompt>(cmds[0]).content, "hello");

  // Only white space: nothing is sent, the draft is still released.
  const std::string blank = " \n\t ";
  none.frame(engine, focused(), 16ms, &blank);
  cmds = none.frame(engine, send);
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<c::ReleaseDraft>(cmds[0]));
}

TEST(GuiAgentInspector, PromptBoxRowsAndLabels) {
  const std::pair<std::string, int> rows[] = {
      {"", 3}, {"a", 3}, {"a\nb\nc", 3}, {"a\nb\nc\n", 4}, {"1\n2\n3\n4\n5", 5}, {std::string(20, '\n'), 10}};
  for (const auto& [text, n] : rows) EXPECT_EQ(prompt_box_rows(text), n) << text.size();
  EXPECT_EQ(draft_label(std::nullopt, 12345), "user-345");
  EXPECT_EQ(draft_label(std::string("ada"), 12345), "ada");
  EXPECT_EQ(typist_label({"", 2001, ""}), "user-1");
  EXPECT_EQ(owner_colour(9), theme::kOkBright);
  EXPECT_EQ(draft_state(protocol::PromptDraft{"x", 0, ""}, 0), DraftState::Free);

  const auto both = slot_lines(5);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_NE(both[0].text.find("package waiting"), std::string::npos);
  EXPECT_NE(both[1].text.find("product ready"), std::string::npos);
  EXPECT_NE(slot_lines(3)[0].text.find("INJECTED"), std::string::npos);
  EXPECT_TRUE(slot_lines(0).empty());
}

TEST(GuiAgentInspector, RestartSendsPendingEditsBeforeTheRestart) {
  TestBoard board;
  board.add("agent-1", "one");
  board.set("agent-1", protocol::SystemPrompt{"old"}, protocol::Projects{});
  const BoardNode node = board.node("agent-1");
  NodeEdit edit;
  load_edit_buffers(edit, node);
  edit.loaded = node.id();
  edit.kind<AgentEdit>().system_prompt = "new prompt";
  edit.kind<AgentEdit>().dirty = true;
  const Clock::time_point now = Clock::time_point{} + 10s;
  auto cmds = run_button_commands(RunButton::Restart, node, edit, true, now);
  ASSERT_EQ(cmds.size(), 3u);
  ASSERT_TRUE(std::holds_alternative<c::UpdateAgent>(cmds[0]));
  EXPECT_EQ(std::get<c::UpdateAgent>(cmds[0]).system_prompt, "new prompt");
  EXPECT_EQ(std::get<c::StopAgent>(cmds[1]).id, "agent-1");
  EXPECT_EQ(std::get<c::StartAgent>(cmds[2]).id, "agent-1");
  EXPECT_FALSE(edit.any_dirty());
  EXPECT_TRUE(finish_side_panel(edit, node, false, true, now + 1s).empty()) << "sent once";

  // Without a link the edit waits, dirty, for the frame's commit.
  edit.kind<AgentEdit>().system_prompt = "newer";
  edit.kind<AgentEdit>().dirty = true;
  cmds = run_button_commands(RunButton::Restart, node, edit, false, now);
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_TRUE(edit.kind<AgentEdit>().dirty && edit.commit_now);

  EXPECT_EQ(run_button_commands(RunButton::Start, node, edit, true, now),
            (std::vector<net::Cmd>{c::StartAgent{"agent-1"}}));
  EXPECT_EQ(run_button_commands(RunButton::Stop, node, edit, true, now),
            (std::vector<net::Cmd>{c::StopAgent{"agent-1"}}));
}

TEST(GuiAgentInspector, StartFailureTexts) {
  struct Case {
    common::PtyFailure failure;
    std::string headline, detail;
    bool shown = true;
  } cases[] = {
      {common::BinaryNotFound{"claude", {"/usr/bin", "/opt/homebrew/bin"}}, "claude was not found",
       "JAXO looked in:\n  /usr/bin\n  /opt/homebrew/bin\nInstall claude, then press Start again."},
      {common::SpawnFailed{"claude", "Permission denied"}, "Could not start claude",
       "Permission denied\nCheck the command is executable, then press Start again."},
      {common::ExitedImmediately{1, "\n  \n "}, "The agent started, then exited (code 1)",
       "It exited before printing anything \u2014 often a login or config step is missing. Try running it once from "
       "a terminal, then press Start again."},
      {common::ExitedImmediately{-2, "bad \xff login"}, "The agent started, then exited (code -2)",
       "Last output before it exited:\nbad \xEF\xBF\xBD login"},
      {common::ExitedImmediately{std::nullopt, "x"}, "The agent started, then exited immediately",
       "Last output before it exited:\nx"},
      {common::StartRefused{"no engine link"}, "Agent not started",
       "no engine link\nReconnect the swarm, then press Start again."},
      {common::PtyOpenFailed{"openpty: ENOMEM"}, "Could not open a terminal", "", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_headline(c.failure), c.headline);
    EXPECT_EQ(failure_detail(c.failure), c.detail);
    EXPECT_EQ(failure_shown(c.failure), c.shown);
  }
  hosting::AgentSession session;
  EXPECT_FALSE(launch_failure_snapshot(session));
  *session.shared.start_failure->lock() = common::StartRefused{"r"};
  EXPECT_TRUE(launch_failure_snapshot(session));
}

TEST(GuiAgentInspector, AStartThatLeftNothingRunningOffersStartOnceItCanWork) {
  const common::PtyFailure missing = common::BinaryNotFound{"claude", {"/x"}};
  const common::PtyFailure exited = common::ExitedImmediately{1, ""};
  struct Case {
    bool started;
    std::optional<common::PtyFailure> failed;
    bool program_back;
    RunOffer offer;
  } cases[] = {
      {false, std::nullopt, false, RunOffer::Start},
      {true, std::nullopt, false, RunOffer::StopAndRestart},
      {true, missing, false, RunOffer::WaitForProgram},
      {true, missing, true, RunOffer::Start},
      {true, exited, false, RunOffer::Start},
      {true, common::SpawnFailed{"claude", "Permission denied"}, false, RunOffer::Start},
  };
  for (const auto& c : cases)
    EXPECT_EQ(run_offer(c.started, c.failed, c.program_back), c.offer)
        << c.started << " " << c.failed.has_value() << " " << c.program_back;
  const auto waiting = failed_start_hint(missing, false);
  ASSERT_TRUE(waiting);
  EXPECT_EQ(waiting->text, "START shows here once claude is found.");
  EXPECT_FALSE(waiting->ready);
  const auto back = failed_start_hint(missing, true);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->text, "claude is there now \u2014 press START.");
  EXPECT_TRUE(back->ready);
  EXPECT_FALSE(failed_start_hint(exited, false));
}

TEST(GuiAgentInspector, TerminalSafeText) {
  const std::pair<std::string, std::string> cases[] = {
      {"ls\t-la\r\n", "ls -la  "},
      {"a\x1b[31mb", "a[31mb"},
      {"x\x01\x7fy", "xy"},
      {"c1:\xc2\x9b"
       "2J \xc2\x85"
       "end",
       "c1:2J end"},
      {"caf\xc3\xa9 \xc2\xa0ok", "caf\xc3\xa9 \xc2\xa0ok"},
      {"bad\xff", "bad\xEF\xBF\xBD"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(hosting::terminal_safe_text(in), out) << in;
  // The framed paste keeps its line breaks but loses the C1 controls too.
  EXPECT_EQ(hosting::terminal_text("a\r\nb\xc2\x9b"
                                   "c\rd",
                                   hosting::LineBreaks::Keep),
            "a\nbc\nd");
}

TEST(GuiAgentInspector, InsertAtCaret) {
  struct Case {
    std::string text;
    size_t caret;
    std::string insertion, out;
    size_t after;
  } cases[] = {
      {"hello world", 5, " there ", "hello there world", 11},
      {"hello", 99, "you", "hello you", 9},
      {"", 0, "hi", "hi", 2},
      {"a b", 2, "x", "a x b", 4},
      {"caf\xc3\xa9", 4, "ok", "caf\xc3\xa9 ok", 7},
      {"same", 2, "  ", "same", 2},
  };
  for (const auto& c : cases) {
    auto [text, after] = voice::insert_at_caret(c.text, c.caret, c.insertion);
    EXPECT_EQ(text, c.out);
    EXPECT_EQ(after, c.after) << c.out;
  }
}

TEST(GuiAgentInspector, AgentFolderStaysInsideAgents) {
  const std::pair<std::string, std::string> names[] = {
      {"alpha", "alpha"},
      {"../x", "%2E.%2Fx"},
      {"a/b", "a%2Fb"},
      {".", "%2E"},
      {"..", "%2E."},
      {"a\\b", "a%5Cb"},
      {std::string("a\0b", 3), "a%00b"},
      {"50%", "50%25"},
      {"", "%00"},
  };
  for (const auto& [id, name] : names) {
    EXPECT_EQ(hosting::agent_folder_name(id), name);
    const fs::path p = hosting::agent_data_path("/data", id);
    EXPECT_EQ(p.parent_path(), fs::path("/data/agents")) << id;
    EXPECT_NE(p.filename(), "..");
  }
  const std::string long_a(300, 'a'), long_b = std::string(299, 'a') + "b";
  const std::string na = hosting::agent_folder_name(long_a), nb = hosting::agent_folder_name(long_b);
  EXPECT_LE(na.size(), 255u);
  EXPECT_NE(na, nb);
  EXPECT_EQ(na, hosting::agent_folder_name(long_a));

  testing::TempDir tmp;
  {
    testing::ScopedEnv env;
    env.set("JAXO_DATA_DIR", (tmp.path() / "data").string());
    const fs::path p = hosting::agent_data_path("alpha");
    EXPECT_EQ(p, fs::canonical(tmp.path() / "data") / "agents" / "alpha");
  }
  {
    testing::ScopedEnv env;
    env.unset("JAXO_DATA_DIR");
    env.unset("VUMO_DATA_DIR");
    env.set("XDG_DATA_HOME", (tmp.path() / "share").string());
    fs::create_directories(tmp.path() / "share" / "vumo");
    const fs::path p = hosting::agent_data_path("alpha");
    auto dir = core::resolve_data_dir();
    ASSERT_TRUE(dir);
    EXPECT_EQ(p, fs::canonical(dir->root) / "agents" / "alpha");
    EXPECT_EQ(p.string().rfind(fs::canonical(tmp.path() / "share").string(), 0), 0u) << p;
  }
}

TEST(GuiAgentInspector, ConfigChoices) {
  EXPECT_EQ(harness_label("codex"), "Codex");
  EXPECT_EQ(harness_label("claude-code"), "Claude Code");
  EXPECT_EQ(harness_label("aider"), "aider");
  const auto builtin = model_choices({});
  ASSERT_EQ(builtin.size(), 6u);
  EXPECT_EQ(model_label(builtin, "claude-opus-4-7"), "Opus 4.7");
  EXPECT_EQ(model_label(builtin, "gpt-x"), "gpt-x");
  EXPECT_EQ(model_choices({{"m", "M"}}).size(), 1u);
  EXPECT_EQ(context_line({"notes", "a\xc3\xa9z"}), "\U0001F4C4 notes  (3 chars)");
  EXPECT_TRUE(is_machine_state({"es:loop", ""}));
  EXPECT_FALSE(is_machine_state({"notes", ""}));
  EXPECT_EQ(dictation_timer(75), "1:15");
  EXPECT_EQ(agent_status_look(std::nullopt).name, "Idle");
  EXPECT_EQ(agent_status_look(protocol::AgentStatus::Unhosted).colour, theme::kSlate);
}

}  // namespace
}  // namespace vumo::gui::panels
