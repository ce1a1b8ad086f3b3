// The logic under the chrome views: the log ring and line cleaning, the
// /metrics reader and the gauge's timing, the mismatch guard, the tray's
// rows and clicks, the help table, the graph countdown and FIT, and the
// transcript checkpoint text.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_text.hpp"
#include "support/stub_http_server.hpp"
#include "vumo/gui/common/client_log.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/connection/reconnect.hpp"
#include "vumo/gui/connection/targets.hpp"
#include "vumo/gui/panels/engine_gauge.hpp"
#include "vumo/gui/panels/engine_log.hpp"
#include "vumo/gui/panels/graph_panels.hpp"
#include "vumo/gui/panels/keyboard_help.hpp"
#include "vumo/gui/panels/protocol_guard.hpp"
#include "vumo/gui/panels/tray.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::gui::panels {
namespace {

using namespace std::chrono_literals;

// An inbox holding `lines` as LogLine messages, as the link receive leaves them.
replication::MessageInbox inbox_of(const std::vector<std::string>& lines) {
  replication::MessageInbox inbox;
  auto& list = inbox.messages[typeid(net::LogLine)];
  for (const auto& l : lines) list.emplace_back(net::LogLine{l});
  return inbox;
}

TEST(GuiChrome, LogLinesKeepTheNewest500InArrivalOrder) {
  ecs::World world;
  world.init_resource<common::ClientLog>();
  std::vector<std::string> first;
  for (int i = 0; i < 501; ++i) first.push_back("line " + std::to_string(i));
  const ecs::Entity link = world.spawn(inbox_of(first));
  receive_log_lines(world);
  auto& log = *world.get_resource<common::ClientLog>();
  ASSERT_EQ(log.entries.size(), 500u);
  EXPECT_EQ(log.entries.front().line, "line 1");
  EXPECT_EQ(log.entries.back().line, "line 500");
  // A frame without messages changes nothing; the next frame's lines follow.
  receive_log_lines(world);
  EXPECT_EQ(log.entries.size(), 500u);
  world.insert(link, inbox_of({"later a", "later b"}));
  receive_log_lines(world);
  EXPECT_EQ(log.entries.front().line, "line 3");
  EXPECT_EQ(log.entries[498].line, "later a");
  EXPECT_EQ(log.entries[499].line, "later b");
  for (size_t i = 1; i < log.entries.size(); ++i) EXPECT_LE(log.entries[i - 1].at, log.entries[i].at);
}

TEST(GuiChrome, EngineLinesLoseTheirControlsAndStopAt4KiB) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"WIRE a\tb", "WIRE a\tb"},
      {"\x1b[31mred\x1b[0m", "[31mred[0m"},  // ESC goes, what followed it is plain text
      {"bell\x07 nul" + std::string(1, '\0') + "x\r\n", "bell nulx"},
      {"c1 \xc2\x9b"
       "2J and \xc2\x85 next",
       "c1 2J and  next"},
      {"del\x7f", "del"},
      {"caf\xc3\xa9 \xe2\x86\x92 ok", "caf\xc3\xa9 \xe2\x86\x92 ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(clean_log_line(c.in), c.out) << c.in;
  EXPECT_EQ(clean_log_line(std::string(10000, 'a')).size(), kLogLineCap);
  // The cut never splits a character.
  const std::string wide = std::string(kLogLineCap - 1, 'a') + "\xc3\xa9";
  EXPECT_EQ(clean_log_line(wide), std::string(kLogLineCap - 1, 'a'));
}

TEST(GuiChrome, LogLinesAreColouredByTheirExactFirstWordAndStampedInUtc) {
  struct Case {
    std::string text;
    ui::Rgba8 colour;
  };
  const std::vector<Case> cases = {
      {"WARN disk low", theme::kDanger},
      {"   WIRE a->b", theme::kCyan},
      {"WARNING not a tag", theme::kTextMuted},
      {"warn lower case", theme::kTextMuted},
      {"", theme::kTextMuted},
      {"MATERIALIZE x", theme::kMint},
      {"MSG", theme::kTextWhite},
      {"CHKPT\tseq 4", theme::kSlate},
  };
  for (const auto& c : cases) EXPECT_EQ(log_tag_colour(c.text), c.colour) << "'" << c.text << "'";
  using std::chrono::system_clock;
  const auto at = system_clock::time_point(
      std::chrono::milliseconds(((13 * 3600 + 5 * 60 + 9) * 1000LL) + 42 + 86'400'000LL * 20000));
  EXPECT_EQ(log_time_stamp(at), "13:05:09.042");
  EXPECT_EQ(log_time_stamp(system_clock::time_point(-1s)), "00:00:00.000");
}

TEST(GuiChrome, TheMetricsReaderTakesTheFirstLineOfTheExactName) {
  struct Case {
    std::string text;
    std::optional<double> value;
  };
  const std::vector<Case> cases = {
      {"jaxo_process_memory_bytes 42", 42},
      {"jaxo_process_memory_bytes{service=\"vumo-engine\"} 42", 42},
      {"  jaxo_process_memory_bytes 42  \r\n", 42},
      {"jaxo_process_memory_bytes_total 42", std::nullopt},
      {"# jaxo_process_memory_bytes 42", std::nullopt},
      {"jaxo_process_memory_bytes NaNx\njaxo_process_memory_bytes 7", std::nullopt},
      {"\n\njaxo_process_memory_bytes 1.5e3\n", 1500},
      {"other 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(prom_metric_value(c.text, "jaxo_process_memory_bytes"), c.value) << c.text;
}

TEST(GuiChrome, TheMetricsReaderReadsTheEnginesOwnMetrics) {
  // Captured from GET /metrics of a fresh engine.
  auto text = vumo::testing::read_text_file(std::string(VUMO_PANELS_TEST_DATA) + "/engine_metrics.txt");
  ASSERT_TRUE(text);
  const EngineMetrics m = engine_metrics_from_text(*text);
  EXPECT_EQ(m.memory_bytes, 52428800);
  EXPECT_EQ(m.peak_memory_bytes, 71303168);
  EXPECT_EQ(m.cpu_seconds, 0.264);
  EXPECT_EQ(m.es_atoms, 0);
}

struct GaugeRig {
  EngineGaugeState state;
  GaugeClock::time_point t0 = GaugeClock::now();
  std::vector<std::string> reported;
  int starts = 0;
  GaugeDeps deps(GaugeClock::duration at, bool connected = true) {
    GaugeDeps d;
    d.now = t0 + at;
    d.connected = connected;
    d.target = [] { return std::optional<GaugeTarget>(GaugeTarget{"http://127.0.0.1:1", "k"}); };
    d.start = [this](GaugeTarget, base::Sender<EngineGaugeSample>) { ++starts; };
    d.report = [this](const std::string& line) { reported.push_back(line); };
    return d;
  }
  void answer(GaugeClock::duration at, EngineGaugeSample s) {
    apply_gauge_sample(state, std::move(s), t0 + at, deps(at).report);
  }
};

EngineMetrics sample(std::optional<double> cpu, double mem = 100) { return EngineMetrics{cpu, mem, mem * 2, 3}; }

TEST(GuiChrome, TheGaugeTakesCpuFromTwoSamplesAndNoneFromABackwardsCounter) {
  GaugeRig g;
  g.answer(0s, sample(10.0));
  EXPECT_FALSE(g.state.cpu_percent);  // the first sample only shows the numbers
  EXPECT_EQ(g.state.memory_bytes, 100);
  EXPECT_EQ(g.state.es_atoms, 3);
  g.answer(2s, sample(10.5));
  ASSERT_TRUE(g.state.cpu_percent);
  EXPECT_FLOAT_EQ(*g.state.cpu_percent, 25.0f);
  g.answer(4s, sample(0.2));  // the engine restarted
  EXPECT_FALSE(g.state.cpu_percent);
  g.answer(6s, sample(0.6));  // measured from the new value
  EXPECT_FLOAT_EQ(*g.state.cpu_percent, 20.0f);
  // Without the CPU line: no percent, the previous CPU values stay.
  g.answer(8s, sample(std::nullopt, 300));
  EXPECT_FALSE(g.state.cpu_percent);
  EXPECT_EQ(g.state.memory_bytes, 300);
  EXPECT_EQ(g.state.prev_cpu_seconds, 0.6);
  EXPECT_EQ(g.state.prev_cpu_at, g.t0 + 6s);
  g.answer(10s, sample(1.4));
  EXPECT_FLOAT_EQ(*g.state.cpu_percent, 20.0f);  // over the 4 s since the last CPU value
}

TEST(GuiChrome, TheGaugeReportsAFailureOnceAndKeepsItsNumbers) {
  GaugeRig g;
  g.answer(0s, sample(1.0));
  g.answer(2s, std::string("connection refused"));
  g.answer(4s, std::string("connection refused"));
  g.answer(6s, std::string("HTTP 401 Unauthorized"));
  EXPECT_EQ(g.reported, (std::vector<std::string>{"[gui] engine-gauge /metrics poll failed: connection refused",
                                                  "[gui] engine-gauge /metrics poll failed: HTTP 401 Unauthorized"}));
  EXPECT_EQ(g.state.memory_bytes, 100);
  g.answer(8s, sample(2.0));
  EXPECT_FALSE(g.state.last_error);
  g.answer(10s, std::string("connection refused"));  // after a good sample it is news again
  EXPECT_EQ(g.reported.size(), 3u);
}

TEST(GuiChrome, TheGaugePollsOnceEvery2sAndDisconnectClearsTheNumbersButNotTheFlight) {
  GaugeRig g;
  poll_engine_gauge(g.state, g.deps(0s));
  EXPECT_EQ(g.starts, 1);
  EXPECT_TRUE(g.state.poll_in_flight);
  poll_engine_gauge(g.state, g.deps(5s));  // still in flight
  EXPECT_EQ(g.starts, 1);
  g.state.tx.send(sample(1.0));
  poll_engine_gauge(g.state, g.deps(5s));  // the answer arrives: a new poll at once (5 s since the last)
  EXPECT_EQ(g.starts, 2);
  g.state.tx.send(sample(2.0));
  poll_engine_gauge(g.state, g.deps(6s));
  EXPECT_EQ(g.starts, 2);  // 1 s after the last start
  EXPECT_FALSE(g.state.poll_in_flight);
  poll_engine_gauge(g.state, g.deps(7s));
  EXPECT_EQ(g.starts, 3);
  ASSERT_TRUE(g.state.memory_bytes);
  // Disconnected: every number goes in that frame; the flight and the poll time stay.
  poll_engine_gauge(g.state, g.deps(7100ms, false));
  EXPECT_FALSE(g.state.memory_bytes || g.state.peak_memory_bytes || g.state.es_atoms || g.state.cpu_percent);
  EXPECT_FALSE(g.state.prev_cpu_at || g.state.last_sample_at || g.state.last_error);
  EXPECT_TRUE(g.state.poll_in_flight);
  EXPECT_EQ(g.state.last_poll_at, g.t0 + 7s);
  // The flight's answer arriving after the link went is not reported.
  g.state.tx.send(std::string("connection refused"));
  poll_engine_gauge(g.state, g.deps(7200ms, false));
  EXPECT_FALSE(g.state.poll_in_flight);
  EXPECT_TRUE(g.reported.empty());
  EXPECT_FALSE(g.state.last_error);
  // No target: nothing starts.
  g.state.poll_in_flight = false;
  auto d = g.deps(20s);
  d.target = [] { return std::optional<GaugeTarget>(); };
  poll_engine_gauge(g.state, d);
  EXPECT_EQ(g.starts, 3);
}

TEST(GuiChrome, TheMetricsRequestCarriesTheEngineKeyAndReadsAtMost1MiB) {
  gui::testing::StubHttpServer stub;
  stub.on("GET", "/metrics", {200, "jaxo_process_memory_bytes{service=\"vumo-engine\"} 123\n"});
  stub.start();
  auto http = common::curl_http_client();
  const auto got = run_engine_gauge_worker(*http, stub.url() + "//", "sess_abc");
  ASSERT_TRUE(std::holds_alternative<EngineMetrics>(got)) << std::get<std::string>(got);
  EXPECT_EQ(std::get<EngineMetrics>(got).memory_bytes, 123);
  ASSERT_EQ(stub.seen().size(), 1u);
  EXPECT_EQ(stub.seen()[0].path, "/metrics");
  EXPECT_EQ(stub.seen()[0].headers.at("Authorization"), "Bearer sess_abc");
  stub.on("GET", "/metrics", {401, R"({"error":"unauthorized"})"});
  EXPECT_EQ(std::get<std::string>(run_engine_gauge_worker(*http, stub.url(), "")), "HTTP 401 Unauthorized");
  stub.on("GET", "/metrics", {200, std::string((1u << 20) + 16, '#')});
  EXPECT_TRUE(std::holds_alternative<std::string>(run_engine_gauge_worker(*http, stub.url(), "k")));
}

TEST(GuiChrome, TransportFailuresReadTheSameHoweverLongTheyTook) {
  EXPECT_EQ(without_elapsed_time("Operation timed out after 4001 milliseconds with 0 bytes received"),
            "Operation timed out with 0 bytes received");
  EXPECT_EQ(without_elapsed_time("Failed to connect to 127.0.0.1 port 9 after 0 ms: Couldn't connect to server"),
            "Failed to connect to 127.0.0.1 port 9: Couldn't connect to server");
  EXPECT_EQ(without_elapsed_time("after 3 ms"), "after 3 ms");
  EXPECT_EQ(without_elapsed_time("done after a while after 12 seconds"), "done after a while after 12 seconds");
  // Against a port nothing listens on, two polls give one text.
  auto http = common::curl_http_client();
  const auto a = run_engine_gauge_worker(*http, "http://127.0.0.1:9", "k");
  const auto b = run_engine_gauge_worker(*http, "http://127.0.0.1:9", "k");
  ASSERT_TRUE(std::holds_alternative<std::string>(a));
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::get<std::string>(a).find(" ms"), std::string::npos) << std::get<std::string>(a);
}

TEST(GuiChrome, TheGuardTakesExactlyTheMismatchRefusalAndTheLastOneWins) {
  ecs::World world;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(protocol_guard(world, "protocol doesn't match"));
  EXPECT_TRUE(protocol_guard(world, "protocol doesn't match"));
  for (const char* other : {"protocol doesn't match: engine 2", "Protocol doesn't match", "bad token", ""}) {
    EXPECT_FALSE(protocol_guard(world, other)) << other;
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  const std::string line =
      "[swarm] PROTOCOL MISMATCH: protocol doesn't match \u2014 refusing to sync with this engine (it runs a different "
      "protocol revision)\n";
  EXPECT_EQ(err, line + line);
  EXPECT_EQ(common::take_protocol_mismatch(world), "protocol doesn't match");
  EXPECT_EQ(common::take_protocol_mismatch(world), std::nullopt);
  // The slot is the world's: another client's world has seen nothing.
  ecs::World other;
  ASSERT_TRUE(protocol_guard(other, "protocol doesn't match"));
  EXPECT_EQ(common::take_protocol_mismatch(world), std::nullopt);
  EXPECT_EQ(common::take_protocol_mismatch(other), "protocol doesn't match");
}

// The guard's slot is what the connection's mismatch handler acts on.
TEST(GuiChrome, AGuardedRefusalTearsTheLinkDownAndTellsTheOperator) {
  ecs::World world;
  world.init_resource<common::ClientLog>();
  const ecs::Entity link = world.spawn();
  world.insert_resource(common::SwarmConnection{"box-a", std::nullopt, link});
  auto& reconnect = world.init_resource<common::ReconnectState>();
  reconnect.client = link;
  reconnect.connected = true;
  const ecs::Entity node = world.spawn(replication::Replicated{link, 7});
  const ecs::Entity own = world.spawn();
  connection::handle_protocol_mismatch(world);  // an empty slot: nothing happens
  EXPECT_TRUE(world.alive(node));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(protocol_guard(world, "protocol doesn't match"));
  connection::handle_protocol_mismatch(world);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(world.alive(link));
  EXPECT_FALSE(world.alive(node));
  EXPECT_TRUE(world.alive(own));
  EXPECT_FALSE(world.get_resource<common::ReconnectState>()->connected);
  EXPECT_FALSE(world.get_resource<common::ReconnectState>()->client);
  EXPECT_FALSE(world.get_resource<common::SwarmConnection>()->client);
  EXPECT_NE(err.find(protocol_mismatch_line("protocol doesn't match")), std::string::npos) << err;
  EXPECT_NE(err.find("1 replicated entities cleared; auto-reconnect stopped)\n"), std::string::npos) << err;
  const std::string notice =
      "Version mismatch with 'box-a': the remote engine runs a different protocol version. Redeploy the box "
      "engine or use a matching client.";
  EXPECT_NE(err.find(notice), std::string::npos);
  EXPECT_EQ(world.get_resource<common::ClientLog>()->entries.back().line, "WARN " + notice);
}

TEST(GuiChrome, TheTraySplitsItsTilesInTwoRowsAndClicksMoveTheSelection) {
  const std::vector<std::pair<size_t, std::pair<size_t, size_t>>> rows = {
      {0, {0, 0}}, {1, {1, 0}}, {2, {1, 1}}, {3, {2, 1}}, {9, {5, 4}}};
  for (const auto& [n, split] : rows) EXPECT_EQ(tray_row_sizes(n), split) << n;
  const PaletteEntry agent{PaletteKind::Template, "AGENT", "A", "1", {255, 59, 48, 255}};
  const PaletteEntry help{PaletteKind::Help, "HELP", "?", "", theme::kText};
  std::optional<size_t> selected;
  bool capture = true;
  EXPECT_FALSE(click_tray_tile(agent, 2, {selected, capture}));
  EXPECT_EQ(selected, 2u);
  EXPECT_FALSE(capture);
  EXPECT_FALSE(click_tray_tile(agent, 4, {selected, capture}));  // one click moves it
  EXPECT_EQ(selected, 4u);
  capture = true;
  EXPECT_TRUE(click_tray_tile(help, 5, {selected, capture}));  // HELP keeps the selection
  EXPECT_EQ(selected, 4u);
  EXPECT_FALSE(capture);
  EXPECT_FALSE(click_tray_tile(agent, 4, {selected, capture}));
  EXPECT_FALSE(selected);
  // Looks: selected, help and plain outlines.
  EXPECT_EQ(tray_tile_look(agent, true, true).outline_width, 2);
  EXPECT_EQ(tray_tile_look(agent, true, true).fill, theme::kTileSelected);
  EXPECT_EQ(tray_tile_look(agent, false, true).fill, theme::kTileHover);
  EXPECT_EQ(tray_tile_look(help, false, false).outline, help.colour);
  EXPECT_EQ(tray_tile_look(agent, false, false).outline, theme::kOutline);
}

TEST(GuiChrome, TheHelpTableHoldsItsRowsAlignedInOneColumn) {
  size_t rows = 0;
  for (const auto& s : help_sections()) rows += s.rows.size();
  EXPECT_EQ(help_sections().size(), 8u);
  EXPECT_EQ(rows, 46u);
  EXPECT_EQ(help_key_text("Q"), "  Q" + std::string(21, ' '));
  EXPECT_EQ(help_key_text("click near wire (~6px)"), "  click near wire (~6px) ");
  EXPECT_EQ(help_key_text("drop a .toml/.yaml/.json"), "  drop a .toml/.yaml/.json ");
  EXPECT_EQ(help_key_text("Alt + drag tile\u2192tile"), "  Alt + drag tile\u2192tile" + std::string(2, ' '));
  // Linux names Ctrl where the macOS build says Command.
  for (const auto& s : help_sections()) {
    EXPECT_EQ(std::string(s.title).find("Cmd"), std::string::npos);
    for (const auto& r : s.rows) EXPECT_EQ(std::string(r.key).find("Cmd"), std::string::npos) << r.key;
  }
}

TEST(GuiChrome, TheGraphPanelsCountDown) {
  const auto t0 = GraphClock::now();
  struct Case {
    uint32_t failures;
    std::optional<GraphClock::duration> elapsed;
    int64_t seconds;
  };
  const std::vector<Case> cases = {
      {0, std::nullopt, 1}, {0, 0s, 1},   {3, 0s, 8},  {3, 2500ms, 5}, {3, 3s, 5},
      {5, 0s, 15},          {9, 1ms, 14}, {3, 20s, 1}, {1, 1s, 1},
  };
  for (const auto& c : cases) {
    std::optional<GraphClock::time_point> last;
    if (c.elapsed) last = t0 - *c.elapsed;
    EXPECT_EQ(graph_retry_countdown(c.failures, last, t0), c.seconds) << c.failures;
  }
  GraphViewFields g;
  g.last_failure = GraphFailure{"GET /api/v1/graph/main", "connection refused", 3};
  g.last_attempt = t0;
  EXPECT_EQ(graph_retry_text(g, t0), "retrying in 8s (attempt 4)");
  EXPECT_EQ(graph_failure_line(*g.last_failure),
            "\u26a0 refresh failing (connection refused) \u2014 retrying (attempt 3)");
  g.loading = true;
  EXPECT_EQ(graph_retry_text(g, t0), "retrying\u2026");
  EXPECT_EQ(graph_status_text(g), "loading\u2026");
  g.loading = false;
  g.source = {GraphSourceKind::Live, "main"};
  g.node_count = 0;
  g.edge_count = 3;
  EXPECT_EQ(graph_status_text(g), "LIVE main  \u2022  empty graph (no wires yet)");
  g.node_count = 2;
  g.edge_count = 0;
  EXPECT_EQ(graph_status_text(g), "LIVE main  \u2022  2 nodes / 0 edges");
  g.source = {GraphSourceKind::Sample, ""};
  EXPECT_EQ(graph_status_text(g), "SAMPLE (demo data, by request)  \u2022  2 nodes / 0 edges");
}

}  // namespace
}  // namespace vumo::gui::panels
