// The tool, context, script, collection and trigger inspectors: their rules
// as plain functions, and their draw code in a headless ImGui frame, where a
// test finds a control by clicking across the panel (undoing every click
// that hit something else) and reads the commands the frame hands back.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "side_panel_fixture.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/gui/panels/inspectors_config.hpp"
#include "vumo/gui/panels/side_panel.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/voice/dictation.hpp"

namespace vumo::gui::panels {
namespace {

using namespace std::chrono_literals;
using protocol::HttpMethod;
using protocol::WireKind;
namespace c = net::cmd;
namespace t = protocol::trigger;

struct Panel {
  ui::HeadlessFrame frame{1280, 800};
  TestBoard board;
  std::set<std::string> selection;
  NodeEdit edit;
  PromptDrafts drafts;
  std::optional<std::string> api_base;
  AgentPanelEnv* env = nullptr;  // the dictation the inspectors see, as the side panel's system hands it
  Clock::time_point now = Clock::time_point{} + 50s;

  SidePanelOutput run(const ui::InputFrame& input, Clock::duration step = 16ms) {
    now += step;
    const BoardView view(board.world);
    SidePanelInput in{selection, std::nullopt, board.lookup(), view, true, now, {}, nullptr, nullptr, api_base, env};
    auto out = frame.run(input, [&] { return side_panel_frame(edit, drafts, in); });
    return out;
  }

  // A press and a release at (x, y), with `typed` after them; every command.
  std::vector<net::Cmd> click(float x, float y, const std::string& typed = {}) {
    auto cmds = run(at(x, y, true)).intents.cmds;
    for (auto& cmd : run(at(x, y, false)).intents.cmds) cmds.push_back(cmd);
    if (!typed.empty())
      for (auto& cmd : run(at(x, y, false, typed)).intents.cmds) cmds.push_back(cmd);
    return cmds;
  }

  using Hit = std::function<bool(const NodeEdit& edit, const std::vector<net::Cmd>& cmds)>;
  // Clicks across the panel, row by row, until `hit` holds after a click;
  // the buffers are put back after each click that missed. The point hit.
  std::optional<std::pair<float, float>> find(const Hit& hit, const std::string& typed = {}) {
    for (float y = 44; y < 560; y += 5) {
      for (float x = 870; x < 1275; x += 14) {
        const NodeEdit before = edit;
        const auto cmds = click(x, y, typed);
        if (hit(edit, cmds)) return std::pair{x, y};
        edit = before;
        run(at(-1, -1), 1ms);  // no double clicks, and no field keeps the keyboard
        run(at(-1, -1, false), 1ms);
      }
    }
    return std::nullopt;
  }

  // What the frames send over `wait` without input.
  std::vector<net::Cmd> settle(Clock::duration wait = 700ms) {
    std::vector<net::Cmd> out;
    for (auto& cmd : run(at(-1, -1), wait).intents.cmds) out.push_back(cmd);
    return out;
  }
};

template <class C>
std::vector<C> only(const std::vector<net::Cmd>& cmds) {
  std::vector<C> out;
  for (const auto& cmd : cmds)
    if (const auto* c = std::get_if<C>(&cmd)) out.push_back(*c);
  return out;
}

protocol::TriggerConfig webhook(std::optional<std::string> secret) {
  return t::Webhook{"old", std::move(secret), {HttpMethod::Post}};
}
// The webhook node "w1" on `board`.
void add_webhook_node(TestBoard& board, std::optional<std::string> secret) {
  board.add("w1", "hook", NodeKind::Loop);
  board.set("w1", webhook(std::move(secret)));
}

// ---- Tools ----

TEST(GuiNodeInspectors, ToolPresetsSendTheCapabilityAbsentOrSetAndKeepToolIdAndEnvVar) {
  struct Case {
    std::string replicated, picked;
    std::optional<std::string> sent;
  };
  const std::vector<Case> cases = {
      {"net", "", std::nullopt}, {"", "net", "net"}, {"", "install", "install"}, {"net", "root", "root"}};
  for (const auto& k : cases) {
    Panel p;
    p.board.add("t1", "github", NodeKind::Tool);
    p.board.set("t1", protocol::ToolConfig{"gh", "GH_TOKEN", k.replicated});
    p.selection = {"t1"};
    p.run(at(-1, -1));
    const auto hit = p.find([&](const NodeEdit& e, const auto&) {
      return std::get<ToolEdit>(e.fields).dirty && std::get<ToolEdit>(e.fields).capability == k.picked;
    });
    ASSERT_TRUE(hit) << "no chip picks '" << k.picked << "'";
    EXPECT_EQ(capability_description(p.edit.kind<ToolEdit>().capability), capability_description(k.picked))
        << "shown at once";
    const auto sent = only<c::UpdateTool>(p.settle());
    ASSERT_EQ(sent.size(), 1u) << k.picked;
    EXPECT_EQ(sent[0], (c::UpdateTool{"t1", "gh", "GH_TOKEN", k.sent}));
  }
}

TEST(GuiNodeInspectors, AnUnknownCapabilityIsItsOwnDescription) {
  EXPECT_EQ(capability_description("Net"), "Net");
  EXPECT_EQ(capability_description("net"), "Egress: the wired body can reach the internet (curl, apt fetch).");
}

// ---- Collections ----

TEST(GuiNodeInspectors, UpdatePortalLeavesTheCollectionOutUnlessRenamed) {
  struct Case {
    std::string name, collection, aggregate;
    std::optional<std::string> sent_collection;
  };
  const std::vector<Case> cases = {
      {"books", "books", "SELECT a FROM b GROUP BY a", std::nullopt},
      {"books", "novels", "SELECT a FROM b GROUP BY a", "novels"},
      {"books", "books", "", std::nullopt},
  };
  for (const auto& k : cases) {
    TestBoard b;
    b.add("g1", k.name, NodeKind::Graph);
    b.set("g1", protocol::PortalAggregate{"SELECT x FROM y GROUP BY x"});
    const BoardNode g = b.node("g1");
    NodeEdit edit;
    edit.loaded = "g1";
    load_edit_buffers(edit, g);
    edit.kind<PortalEdit>().collection = k.collection;
    edit.kind<PortalEdit>().aggregate = k.aggregate;
    edit.kind<PortalEdit>().dirty = true;
    const auto cmds = commit_edit_buffers(edit, &g, Clock::time_point{});
    ASSERT_EQ(cmds.size(), 1u);
    EXPECT_EQ(cmds[0], net::Cmd(c::UpdatePortal{"g1", k.sent_collection, k.aggregate})) << k.collection;
  }
}

TEST(GuiNodeInspectors, TypingInTheAggregateSendsUpdatePortalWithoutCollection) {
  Panel p;
  p.board.add("g1", "books", NodeKind::Graph);
  p.board.set("g1", protocol::RecordCount{7});
  p.selection = {"g1"};
  p.run(at(-1, -1));
  ASSERT_TRUE(
      p.find([](const NodeEdit& e, const auto&) { return std::get<PortalEdit>(e.fields).aggregate == "S"; }, "S"));
  const auto sent = only<c::UpdatePortal>(p.settle());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (c::UpdatePortal{"g1", std::nullopt, "S"}));
}

// ---- Scripts ----

TEST(GuiNodeInspectors, RunTwiceQueuesTwoRunScriptWithTheSameInput) {
  Panel p;
  p.board.add("s1", "sum", NodeKind::Script);
  p.selection = {"s1"};
  p.run(at(-1, -1));  // opens the script: its run input is held from here on
  p.edit.kind<ScriptEdit>().input = "{\"n\":3}";
  p.run(at(-1, -1));
  EXPECT_EQ(p.edit.kind<ScriptEdit>().input, "{\"n\":3}") << "the input is no buffer the node reloads";
  const auto hit = p.find([](const NodeEdit&, const auto& cmds) { return !only<c::RunScript>(cmds).empty(); });
  ASSERT_TRUE(hit);
  auto runs = only<c::RunScript>(p.click(hit->first, hit->second));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0], (c::RunScript{"s1", "{\"n\":3}"}));
  EXPECT_EQ(p.edit.kind<ScriptEdit>().input, "{\"n\":3}");
}

TEST(GuiNodeInspectors, ScriptCapabilitiesComeFromItsWires) {
  const ui::Rgba8 accent{1, 2, 3, 255};
  TestBoard b;
  b.add("s1", "sum", NodeKind::Script);
  b.add("a1", "alpha", NodeKind::Agent);
  b.add("d1", "orders", NodeKind::Table);
  b.add("v1", "keys", NodeKind::Vault);
  const std::vector<std::tuple<std::string, std::string, WireKind>> wires = {
      {"s1", "a1", WireKind::Comms},      {"a1", "s1", WireKind::Comms}, {"d1", "s1", WireKind::DataAccess},
      {"s1", "d1", WireKind::DataAccess}, {"s1", "v1", WireKind::Comms}, {"s1", "gone", WireKind::Comms}};
  for (const auto& [from, to, kind] : wires) b.wire(from, to, kind);
  const BoardView board(b.world);
  const std::vector<CapabilityLine> want = {{"send \u2192 alpha", accent},
                                            {"\u2190 invoked by alpha", theme::kSlate},
                                            {"read/write \u2192 orders/*", accent},
                                            {"read/write \u2192 orders/*", accent}};
  EXPECT_EQ(script_capability_lines(board, "s1", accent), want);
  b.clear_wires();
  b.wire("s1", "v1", WireKind::Comms);
  EXPECT_TRUE(script_capability_lines(BoardView(b.world), "s1", accent).empty());
}

TEST(GuiNodeInspectors, ModuleAndLastRunLines) {
  EXPECT_EQ(script_module_line(std::string(40, 'a')).text,
            "\u25CF WASM TOOL ATTACHED (module aaaaaaaaaaaa\u2026) \u2014 RUN executes this");
  EXPECT_EQ(script_module_line(std::string("\u00e9\u00e9\u00e9")).text,
            "\u25CF WASM TOOL ATTACHED (module \u00e9\u00e9\u00e9\u2026) \u2014 RUN executes this");
  EXPECT_EQ(script_module_line(std::string()).colour, theme::kGoldDim);
  EXPECT_FALSE(script_last_run_line(std::nullopt));
  EXPECT_FALSE(script_last_run_line(protocol::ScriptResult{true, "x", 5, 0}));
  const auto err = script_last_run_line(protocol::ScriptResult{false, "trap", 42, 3});
  ASSERT_TRUE(err);
  EXPECT_EQ(err->text, "LAST RUN #3: ERR (fuel 42)");
  EXPECT_EQ(err->colour, theme::kDanger);
}

// ---- Contexts ----

TEST(GuiNodeInspectors, TypingInTheDocumentKeepsTheCaretAndSendsTheWholeText) {
  Panel p;
  p.board.add("c1", "notes", NodeKind::Context);
  p.board.set("c1", protocol::DocText{"ab\u00e9"});
  p.selection = {"c1"};
  p.run(at(-1, -1));
  const auto hit = p.find(
      [](const NodeEdit& e, const auto&) { return std::get<DocEdit>(e.fields).text.find('Z') != std::string::npos; },
      "Z");
  ASSERT_TRUE(hit) << "no click reached the document editor";
  ASSERT_TRUE(p.edit.kind<DocEdit>().caret);
  EXPECT_EQ(p.edit.kind<DocEdit>().text.size(), std::string("ab\u00e9Z").size());
  const auto z = p.edit.kind<DocEdit>().text.find('Z');
  EXPECT_EQ(*p.edit.kind<DocEdit>().caret, char_count(std::string_view(p.edit.kind<DocEdit>().text).substr(0, z + 1)))
      << "a character index, after the typed letter";
  const auto sent = only<c::UpdateDoc>(p.settle());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (c::UpdateDoc{"c1", p.edit.kind<DocEdit>().text}));
  EXPECT_EQ(char_count("ab\u00e9de"), 5u);
}

// A transcript lands at the document's caret: at the end while the editor
// never reported one, where the caret stood when the editor lost the
// keyboard, and where the operator is typing; the editor then has the
// keyboard with its cursor after the insertion, and the whole text goes in
// one UpdateDoc.
TEST(GuiNodeInspectors, ADictatedTranscriptLandsAtTheDocumentCaret) {
  struct Case {
    std::string name;
    std::optional<size_t> caret;  // set while the editor is idle
    bool typing;                  // the operator types into the editor first
  };
  for (const Case& k : std::vector<Case>{
           {"no caret yet", std::nullopt, false}, {"caret kept", 2, false}, {"typing", std::nullopt, true}}) {
    SCOPED_TRACE(k.name);
    Panel p;
    AgentPanelEnv env;
    env.dictation.available = env.dictation.have_key = true;
    p.env = &env;
    p.board.add("c1", "notes", NodeKind::Context);
    p.board.set("c1", protocol::DocText{"ab\u00e9d"});
    p.selection = {"c1"};
    p.run(at(-1, -1));
    std::optional<std::pair<float, float>> editor;
    if (k.typing) {
      editor = p.find([](const NodeEdit& e,
                         const auto&) { return std::get<DocEdit>(e.fields).text.find('Z') != std::string::npos; },
                      "Z");
      ASSERT_TRUE(editor) << "no click reached the document editor";
    }
    if (k.caret) p.edit.kind<DocEdit>().caret = k.caret;
    const std::string before = p.edit.kind<DocEdit>().text;
    const size_t caret = p.edit.kind<DocEdit>().caret.value_or(char_count(before));
    const auto [want, after] = voice::insert_at_caret(before, caret, "hello world");
    env.transcript = "hello world";
    std::vector<net::Cmd> cmds;
    for (int i = 0; i < 3; ++i)
      for (auto& c : p.run(editor ? at(editor->first, editor->second) : at(-1, -1)).intents.cmds) cmds.push_back(c);
    EXPECT_FALSE(env.transcript) << "taken";
    EXPECT_EQ(p.edit.kind<DocEdit>().text, want);
    EXPECT_EQ(p.edit.kind<DocEdit>().caret, after);
    // The editor has the keyboard, its cursor after the insertion.
    for (auto& c : p.run(at(-1, -1, false, "Q")).intents.cmds) cmds.push_back(c);
    const std::string head(base::utf8_cut_chars(want, after));
    EXPECT_EQ(p.edit.kind<DocEdit>().text, head + "Q" + want.substr(head.size()));
    for (auto& c : p.settle()) cmds.push_back(c);
    const auto sent = only<c::UpdateDoc>(cmds);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].text, p.edit.kind<DocEdit>().text);
  }
}

// The content row carries the dictation button only with a key; a click
// on it asks for a toggle, and the error row's cross dismisses the error.
TEST(GuiNodeInspectors, TheContextDictatesThroughItsButtonAndDismissesItsError) {
  Panel p;
  AgentPanelEnv env;
  p.env = &env;
  p.board.add("c1", "notes", NodeKind::Context);
  p.selection = {"c1"};
  p.run(at(-1, -1));
  const auto toggled = [&](const NodeEdit&, const auto&) { return std::exchange(env.toggle_dictation, false); };
  EXPECT_FALSE(p.find(toggled)) << "no button without a key";
  env.dictation.available = env.dictation.have_key = true;
  const auto mic = p.find(toggled);
  ASSERT_TRUE(mic) << "no dictation button";
  EXPECT_GT(mic->first, 1200) << "right-aligned in the content row";
  EXPECT_FALSE(env.dismiss_dictation_error);
  env.dictation.error = "transcription failed (http 403) \u2014 try again";
  const auto cross = p.find([&](const NodeEdit&, const auto&) { return env.dismiss_dictation_error; });
  ASSERT_TRUE(cross) << "no dismiss button on the error row";
  EXPECT_GT(cross->second, mic->second);
}

// ---- Triggers ----

TEST(GuiNodeInspectors, APauseClickSendsUpdateTriggerAtOnceWithTheConfigurationKept) {
  Panel p;
  add_webhook_node(p.board, "***");
  p.selection = {"w1"};
  p.run(at(-1, -1));
  EXPECT_TRUE(p.edit.kind<TriggerEdit>().enabled) << "no TriggerEnabled counts as enabled";
  const auto hit = p.find([](const NodeEdit&, const auto& cmds) { return !only<c::UpdateTrigger>(cmds).empty(); });
  ASSERT_TRUE(hit) << "no click paused the trigger";
  // The commit went in the frames of the click, not after the typing pause;
  // the same click on a fresh panel hands back exactly that one command.
  Panel q;
  add_webhook_node(q.board, "***");
  q.selection = {"w1"};
  q.run(at(-1, -1));
  const auto first = only<c::UpdateTrigger>(q.click(hit->first, hit->second));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], (c::UpdateTrigger{"w1", webhook("***"), false}));
}

TEST(GuiNodeInspectors, FireNowAndRotateQueueTheirCommandsOncePerClick) {
  Panel p;
  p.board.add("l1", "tick", NodeKind::Loop);
  p.board.set("l1", protocol::TriggerConfig{t::Timer{1000, "go"}});
  p.selection = {"l1"};
  p.run(at(-1, -1));
  const auto fire = p.find([](const NodeEdit&, const auto& cmds) { return !only<c::FireTrigger>(cmds).empty(); });
  ASSERT_TRUE(fire);
  EXPECT_EQ(only<c::FireTrigger>(p.click(fire->first, fire->second)), (std::vector<c::FireTrigger>{{"l1"}}));
  const auto rotate = p.find([](const NodeEdit&, const auto& cmds) { return !only<c::RotateNode>(cmds).empty(); });
  ASSERT_TRUE(rotate);
  EXPECT_TRUE(p.edit.kind<TriggerEdit>().enabled) << "neither touches the pause";
}

TEST(GuiNodeInspectors, EachStrategySwitchGivesItsConfigurationShape) {
  const protocol::TriggerConfig timer = t::Timer{5000, "p"};
  const protocol::TriggerConfig fetch = t::HttpFetch{HttpMethod::Post, "https://x", {{"A", "***"}}, "b", 9000};
  const protocol::TriggerConfig hook = t::Webhook{"gh", "***", {HttpMethod::Get}};
  struct Case {
    protocol::TriggerConfig from;
    TriggerStrategy to;
    protocol::TriggerConfig want;
  };
  const std::vector<Case> cases = {
      {timer, TriggerStrategy::Fetch, t::HttpFetch{HttpMethod::Get, "", {}, "", 5000}},
      {timer, TriggerStrategy::Webhook, t::Webhook{"", std::nullopt, {}}},
      {timer, TriggerStrategy::Cron, timer},
      {fetch, TriggerStrategy::Cron, t::Timer{9000, ""}},
      {fetch, TriggerStrategy::Webhook, t::Webhook{}},
      {hook, TriggerStrategy::Cron, t::Timer{kDefaultIntervalMs, ""}},
      {hook, TriggerStrategy::Fetch, t::HttpFetch{HttpMethod::Get, "", {}, "", kDefaultIntervalMs}},
      {hook, TriggerStrategy::Webhook, hook},
      {t::Timer{1, ""}, TriggerStrategy::Fetch, t::HttpFetch{HttpMethod::Get, "", {}, "", kMinIntervalMs}},
  };
  for (const auto& k : cases) EXPECT_EQ(switch_strategy(k.from, k.to), k.want) << static_cast<int>(k.to);
  EXPECT_EQ(trigger_kind_word(std::nullopt), "TRIGGER");
  EXPECT_EQ(trigger_kind_word(fetch), "FETCH");
  EXPECT_EQ(trigger_kind_colour(hook), theme::kSky);
}

TEST(GuiNodeInspectors, TheStrategySwitchInThePanelCommitsAFreshWebhook) {
  Panel p;
  p.board.add("l1", "tick", NodeKind::Loop);
  p.board.set("l1", protocol::TriggerConfig{t::Timer{2000, "go"}});
  p.selection = {"l1"};
  p.run(at(-1, -1));
  ASSERT_TRUE(p.find([](const NodeEdit& e, const auto&) {
    const auto& trigger = std::get<TriggerEdit>(e.fields).trigger;
    return trigger && std::holds_alternative<t::Webhook>(*trigger);
  }));
  const auto sent = only<c::UpdateTrigger>(p.settle());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (c::UpdateTrigger{"l1", t::Webhook{}, true}));
}

TEST(GuiNodeInspectors, AMaskedSecretGoesBackMaskedWhenOnlyThePathWasEdited) {
  Panel p;
  add_webhook_node(p.board, "***");
  p.selection = {"w1"};
  p.run(at(-1, -1));
  const auto path_of = [](const NodeEdit& e) {
    const auto& trigger = std::get<TriggerEdit>(e.fields).trigger;
    const auto* hook = trigger ? std::get_if<t::Webhook>(&*trigger) : nullptr;
    return hook != nullptr ? hook->path : std::string();
  };
  const auto hit =
      p.find([&](const NodeEdit& e, const auto&) { return path_of(e).find("new") != std::string::npos; }, "new");
  ASSERT_TRUE(hit) << "no click reached the path field";
  EXPECT_EQ(std::get<t::Webhook>(*p.edit.kind<TriggerEdit>().trigger).secret, "***");
  const auto sent = only<c::UpdateTrigger>(p.settle());
  ASSERT_EQ(sent.size(), 1u);
  const auto& hook = std::get<t::Webhook>(sent[0].config);
  EXPECT_EQ(hook.secret, "***") << "the mask tells the engine to keep its secret";
  EXPECT_NE(hook.path, "old");
  EXPECT_EQ(hook.methods, (std::vector<HttpMethod>{HttpMethod::Post}));

  // The echo arrives while the field still has the keyboard; more typing
  // is a second edit and a second commit.
  p.board.set("w1", sent[0].config);
  p.run(at(hit->first, hit->second, false, "/more"));
  const auto again = only<c::UpdateTrigger>(p.settle());
  ASSERT_EQ(again.size(), 1u) << "typing after the echo sent nothing";
  EXPECT_NE(std::get<t::Webhook>(again[0].config).path.find("/more"), std::string::npos);

  // A path typed with a leading slash over a selected text: the field keeps
  // showing the slash, the buffer holds the path without it, and the
  // commit still comes after the pause.
  ui::InputFrame select_all = at(hit->first, hit->second);
  select_all.ctrl = true;
  select_all.keys_down = {ui::key_code(ui::Key::A)};
  p.run(select_all);
  p.run(at(hit->first, hit->second, false, "//fresh"));
  for (int i = 0; i < 3; ++i) p.run(at(hit->first, hit->second), 100ms);
  const auto fresh = only<c::UpdateTrigger>(p.settle());
  ASSERT_EQ(fresh.size(), 1u) << "a stripped path kept the field editing";
  EXPECT_EQ(std::get<t::Webhook>(fresh[0].config).path, "fresh");
}

TEST(GuiNodeInspectors, ATypedSecretIsMaskedInTheBufferOnceCommitted) {
  TestBoard b;
  add_webhook_node(b, "***");
  const BoardNode loop = b.node("w1");
  NodeEdit edit;
  edit.loaded = "w1";
  load_edit_buffers(edit, loop);
  EXPECT_EQ(secret_field_text(std::get<t::Webhook>(*edit.kind<TriggerEdit>().trigger).secret), "")
      << "the mask is never shown";
  std::get<t::Webhook>(*edit.kind<TriggerEdit>().trigger).secret = "hunter2";
  edit.kind<TriggerEdit>().dirty = true;
  const BoardNode shown = b.node("w1");  // the masked echo
  const auto cmds = commit_edit_buffers(edit, &shown, Clock::time_point{});
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(std::get<t::Webhook>(std::get<c::UpdateTrigger>(cmds[0]).config).secret, "hunter2");
  EXPECT_EQ(std::get<t::Webhook>(*edit.kind<TriggerEdit>().trigger).secret, "***");
  EXPECT_TRUE(buffers_match_node(edit, shown)) << "the masked echo reads as the commit's";

  // Fetch header values the same way.
  b.add("f1", "feed", NodeKind::Loop);
  b.set("f1",
        protocol::TriggerConfig{t::HttpFetch{HttpMethod::Get, "https://x", {{"Authorization", "***"}}, "", 1000}});
  const BoardNode fetch = b.node("f1");
  NodeEdit f;
  f.loaded = "f1";
  load_edit_buffers(f, fetch);
  std::get<t::HttpFetch>(*f.kind<TriggerEdit>().trigger).headers.push_back({"X-Key", "k-123"});
  f.kind<TriggerEdit>().dirty = true;
  const auto sent = commit_edit_buffers(f, &fetch, Clock::time_point{});
  ASSERT_EQ(sent.size(), 1u);
  const auto& headers = std::get<t::HttpFetch>(std::get<c::UpdateTrigger>(sent[0]).config).headers;
  EXPECT_EQ(headers, (std::vector<std::pair<std::string, std::string>>{{"Authorization", "***"}, {"X-Key", "k-123"}}));
  EXPECT_EQ(std::get<t::HttpFetch>(*f.kind<TriggerEdit>().trigger).headers[1].second, "***");
}

TEST(GuiNodeInspectors, TheWebhookUrlIsTheEngineApiOriginAndCopiesAsShown) {
  struct Case {
    std::optional<std::string> base;
    std::string path, want;
  };
  const std::vector<Case> cases = {
      {"http://127.0.0.1:18423", "github/push", "http://127.0.0.1:18423/webhook/github/push"},
      {"https://box.example:8443/api", "x", "https://box.example:8443/webhook/x"},
      {"http://127.0.0.1:9", "", "http://127.0.0.1:9/webhook/<path>"},
      {std::nullopt, "p", "http://<server offline>/webhook/p"},
      {std::string(), "p", "http://<server offline>/webhook/p"},
  };
  for (const auto& k : cases) EXPECT_EQ(webhook_url(k.base, k.path), k.want);

  Panel p;
  p.api_base = "http://127.0.0.1:18423";
  add_webhook_node(p.board, std::nullopt);
  p.selection = {"w1"};
  p.run(at(-1, -1));
  std::string copied;
  const auto read_clipboard = [&] { p.frame.run(at(-1, -1), [&] { copied = ui::clipboard_text().value_or(""); }); };
  const auto hit = p.find([&](const NodeEdit&, const auto&) {
    read_clipboard();
    return copied == "http://127.0.0.1:18423/webhook/old";
  });
  EXPECT_TRUE(hit) << "Copy did not put the shown URL on the clipboard (last: " << copied << ")";
}

TEST(GuiNodeInspectors, TriggerEditingRules) {
  EXPECT_EQ(strip_leading_slashes("//a/b"), "a/b");
  EXPECT_EQ(strip_leading_slashes("///"), "");
  EXPECT_EQ(clamp_interval(10), 50u);
  EXPECT_EQ(clamp_interval(100'000'000), 86'400'000u);
  std::vector<HttpMethod> methods = {HttpMethod::Get, HttpMethod::Post, HttpMethod::Get};
  set_method(methods, HttpMethod::Get, false);
  EXPECT_EQ(methods, (std::vector<HttpMethod>{HttpMethod::Post}));
  set_method(methods, HttpMethod::Post, true);
  set_method(methods, HttpMethod::Put, true);
  EXPECT_EQ(methods, (std::vector<HttpMethod>{HttpMethod::Post, HttpMethod::Put}));
  EXPECT_FALSE(webhook_secret_after_edit(""));
  EXPECT_EQ(webhook_secret_after_edit("s"), "s");
  EXPECT_TRUE(method_has_body(HttpMethod::Patch));
  EXPECT_FALSE(method_has_body(HttpMethod::Head));
  EXPECT_EQ(arrow_glyph(std::nullopt), "\u25B6");
  EXPECT_EQ(arrow_glyph(protocol::Direction::Up), "\u25B2");
}

}  // namespace
}  // namespace vumo::gui::panels
