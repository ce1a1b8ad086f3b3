// The chrome views drawn in a headless ImGui frame: what they paint (through
// a recording painter) and the intents a click on them returns; and the
// update banner's download reaching a stand-in xdg-open.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <fstream>
#include <thread>

#include "file_text.hpp"
#include "support/fake_opener.hpp"
#include "scoped_env.hpp"
#include "vumo/gui/common/open_url.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/panels/engine_log.hpp"
#include "vumo/gui/panels/gauge_view.hpp"
#include "vumo/gui/panels/graph_panels.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/gui/panels/keyboard_help.hpp"
#include "vumo/gui/panels/tray.hpp"
#include "vumo/gui/panels/update_banner.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::panels {
namespace {

using namespace std::chrono_literals;
using ui::PaintOp;

constexpr ui::Vec2 kOrigin{20, 30};

// Runs `draw` in a window at kOrigin for one frame with `input`.
template <class Draw>
auto in_frame(ui::HeadlessFrame& frame, const ui::InputFrame& input, Draw&& draw) {
  using R = decltype(draw());
  if constexpr (std::is_void_v<R>) {
    frame.run(input, [&] { ui::in_window("view", kOrigin, {1200, 700}, draw); });
  } else {
    R out{};
    frame.run(input, [&] { ui::in_window("view", kOrigin, {1200, 700}, [&] { out = draw(); }); });
    return out;
  }
}

// A press and release at `at`: the second frame's result.
template <class Draw>
auto click(ui::HeadlessFrame& frame, ui::Vec2 at, Draw&& draw) {
  ui::InputFrame in;
  in.mouse_x = at.x;
  in.mouse_y = at.y;
  in_frame(frame, in, draw);
  in.mouse_down[0] = true;
  in_frame(frame, in, draw);
  in.mouse_down[0] = false;
  return in_frame(frame, in, draw);
}

std::vector<std::string> texts(const ui::RecordingPainter& p) {
  std::vector<std::string> out;
  for (const auto& op : p.of(PaintOp::Kind::Text)) out.push_back(op.text);
  return out;
}

const PaintOp* text_op(const ui::RecordingPainter& p, std::string_view text) {
  for (const auto& op : p.ops())
    if (op.kind == PaintOp::Kind::Text && op.text == text) return &op;
  return nullptr;
}

TEST(GuiChrome, TheLogWindowShowsItsCountAndStampedColouredLines) {
  ui::HeadlessFrame frame;
  common::ClientLog log;
  ui::RecordingPainter empty;
  in_frame(frame, {}, [&] { engine_log_view(log, &empty); });
  EXPECT_EQ(texts(empty),
            (std::vector<std::string>{"ENGINE LOG", "\u00b7 0", "\u00b7 ` toggle", "\u00b7 ? help", kLogFoldHint}));
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(47109042LL + 86'400'000LL * 19000));
  common::push_client_log_at(log, at, "WARN disk nearly full");
  common::push_client_log_at(log, at + 1s, "  DATA row");
  ui::RecordingPainter p;
  in_frame(frame, {}, [&] { engine_log_view(log, &p); });
  const PaintOp* stamp = text_op(p, "13:05:09.042  ");
  const PaintOp* line = text_op(p, "WARN disk nearly full");
  ASSERT_TRUE(stamp && line);
  EXPECT_EQ(stamp->colour, theme::kTextMuted);
  EXPECT_EQ(stamp->face, ui::FontFace::Mono);
  EXPECT_EQ(line->colour, theme::kDanger);
  EXPECT_EQ(line->a.y, stamp->a.y);
  EXPECT_GT(line->a.x, stamp->a.x);
  const PaintOp* second = text_op(p, "  DATA row");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->colour, theme::kTeal);
  EXPECT_GT(second->a.y, line->a.y);  // oldest first
  EXPECT_NE(text_op(p, "\u00b7 2"), nullptr);
}

// Folded, as it opens, the log shows its title and its newest line's first
// row only; a click on it unfolds it, and unfolded a click on its title
// folds it, while a click among its lines does neither.
TEST(GuiChrome, TheFoldedLogShowsItsNewestLineAndAClickUnfoldsIt) {
  ui::HeadlessFrame frame;
  common::ClientLog log;
  const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(47109042LL + 86'400'000LL * 19000));
  for (int i = 0; i < 30; ++i) common::push_client_log_at(log, at, "MSG line " + std::to_string(i));
  common::push_client_log_at(log, at + 1s, "WARN newest " + std::string(300, 'w'));
  const ui::Vec2 size{440, 140};
  struct Case {
    const char* what;
    bool expanded;
    std::optional<ui::Vec2> press;  // none: no click
    bool toggles;
    bool older_lines_shown;
  };
  const Case cases[] = {
      {"folded, left alone", false, std::nullopt, false, false},
      {"folded, its title clicked", false, ui::Vec2{kOrigin.x + 30, kOrigin.y + 5}, true, false},
      {"folded, its line clicked", false, ui::Vec2{kOrigin.x + 200, kOrigin.y + 20}, true, false},
      {"unfolded, its title clicked", true, ui::Vec2{kOrigin.x + 30, kOrigin.y + 5}, true, true},
      {"unfolded, its lines clicked", true, ui::Vec2{kOrigin.x + 200, kOrigin.y + 80}, false, true},
  };
  for (const Case& c : cases) {
    ui::RecordingPainter p;
    const auto draw = [&] {
      p = {};
      return engine_log_view(log, &p, {}, size, c.expanded);
    };
    const bool toggled = c.press ? click(frame, *c.press, draw) : in_frame(frame, {}, draw);
    EXPECT_EQ(toggled, c.toggles) << c.what;
    EXPECT_EQ(text_op(p, "MSG line 3") != nullptr, c.older_lines_shown) << c.what;
    EXPECT_NE(text_op(p, c.expanded ? kLogFoldHint : kLogUnfoldHint), nullptr) << c.what;
    EXPECT_NE(text_op(p, "\u00b7 31"), nullptr) << c.what;
    if (c.expanded) continue;
    // One row of the newest line, inside the window's width.
    size_t rows = 0;
    for (const auto& op : p.of(PaintOp::Kind::Text)) {
      if (op.colour != theme::kDanger) continue;
      ++rows;
      EXPECT_EQ(op.text.rfind("WARN newest ", 0), 0u) << c.what;
      EXPECT_LE(op.a.x + ui::text_size(op.face, op.text_size, op.text).x, kOrigin.x + size.x) << c.what;
      EXPECT_LE(op.a.y + op.text_size, kOrigin.y + kFoldedLogHeight - 12) << c.what;
    }
    EXPECT_EQ(rows, 1u) << c.what;
  }
}

TEST(GuiChrome, TheHelpCardListsEverySectionWithItsDescriptionsInOneColumn) {
  ui::HeadlessFrame frame;
  ui::RecordingPainter p;
  in_frame(frame, {}, [&] { keyboard_help_view(&p); });
  for (const auto& s : help_sections()) {
    const PaintOp* title = text_op(p, s.title);
    ASSERT_NE(title, nullptr) << s.title;
    EXPECT_EQ(title->colour, theme::kSlate);
    std::optional<float> column;
    for (const auto& r : s.rows) {
      const PaintOp* desc = text_op(p, r.description);
      ASSERT_NE(desc, nullptr) << r.description;
      EXPECT_EQ(desc->colour, theme::kTextSecondary);
      if (r.key.size() >= 22) continue;  // a long key pushes its description right
      if (!column) column = desc->a.x;
      EXPECT_FLOAT_EQ(desc->a.x, *column) << r.key;
    }
  }
  EXPECT_NE(text_op(p, "KEYBOARD / COMMANDS"), nullptr);
  EXPECT_NE(text_op(p, "\u00b7 ? to close"), nullptr);
}

// Scans the banner's row for the point whose click gives `want`.
std::optional<ui::Vec2> find_press(ui::HeadlessFrame& frame, const UpdateBannerInputs& in,
                                   bool UpdateBannerIntent::*want) {
  for (float x = kOrigin.x; x < kOrigin.x + 500; x += 5) {
    const ui::Vec2 at{x, kOrigin.y + 8};
    const UpdateBannerIntent got = click(frame, at, [&] { return update_banner_view(in); });
    if (got.*want) return at;
  }
  return std::nullopt;
}

TEST(GuiChrome, TheUpdateBannerAnnouncesWarnsAndReportsItsTwoButtons) {
  ui::HeadlessFrame frame;
  ui::RecordingPainter ok;
  in_frame(frame, {}, [&] { return update_banner_view({"1.4.0", true}, &ok); });
  ASSERT_EQ(texts(ok), std::vector<std::string>{"\u2b06 JAXO 1.4.0 is available"});
  EXPECT_EQ(ok.ops()[0].colour, theme::kUpdateOkText);
  ui::RecordingPainter old;
  in_frame(frame, {}, [&] { return update_banner_view({"2.0.0", false}, &old); });
  ASSERT_EQ(texts(old), (std::vector<std::string>{"\u2b06 JAXO 2.0.0 is available", std::string(kRedeployWarning)}));
  EXPECT_EQ(old.ops()[0].colour, theme::kWarnPale);
  EXPECT_EQ(update_banner_colours(false).border, theme::kUpdateOld);
  // Download sits right of the headline and ✕ right of Download; neither click reports the other.
  const UpdateBannerInputs in{"2.0.0", false};
  auto download = find_press(frame, in, &UpdateBannerIntent::download);
  auto dismiss = find_press(frame, in, &UpdateBannerIntent::dismiss);
  ASSERT_TRUE(download && dismiss);
  EXPECT_LT(download->x, dismiss->x);
  const UpdateBannerIntent d = click(frame, *download, [&] { return update_banner_view(in); });
  EXPECT_TRUE(d.download);
  EXPECT_FALSE(d.dismiss);
}

TEST(GuiChrome, TheTrayDrawsTwoRowsAndTheLegendAndClicksPickTiles) {
  std::vector<PaletteEntry> entries;
  for (const char* name : {"AGENT", "PIPE", "CHEST", "VAULT"}) {
    entries.push_back({PaletteKind::Template, name, "\u25a0", "", {255, 59, 48, 255}});
  }
  entries.push_back({PaletteKind::Help, "HELP", "?", "", theme::kText});
  std::optional<size_t> selected;
  bool capture = true;
  ui::HeadlessFrame frame;
  ui::RecordingPainter p;
  auto draw = [&](ui::Painter* paint) { return construction_tray(entries, {selected, capture}, paint); };
  in_frame(frame, {}, [&] { return draw(&p); });
  const auto fills = p.of(PaintOp::Kind::RectFilled);
  ASSERT_EQ(fills.size(), 5u);
  for (const auto& f : fills) {
    EXPECT_FLOAT_EQ(f.b.x - f.a.x, kTileWidth);
    EXPECT_FLOAT_EQ(f.b.y - f.a.y, kTileHeight);
  }
  EXPECT_EQ(fills[0].a.y, fills[2].a.y);  // three in the first row
  EXPECT_GT(fills[3].a.y, fills[2].a.y);  // two in the second
  EXPECT_EQ(fills[3].a.y, fills[4].a.y);
  EXPECT_LT(fills[3].a.x, fills[1].a.x);
  const auto lines = p.of(PaintOp::Kind::Line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_GT(lines[0].a.x, fills[4].b.x);  // the legend closes the second row
  EXPECT_EQ(lines[2].colour, theme::kInfo);
  EXPECT_NE(text_op(p, "RELATION"), nullptr);
  // Clicks: the second tile, then HELP (the selection stays).
  const ui::Vec2 tile{(fills[1].a.x + fills[1].b.x) / 2, (fills[1].a.y + fills[1].b.y) / 2};
  EXPECT_FALSE(click(frame, tile, [&] { return draw(nullptr); }));
  EXPECT_EQ(selected, 1u);
  EXPECT_FALSE(capture);
  const ui::Vec2 help{(fills[4].a.x + fills[4].b.x) / 2, (fills[4].a.y + fills[4].b.y) / 2};
  EXPECT_TRUE(click(frame, help, [&] { return draw(nullptr); }));
  EXPECT_EQ(selected, 1u);
  // An empty palette still draws the legend.
  entries.clear();
  ui::RecordingPainter none;
  in_frame(frame, {}, [&] { return draw(&none); });
  EXPECT_EQ(none.of(PaintOp::Kind::Line).size(), 3u);
  EXPECT_TRUE(none.of(PaintOp::Kind::RectFilled).empty());
}

TEST(GuiChrome, TheLogWindowShowsTheNewestLinesWithinTheSettingsLimits) {
  const auto now = std::chrono::system_clock::time_point(std::chrono::hours(24 * 20000));
  common::ClientLog log;
  for (int age : {300, 100, 10, 5, 1})
    common::push_client_log_at(log, now - std::chrono::seconds(age), std::to_string(age));
  struct Case {
    uint64_t max_entries;
    std::optional<std::chrono::seconds> max_age;
    size_t first;
  };
  const Case cases[] = {
      {500, std::nullopt, 0}, {200, std::chrono::seconds(120), 1}, {3, std::chrono::seconds(120), 2},
      {0, std::nullopt, 5},   {200, std::chrono::seconds(5), 3},   {200, std::chrono::seconds(0), 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(first_shown_log_entry(log, {c.max_entries, c.max_age, now}), c.first)
        << c.max_entries << " " << (c.max_age ? c.max_age->count() : -1);
  }
  ui::HeadlessFrame frame;
  ui::RecordingPainter shown;
  in_frame(frame, {}, [&] { engine_log_view(log, &shown, {200, std::chrono::seconds(120), now}); });
  const auto t = texts(shown);
  EXPECT_EQ(std::count(t.begin(), t.end(), "\u00b7 4"), 1) << t.size();
  EXPECT_EQ(std::count(t.begin(), t.end(), "300"), 0);
  EXPECT_EQ(std::count(t.begin(), t.end(), "100"), 1);
}

TEST(GuiChrome, TheGraphLoadingPanelShowsTheFailureAndOffersRetryAndSample) {
  ui::HeadlessFrame frame;
  GraphViewFields g;
  const auto now = GraphClock::now();
  ui::RecordingPainter loading;
  in_frame(frame, {}, [&] { return graph_loading_panel(g, {800, 600}, now, &loading); });
  EXPECT_EQ(texts(loading), std::vector<std::string>{"loading graph\u2026"});
  g.last_failure = GraphFailure{"GET /api/v1/graph/main", "HTTP 503 Service Unavailable", 1};
  g.last_attempt = now;
  ui::RecordingPainter failed;
  in_frame(frame, {}, [&] { return graph_loading_panel(g, {800, 600}, now, &failed); });
  EXPECT_EQ(texts(failed), (std::vector<std::string>{"COULDN'T LOAD THE GRAPH",
                                                     "GET /api/v1/graph/main \u2014 HTTP 503 Service Unavailable",
                                                     "retrying in 2s (attempt 2)"}));
  EXPECT_EQ(failed.ops()[0].colour, theme::kProblem);
  EXPECT_GT(failed.ops()[0].a.y, kOrigin.y + 600 * 0.28f - 1);
  bool retry = false, sample = false;
  for (float x = kOrigin.x + 200; x < kOrigin.x + 600 && !(retry && sample); x += 5) {
    for (float y = failed.ops()[2].a.y + 12; y < failed.ops()[2].a.y + 60; y += 6) {
      const auto got = click(frame, {x, y}, [&] { return graph_loading_panel(g, {800, 600}, now); });
      retry = retry || got.retry_now;
      sample = sample || got.show_sample;
    }
  }
  EXPECT_TRUE(retry);
  EXPECT_TRUE(sample);
}

// The graph view's own state drawn by the pieces it is given: the loading
// panel's buttons and the toolbar's ask for the view's actions.
TEST(GuiChrome, TheGraphViewsChromeAsksForTheViewsActions) {
  ecs::App app;
  add_graph_view_chrome(app);
  const auto& chrome = *app.world().get_resource<canvas::GraphViewChrome>();
  canvas::GraphViewState view;
  const auto now = GraphClock::now();
  view.error = connection::GraphLoadFailure{"http://127.0.0.1:9", "connection refused"};
  view.failures = 3;
  view.last_attempt = now;
  const GraphViewFields failing = graph_view_fields(view);
  EXPECT_EQ(graph_retry_text(failing, now), "retrying in 8s (attempt 4)");
  EXPECT_EQ(failing.source.kind, GraphSourceKind::None);

  using canvas::GraphViewAction;
  // Every action a piece drawn over an area of `size` offers, found by
  // clicking over the part `from`..`to` of it where its buttons stand.
  const auto offered = [&](const canvas::GraphViewChrome::Piece& piece, ui::Vec2 size, ui::Vec2 from, ui::Vec2 to) {
    ui::HeadlessFrame frame;
    std::set<GraphViewAction> seen;
    const canvas::Rect area{kOrigin, {kOrigin.x + size.x, kOrigin.y + size.y}};
    for (float y = from.y; y < to.y; y += 5) {
      for (float x = from.x; x < to.x; x += 8) {
        const ui::Vec2 at{kOrigin.x + x, kOrigin.y + y};
        if (auto got = click(frame, at, [&] { return piece(view, area, now); })) seen.insert(*got);
      }
    }
    return seen;
  };
  EXPECT_EQ(offered(chrome.loading_panel, {800, 400}, {250, 112}, {560, 240}),
            (std::set<GraphViewAction>{GraphViewAction::Retry, GraphViewAction::LoadSample}));
  canvas::replace_graph(view, connection::build_sample_graph(), canvas::GraphLoaded::Live);
  view.live_label = "http://127.0.0.1:9";
  view.error.reset();
  const GraphViewFields live = graph_view_fields(view);
  EXPECT_EQ(graph_status_text(live), "LIVE http://127.0.0.1:9  \u2022  7 nodes / 9 edges");
  EXPECT_FALSE(live.last_failure.has_value());
  EXPECT_EQ(offered(chrome.toolbar, {600, 42}, {2, 2}, {300, 30}),
            (std::set<GraphViewAction>{GraphViewAction::Refresh, GraphViewAction::Fit, GraphViewAction::Relayout}));
}

TEST(GuiChrome, GaugeLabelsSitInOneRow) {
  ui::HeadlessFrame frame;
  ui::RecordingPainter p;
  in_frame(frame, {}, [&] {
    gauge_label("CPU", "\u2014", "cpu", &p);
    gauge_label("RSS", "50.0 MB", "rss", &p);
  });
  EXPECT_EQ(texts(p), (std::vector<std::string>{"CPU \u2014", "RSS 50.0 MB"}));
  EXPECT_FLOAT_EQ(p.ops()[1].a.y, p.ops()[0].a.y);
  EXPECT_GT(p.ops()[1].a.x, p.ops()[0].a.x);
  for (const auto& op : p.ops()) EXPECT_EQ(op.colour, theme::kTextMuted);
  EXPECT_FLOAT_EQ(p.ops()[0].a.x, kOrigin.x + 8);
  ui::RecordingPainter blank;
  in_frame(frame, {}, [&] { gauge_label("CPU", "", "hover", &blank); });
  EXPECT_EQ(texts(blank), std::vector<std::string>{"CPU "});
}

using gui::testing::FakeOpener;

TEST(GuiChrome, DownloadRunsTheOpenerOnceWithOneArgumentAndNoSecrets) {
  FakeOpener fake;
  auto opener = [](std::string_view url) { return common::open_url(url); };
  ASSERT_TRUE(open_download("https://dl.example/jaxo-1.4.0.tgz?sig=a;b&c=$(id)", opener));
  EXPECT_EQ(fake.runs(1), 1u);
  const std::string seen = fake.text();
  EXPECT_NE(seen.find("argc=1\narg=https://dl.example/jaxo-1.4.0.tgz?sig=a;b&c=$(id)\n"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("secret-value-of"), std::string::npos) << seen;
  EXPECT_NE(seen.find("LANG=C.UTF-8"), std::string::npos);
  for (const char* refused : {"http://dl.example/jaxo.tgz", "http://127.0.0.1:8080/jaxo.tgz", "file:///etc/passwd",
                              "$(touch /tmp/x)", "javascript:alert(1)", "", "https://"}) {
    auto r = open_download(refused, opener);
    ASSERT_FALSE(r) << refused;
    EXPECT_EQ(r.error().rfind("could not open the browser: refusing ", 0), 0u) << r.error();
  }
  // The opens have returned: once no opener runs, the refused ones have
  // left nothing.
  ASSERT_TRUE(fake.settled());
  EXPECT_EQ(fake.text(), seen);
  common::join_workers_at_exit(base::Log::discard());
}

}  // namespace
}  // namespace vumo::gui::panels
