// The top bar's status group (activity, view switch, wallet chip and its
// hover text), the canvas overlays (connect card, banners) and the swarm
// row's remove control, drawn in a headless frame through a recording
// painter.
#include <gtest/gtest.h>

#include "vumo/gui/chrome/swarm_browser.hpp"
#include "vumo/gui/chrome/swarm_overlays.hpp"
#include "vumo/gui/chrome/top_bar_status.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::chrome {
namespace {

// The texts `draw` paints in a window (the first of a bold pair).
template <class Draw>
std::vector<ui::PaintOp> painted(ui::HeadlessFrame& frame, const ui::InputFrame& input, Draw&& draw) {
  ui::RecordingPainter rec;
  frame.run(input, [&] { ui::in_window("view", {0, 0}, {1280, 800}, [&] { draw(&rec); }); });
  std::vector<ui::PaintOp> out;
  for (const auto& op : rec.of(ui::PaintOp::Kind::Text)) {
    if (!out.empty() && out.back().text == op.text && out.back().a.y == op.a.y) continue;
    out.push_back(op);
  }
  return out;
}

std::optional<ui::PaintOp> find(const std::vector<ui::PaintOp>& ops, std::string_view text) {
  for (const auto& op : ops)
    if (op.text == text) return op;
  return std::nullopt;
}

// Hover, press, release at `at`.
template <class Draw>
void click(ui::HeadlessFrame& frame, ui::Vec2 at, Draw&& draw) {
  ui::InputFrame in;
  in.mouse_x = at.x;
  in.mouse_y = at.y;
  painted(frame, in, draw);
  in.mouse_down[0] = true;
  painted(frame, in, draw);
  in.mouse_down[0] = false;
  painted(frame, in, draw);
}

constexpr ui::Rgba8 kFresh = theme::kOkBright, kStale = theme::kWarnSoft, kGrey = theme::kTextMuted;

TEST(GuiAccount, TheWalletChipIsFreshBelowThreeMinutesAndSaysWhyWhenStale) {
  const struct {
    std::optional<int64_t> balance;
    std::optional<uint64_t> age;
    std::string amount;
    ui::Rgba8 colour;
    std::string caption;
    std::string tooltip;
  } cases[] = {
      {1234, 179, "$12.34", kFresh, "WALLET",
       "$12.34 of token credit in your org's wallet\nupdated 2m ago\n0 tokens burned by this swarm"},
      {1234, 180, "$12.34", kStale, "WALLET \u00b7 STALE",
       "$12.34 of token credit in your org's wallet\nlast confirmed 3m ago \u2014 we haven't been able to refresh it "
       "since, so it may be out of date\n0 tokens burned by this swarm"},
      {500, std::nullopt, "$5.00", kStale, "WALLET \u00b7 STALE",
       "$5.00 of token credit in your org's wallet\nlast confirmed at some point \u2014 we haven't been able to "
       "refresh "
       "it since, so it may be out of date\n0 tokens burned by this swarm"},
      {-250, 0, "-$2.50", kFresh, "WALLET",
       "-$2.50 of token credit in your org's wallet\nupdated just now\n0 tokens burned by this swarm"},
      {std::nullopt, 5, "$--", kGrey, "WALLET",
       "Wallet balance not loaded yet \u2014 it refreshes automatically once you're signed in\n0 tokens burned by this "
       "swarm"},
  };
  ui::HeadlessFrame frame;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    EXPECT_EQ(wallet_tooltip_text(c.balance, c.age, 0), c.tooltip);
    TopBarStatusInputs in;
    in.balance_cents = c.balance;
    in.balance_age = c.age;
    const auto ops = painted(frame, {}, [&](ui::Painter* p) { (void)draw_top_bar_status(in, 1272, 18, p); });
    const auto amount = find(ops, c.amount);
    ASSERT_TRUE(amount);
    EXPECT_EQ(amount->colour, c.colour);
    EXPECT_TRUE(find(ops, c.caption));
    EXPECT_TRUE(find(ops, "STANDBY"));
  }
}

TEST(GuiAccount, AgesAndBurnedTokensReadAsWritten) {
  const std::pair<uint64_t, std::string> ages[] = {{0, "just now"},   {59, "59s ago"},  {60, "1m ago"},
                                                   {3599, "59m ago"}, {3600, "1h ago"}, {7200, "2h ago"}};
  for (const auto& [s, text] : ages) EXPECT_EQ(describe_age(s), text) << s;
  const std::pair<uint64_t, std::string> tokens[] = {
      {0, "0"}, {999, "999"}, {1500, "1.5k"}, {999999, "1000.0k"}, {1000000, "1.0M"}, {2345678, "2.3M"}};
  for (const auto& [n, text] : tokens) EXPECT_EQ(burned_tokens_text(n), text) << n;
  EXPECT_NE(wallet_tooltip_text(100, 1, 1500).find("\n1.5k tokens burned by this swarm"), std::string::npos);
}

TEST(GuiAccount, TheGroupRunsRightToLeftAndActiveIsRed) {
  ui::HeadlessFrame frame;
  TopBarStatusInputs in;
  in.hosted_active = true;
  in.balance_cents = 100;
  in.balance_age = 1;
  const auto ops = painted(frame, {}, [&](ui::Painter* p) { (void)draw_top_bar_status(in, 1272, 18, p); });
  const auto active = find(ops, "ACTIVE"), graph = find(ops, "GRAPH"), canvas = find(ops, "CANVAS"),
             amount = find(ops, "$1.00"), caption = find(ops, "WALLET");
  ASSERT_TRUE(active && graph && canvas && amount && caption);
  EXPECT_EQ(active->colour, theme::kAccentText);
  EXPECT_GT(active->a.x, graph->a.x);
  EXPECT_GT(graph->a.x, canvas->a.x);
  EXPECT_GT(canvas->a.x, amount->a.x);
  EXPECT_GT(amount->a.x, caption->a.x);
  // A click on GRAPH while on the canvas: CANVAS no longer selected in the same frame.
  TopBarStatusOutcome out;
  click(frame, {graph->a.x + 2, graph->a.y + 2}, [&](ui::Painter* p) { out = draw_top_bar_status(in, 1272, 18, p); });
  EXPECT_EQ(out.view_mode, 1);
}

TEST(GuiAccount, TheConnectCardHintsAndItsButtonOpensTheMenu) {
  EXPECT_EQ(connect_card_hint("no swarm"), "Pick a swarm \u2014 or the JAXO menu (top-left).");
  EXPECT_EQ(connect_card_hint("alpha"), "Connecting\u2026 use the JAXO menu (top-left) to switch swarms.");
  EXPECT_EQ(connect_card_top_space(300), 0);
  EXPECT_EQ(connect_card_top_space(760), 200);
  EXPECT_EQ(connect_card_top_space(361.01f), 0.5f);

  ui::HeadlessFrame frame;
  ConnectCardInputs in;
  in.available = {1280, 700};
  in.swarm = "no swarm";  // a swarm so named reads like none
  bool menu_open = false;
  const auto ops = painted(frame, {}, [&](ui::Painter* p) { draw_connect_card(in, menu_open, p); });
  const auto heading = find(ops, "JAXO \u2014 pilot your swarm");
  const auto button = find(ops, "\u25BE  CONNECT A SWARM");
  ASSERT_TRUE(heading && button && find(ops, "Pick a swarm \u2014 or the JAXO menu (top-left)."));
  EXPECT_EQ(heading->colour, theme::kAccentText);
  EXPECT_NEAR(heading->a.y, 170 + 16 + 2, 1.0f);  // no logo: the top space, then 16
  click(frame, {button->a.x + 4, button->a.y + 4}, [&](ui::Painter* p) { draw_connect_card(in, menu_open, p); });
  EXPECT_TRUE(menu_open);

  // The dial's status, line by line, under the hint.
  in.swarm = "alpha";
  in.status = {"reconnecting to 'alpha'\u2026 3 s", "the link was lost 9 s ago"};
  const auto dialling = painted(frame, {}, [&](ui::Painter* p) { draw_connect_card(in, menu_open, p); });
  const auto hint = find(dialling, "Connecting\u2026 use the JAXO menu (top-left) to switch swarms.");
  const auto first = find(dialling, "reconnecting to 'alpha'\u2026 3 s");
  const auto second = find(dialling, "the link was lost 9 s ago");
  ASSERT_TRUE(hint && first && second);
  EXPECT_GT(first->a.y, hint->a.y);
  EXPECT_GT(second->a.y, first->a.y);
}

TEST(GuiAccount, TheBannersSayWhichSwarmAndWhatToDo) {
  EXPECT_EQ(connecting_banner_lines("alpha"), BannerLines{"\u27F3 connecting to alpha\u2026"});
  EXPECT_EQ(
      reconnect_failed_banner_lines("alpha"),
      (BannerLines{"\u26A0 couldn't reconnect to alpha", "Reopen it from the JAXO menu (top-left) to reconnect."}));
  EXPECT_EQ(superseded_banner_lines("alpha", "https://box.example"),
            (BannerLines{"\u26A0 SUPERSEDED \u2014 'alpha' was published",
                         "The remote copy at 'https://box.example' is now canonical. Edits here won't reach it."}));
  ui::HeadlessFrame frame;
  const auto ops = painted(frame, {}, [&](ui::Painter* p) { (void)draw_reconnect_failed_banner("alpha", {}, p); });
  ASSERT_EQ(ops.size(), 2u);
  EXPECT_EQ(ops[0].colour, theme::kWarnPale);
  EXPECT_EQ(ops[1].colour, theme::kText);

  // While the client keeps trying: what failed, when it tries next, and a
  // Retry that says it was clicked.
  const BannerLines details{"'alpha': gone", "retrying every 5 s \u2014 next try in 3 s"};
  EXPECT_EQ(reconnect_failed_banner_lines("alpha", details).size(), 5u);
  bool retry = false;
  const auto with =
      painted(frame, {}, [&](ui::Painter* p) { retry = draw_reconnect_failed_banner("alpha", details, p); });
  const auto next = find(with, "retrying every 5 s \u2014 next try in 3 s");
  const auto button = find(with, "\u21BB Retry");
  ASSERT_TRUE(find(with, "'alpha': gone") && next && button);
  EXPECT_GT(button->a.y, next->a.y);
  EXPECT_FALSE(retry);
  click(frame, {button->a.x + 4, button->a.y + 4},
        [&](ui::Painter* p) { retry = draw_reconnect_failed_banner("alpha", details, p); });
  EXPECT_TRUE(retry);
}

TEST(GuiAccount, ASecondRemoveReplacesThePendingActionAndLocalOrCurrentHaveNone) {
  files::SwarmEntry local, beta, gamma, current;
  local.name = "local";
  local.kind = files::SwarmKind::Remote;  // "local" by name, whatever its kind
  beta.name = "beta";
  gamma.name = "gamma";
  gamma.kind = files::SwarmKind::Remote;
  current.name = "alpha";
  ui::HeadlessFrame frame;
  std::optional<ChromeAction> pending;
  auto rows = [&](ui::Painter* p) {
    draw_swarm_row_tail(local, false, 10, 400, pending, p);
    draw_swarm_row_tail(current, true, 30, 400, pending, p);
    ui::IdScope b("beta");
    draw_swarm_row_tail(beta, false, 50, 400, pending, p);
    ui::IdScope g("gamma");
    draw_swarm_row_tail(gamma, false, 70, 400, pending, p);
  };
  const auto ops = painted(frame, {}, rows);
  std::vector<ui::Vec2> crosses;
  std::vector<std::string> badges;
  for (const auto& op : ops) {
    if (op.text == "\u2715")
      crosses.push_back({op.a.x + 3, op.a.y + 4});
    else
      badges.push_back(op.text);
  }
  ASSERT_EQ(crosses.size(), 2u);  // beta and gamma only
  EXPECT_EQ(badges, (std::vector<std::string>{"REMOTE", "LOCAL", "LOCAL", "REMOTE"}));
  click(frame, crosses[0], rows);
  EXPECT_EQ(pending, std::optional<ChromeAction>(connection::MenuRemove{"beta"}));
  click(frame, crosses[1], rows);
  EXPECT_EQ(pending, std::optional<ChromeAction>(connection::MenuRemove{"gamma"}));
}

}  // namespace
}  // namespace vumo::gui::chrome
