// The swarm browser and the top bar in a headless ImGui frame: a synthetic
// click on each entry (found where the recording painter saw its text) and
// the action, flags and form state it leaves.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "vumo/gui/chrome/swarm_browser.hpp"
#include "vumo/gui/chrome/top_bar.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::chrome {
namespace {

using namespace std::chrono_literals;
using connection::MenuAddLocal;
using connection::MenuAddRemote;
using connection::MenuConnect;
using connection::MenuRemove;

files::SwarmEntry local(std::string name, std::optional<std::string> bind = std::nullopt) {
  files::SwarmEntry e;
  e.name = std::move(name);
  e.kind = files::SwarmKind::Local;
  e.webhook_bind = std::move(bind);
  return e;
}

files::SwarmEntry remote(std::string name, std::string url) {
  files::SwarmEntry e;
  e.name = std::move(name);
  e.kind = files::SwarmKind::Remote;
  e.url = std::move(url);
  return e;
}

struct Browser {
  ui::HeadlessFrame frame;
  SwarmBrowser state;
  std::vector<files::SwarmEntry> entries{local("local"), remote("alpha", "https://alpha.example"), local("beta")};
  std::optional<std::string> account;
  std::string connected = "alpha";
  std::optional<std::string> status;
  SwarmProbes probes{[](const files::SwarmEntry& e) { return e.name == "beta"; }};

  std::optional<ChromeAction> draw(const ui::InputFrame& input, ui::RecordingPainter* rec = nullptr) {
    std::optional<ChromeAction> slot;
    BrowserInputs in;
    in.account = account;
    in.entries = entries;
    in.connected = connected;
    in.status = status;
    frame.run(input, [&] {
      ui::in_window("browser", {20, 30}, {420, 760}, [&] { draw_swarm_browser(state, in, probes, slot, rec); });
    });
    return slot;
  }
  // The texts one frame paints (the first of a bold pair), with their places.
  std::vector<ui::PaintOp> texts() {
    draw({});  // the first frame sizes the window
    ui::RecordingPainter rec;
    draw({}, &rec);
    std::vector<ui::PaintOp> out;
    for (const auto& op : rec.of(ui::PaintOp::Kind::Text)) {
      if (!out.empty() && out.back().text == op.text && out.back().a.y == op.a.y) continue;
      out.push_back(op);
    }
    return out;
  }
  bool shows(std::string_view text) {
    for (const auto& op : texts())
      if (op.text == text) return true;
    return false;
  }
  // Hover, press, release on `text`: the release frame's action.
  std::optional<ChromeAction> click(std::string_view text) {
    std::optional<ui::Vec2> at;
    for (const auto& op : texts())
      if (op.text == text && !at) at = ui::Vec2{op.a.x + 3, op.a.y + 4};
    EXPECT_TRUE(at) << "no text " << text;
    if (!at) return std::nullopt;
    const bool was_open = state.open;
    ui::InputFrame in;
    in.mouse_x = at->x;
    in.mouse_y = at->y;
    draw(in);
    in.mouse_down[0] = true;
    draw(in);
    in.mouse_down[0] = false;
    state.open = was_open;
    return draw(in);
  }
};

TEST(GuiChromeBrowser, EveryEntryWritesItsActionAndClosesTheBrowser) {
  struct Case {
    std::string text;
    bool signed_in;
    size_t selection;
    ChromeAction want;
  };
  const std::vector<Case> cases = {
      {"alpha", false, 0, MenuConnect{"alpha"}},  // the connected swarm too
      {"beta", false, 0, MenuConnect{"beta"}},
      {"\u2B07 EXPORT SWARM\u2026", false, 0, action::Export{false}},
      {"\u2B07 EXPORT SELECTION (3)\u2026", false, 3, action::Export{true}},
      {"\U0001F4E6 SAVE AS BLUEPRINT (3)", true, 3, action::SaveBlueprint{}},
      {"\U0001F4C1 BROWSE LIBRARY\u2026", true, 0, action::BrowseLibrary{}},
      {"\u2B06 PUBLISH SWARM", true, 0, action::Publish{}},
      {"ADD CREDITS", true, 0, action::AddCredits{}},
      {"ADD CARD / BILLING", true, 0, action::AddCard{}},
      {"\U0001F4E6 BOX PLAN", true, 0, action::BoxPlan{}},
      {"sign out", true, 0, action::SignOut{}},
  };
  for (const auto& c : cases) {
    Browser b;
    if (c.signed_in) b.account = "op@example.com";
    b.state.selection_count = c.selection;
    b.state.open = true;
    EXPECT_EQ(b.click(c.text), std::optional<ChromeAction>(c.want)) << c.text;
    EXPECT_FALSE(b.state.open) << c.text;
  }
}

TEST(GuiChromeBrowser, RemoveOnlyForRowsNeitherConnectedNorLocalAndItKeepsTheBrowserOpen) {
  Browser b;
  b.state.open = true;
  size_t crosses = 0;
  for (const auto& op : b.texts()) crosses += op.text == "\u2715" ? 1 : 0;
  EXPECT_EQ(crosses, 1u);  // "beta" only: "alpha" is connected, "local" is the default
  EXPECT_EQ(b.click("\u2715"), std::optional<ChromeAction>(MenuRemove{"beta"}));
  EXPECT_TRUE(b.state.open);
}

TEST(GuiChromeBrowser, SignedOutOffersNoAccountEntries) {
  Browser b;
  b.state.selection_count = 3;
  for (const char* hidden : {"\u21C4 ORGS & SWARMS\u2026", "\u25A4 ORG VIEW\u2026", "\U0001F4E6 SAVE AS BLUEPRINT (3)",
                             "\U0001F4C1 BROWSE LIBRARY\u2026", "\u2B06 PUBLISH SWARM", "ADD CREDITS", "sign out"}) {
    EXPECT_FALSE(b.shows(hidden)) << hidden;
  }
  EXPECT_TRUE(b.shows("\u2B06 sign in to publish"));
  EXPECT_TRUE(b.shows("not signed in"));
  EXPECT_TRUE(b.shows("\u2B07 EXPORT SELECTION (3)\u2026"));
  b.state.selection_count = 0;
  EXPECT_FALSE(b.shows("\u2B07 EXPORT SELECTION (0)\u2026"));
  b.account = "op@example.com";
  EXPECT_FALSE(b.shows("\U0001F4E6 SAVE AS BLUEPRINT (0)"));
  EXPECT_TRUE(b.shows("signed in as op@example.com"));
}

TEST(GuiChromeBrowser, StatusComesFirstInRedElseTheHeading) {
  Browser b;
  EXPECT_EQ(b.texts().front().text, "SWARMS");
  b.status = "engine refused";
  const auto first = b.texts().front();
  EXPECT_EQ(first.text, "\u26A0 engine refused");
  EXPECT_EQ(first.colour, theme::kDanger);
}

TEST(GuiChromeBrowser, OrganisationEntriesRaiseTheirFlagsAndClose) {
  for (const bool view : {false, true}) {
    Browser b;
    b.account = "op@example.com";
    b.state.open = true;
    EXPECT_FALSE(b.click(view ? "\u25A4 ORG VIEW\u2026" : "\u21C4 ORGS & SWARMS\u2026"));
    EXPECT_EQ(b.state.open_org_view, view);
    EXPECT_EQ(b.state.open_org_switcher, !view);
    EXPECT_FALSE(b.state.open);
  }
}

TEST(GuiChromeBrowser, NewLocalSwarmTakesTheTrimmedNameAndABlankNameDoesNothing) {
  Browser b;
  b.state.open = true;
  b.state.connect_remote_open = true;
  EXPECT_FALSE(b.click("+ NEW LOCAL SWARM"));
  EXPECT_TRUE(b.state.new_local_open);
  EXPECT_FALSE(b.state.connect_remote_open);  // the forms exclude each other
  EXPECT_TRUE(b.state.open);
  b.state.new_local_name = "   ";
  EXPECT_FALSE(b.click("create"));
  EXPECT_TRUE(b.state.new_local_open);
  b.state.new_local_name = "\u3000 word  ";  // an ideographic space is white space too
  EXPECT_EQ(b.click("create"), std::optional<ChromeAction>(MenuAddLocal{"word"}));
  EXPECT_EQ(b.state.new_local_name, "");
  EXPECT_FALSE(b.state.new_local_open);
  EXPECT_FALSE(b.state.open);
}

TEST(GuiChromeBrowser, ConnectRemoteWithAndWithoutLogin) {
  Browser b;
  b.state.open = true;
  EXPECT_FALSE(b.click("\u21C4 CONNECT REMOTE\u2026"));
  ASSERT_TRUE(b.state.connect_remote_open);
  b.state.remote_url = "  ";
  EXPECT_FALSE(b.click("connect"));  // a blank URL: nothing, the form stays
  EXPECT_TRUE(b.state.connect_remote_open);

  b.state.remote_url = " http://127.0.0.1:9 ";
  b.state.remote_key = " k1 ";
  EXPECT_EQ(b.click("connect"),
            std::optional<ChromeAction>(MenuAddRemote{"http://127.0.0.1:9", "http://127.0.0.1:9", "k1", "", ""}));
  EXPECT_EQ(b.state.remote_url, "");
  EXPECT_EQ(b.state.remote_key, "");
  EXPECT_FALSE(b.state.connect_remote_open);

  b.state.open = true;
  b.state.connect_remote_open = true;
  b.state.remote_name = " box ";
  b.state.remote_url = "https://box.example/";
  b.state.login_email = " op@example.com ";
  b.state.login_password = " pass word ";
  EXPECT_EQ(b.click("connect"), std::optional<ChromeAction>(
                                    MenuAddRemote{"box", "https://box.example/", "", "op@example.com", " pass word "}));
  EXPECT_EQ(b.state.login_password, "");
  EXPECT_EQ(b.state.login_email, "");
  EXPECT_EQ(b.state.remote_name, "");
}

TEST(GuiChromeBrowser, RowsShowProbingUntilTheirFirstResult) {
  Browser b;
  auto release = std::make_shared<std::atomic<bool>>(false);
  b.probes = SwarmProbes([release](const files::SwarmEntry& e) {
    for (int i = 0; i < 2000 && !release->load(); ++i) std::this_thread::sleep_for(1ms);
    return e.name == "beta";
  });
  auto dot_of = [&](const std::string& name) {
    const auto texts = b.texts();
    for (size_t i = 1; i < texts.size(); ++i)
      if (texts[i].text == name) return texts[i - 1];
    return ui::PaintOp{};
  };
  const auto before = dot_of("beta");
  EXPECT_EQ(before.text, "\u25CB");
  release->store(true);
  for (int i = 0; i < 200 && !b.probes.results().contains("beta"); ++i) {
    std::this_thread::sleep_for(5ms);
    b.probes.receive();
  }
  const auto after = dot_of("beta");
  EXPECT_EQ(after.text, "\u25CF");
  EXPECT_EQ(after.colour, theme::kOkBright);
  EXPECT_EQ(dot_of("local").text, "\u25CB");
}

// The bar: the four toggles, Escape, the dot's colours, "no swarm".
struct Bar {
  ui::HeadlessFrame frame;
  SwarmBrowser browser;
  connection::SwarmMenuState menu;
  SwarmProbes probes{[](const files::SwarmEntry&) { return false; }};
  TopBarInputs in;
  Bar() { menu.registry = files::SwarmRegistry{}; }

  TopBarOutcome draw(const ui::InputFrame& input, ui::RecordingPainter* rec = nullptr) {
    TopBarOutcome out;
    frame.run(input, [&] { out = draw_top_bar(in, browser, menu, probes, rec); });
    return out;
  }
  std::optional<ui::PaintOp> text(std::string_view t) {
    ui::RecordingPainter rec;
    draw({}, &rec);
    for (const auto& op : rec.of(ui::PaintOp::Kind::Text))
      if (op.text == t) return op;
    return std::nullopt;
  }
  TopBarOutcome click(ui::Vec2 at) {
    ui::InputFrame f;
    f.mouse_x = at.x;
    f.mouse_y = at.y;
    draw(f);
    f.mouse_down[0] = true;
    draw(f);
    f.mouse_down[0] = false;
    return draw(f);
  }
};

TEST(GuiChromeTopBar, WordmarkDotAndNameToggleTheBrowserAndEscapeClosesIt) {
  Bar bar;
  bar.in.swarm = "alpha";
  for (const char* item : {"JAXO", "\u25CB", "alpha"}) {
    const auto op = bar.text(item);
    ASSERT_TRUE(op) << item;
    bar.click({op->a.x + 3, op->a.y + 4});
    EXPECT_TRUE(bar.browser.open) << item;
    EXPECT_TRUE(bar.frame.window_drawn(kBrowserWindow));
    bar.click({op->a.x + 3, op->a.y + 4});
    EXPECT_FALSE(bar.browser.open) << item;
  }
  bar.browser.open = true;
  bar.in.escape = true;
  bar.draw({});
  EXPECT_FALSE(bar.browser.open);
  EXPECT_FALSE(bar.frame.window_drawn(kBrowserWindow));
}

TEST(GuiChromeTopBar, DotColoursAndTheEmptySwarmName) {
  Bar bar;
  EXPECT_TRUE(bar.text("no swarm"));
  EXPECT_EQ(bar.text("\u25CB")->colour, theme::kTextMuted);
  bar.in.connected = true;
  EXPECT_EQ(bar.text("\u25CF")->colour, theme::kOkBright);
  bar.menu.error = "link refused";
  EXPECT_EQ(bar.text("\u25CF")->colour, theme::kDanger);
  EXPECT_TRUE(bar.text("VISUAL AGENT ORCHESTRATION ENGINE"));
}

TEST(GuiChromeTopBar, GraphAndCanvasSwitchTheViewAndShowWhichIsOn) {
  Bar bar;
  const auto graph = bar.text("GRAPH");
  const auto canvas = bar.text("CANVAS");
  ASSERT_TRUE(graph && canvas);
  EXPECT_LT(canvas->a.x, graph->a.x);  // right to left: GRAPH nearer the edge
  EXPECT_EQ(graph->colour, theme::kTextMuted);
  EXPECT_EQ(canvas->colour, theme::kTextWhite);
  EXPECT_EQ(bar.click({graph->a.x + 3, graph->a.y + 4}).view_mode, std::optional<uint8_t>(1));
  bar.in.status.view_mode = 1;
  EXPECT_EQ(bar.text("GRAPH")->colour, theme::kTextWhite);
  EXPECT_EQ(bar.click({canvas->a.x + 3, canvas->a.y + 4}).view_mode, std::optional<uint8_t>(0));
  EXPECT_FALSE(bar.click({graph->a.x + 3, graph->a.y + 4}).view_mode);  // already the graph
}

// Whatever the row holds, it ends a gap left of the wallet caption (the
// status group's inner end); a click on its items is the bar's voice intent.
TEST(GuiChromeTopBar, TheVoiceControlsEndTheStatusGroupAndTheirClickIsTheBarsResult) {
  using voice::VoiceIntent;
  using voice::VoiceSnapshot;
  const std::string refusal = "comms.unauthorized \u2014 mint refused: HTTP 401 Unauthorized";
  const struct {
    const char* name;
    VoiceSnapshot snap;
    std::string last;     // the row's rightmost text
    std::string clicked;  // a text whose click gives `intent`
    VoiceIntent intent;
  } cases[] = {
      {"not joined",
       {"voice off", false, {}, false, false, false},
       std::string(voice::kJoinText),
       std::string(voice::kJoinText),
       VoiceIntent::Join},
      {"mic live, a speaker lit",
       {"in room", true, {"alice"}, true, false, true},
       std::string(voice::kMicLiveText),
       std::string(voice::kMicLiveText),
       VoiceIntent::ToggleMic},
      {"refused",
       {refusal, false, {}, true, false, false},
       refusal,
       std::string(voice::kLeaveText),
       VoiceIntent::Leave},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bar bar;
    bar.in.status.voice = c.snap;
    ui::RecordingPainter rec;
    bar.draw({}, &rec);
    std::optional<ui::PaintOp> graph, last, clicked;
    for (const auto& op : rec.of(ui::PaintOp::Kind::Text)) {
      if (op.text == "WALLET") graph = op;
      if (op.text == c.last) last = op;
      if (op.text == c.clicked) clicked = op;
    }
    ASSERT_TRUE(graph && last && clicked);
    float end = 0;
    bar.frame.run({}, [&] { end = last->a.x + ui::text_size(ui::FontFace::Sans, last->text_size, last->text).x; });
    EXPECT_NEAR(end, graph->a.x - 3 - 14, 1.0f);  // the caption pads its text by 3
    EXPECT_LT(last->a.y + 1, 36.0f);
    const TopBarOutcome out = bar.click({clicked->a.x + 3, clicked->a.y + 4});
    EXPECT_EQ(out.voice, c.intent);
    EXPECT_FALSE(out.view_mode);
  }
}

TEST(GuiChromeTopBar, TheBrowsersChoiceIsTheBarsResult) {
  Bar bar;
  bar.menu.registry->swarm = {local("local"), local("beta")};
  bar.browser.open = true;
  bar.draw({});
  ui::RecordingPainter rec;
  bar.draw({}, &rec);
  std::optional<ui::Vec2> at;
  for (const auto& op : rec.of(ui::PaintOp::Kind::Text))
    if (op.text == "beta") at = ui::Vec2{op.a.x + 3, op.a.y + 4};
  ASSERT_TRUE(at);
  const auto out = bar.click(*at);
  EXPECT_EQ(out.action, std::optional<ChromeAction>(MenuConnect{"beta"}));
  EXPECT_FALSE(bar.browser.open);
}

}  // namespace
}  // namespace vumo::gui::chrome
