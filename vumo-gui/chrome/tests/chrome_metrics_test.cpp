// The engine metrics readout from gauge states built by hand.
#include <gtest/gtest.h>

#include "vumo/gui/chrome/metrics.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/region.hpp"

namespace vumo::gui::chrome {
namespace {

using namespace std::chrono_literals;

TEST(GuiChromeMetrics, ValueTexts) {
  EXPECT_EQ(metric_cpu_text(12.6f), "13%");
  EXPECT_EQ(metric_cpu_text(0.4f), "0%");
  EXPECT_EQ(metric_cpu_text(std::nullopt), "\u2014");
  EXPECT_EQ(metric_memory_text(536870912.0), "512M");
  EXPECT_EQ(metric_memory_text(1610612736.0), "1.5G");
  EXPECT_EQ(metric_memory_text(1024.0 * 1048576), "1.0G");
  EXPECT_EQ(metric_memory_text(1023.0 * 1048576), "1023M");
  EXPECT_EQ(metric_memory_text(std::nullopt), "\u2014");
  EXPECT_EQ(metric_count_text(3.0), "3");
  EXPECT_EQ(metric_count_text(std::nullopt), "\u2014");
}

TEST(GuiChromeMetrics, FreshSamplesShowFourMetricsAndStaleOnesOneLine) {
  const auto now = panels::GaugeClock::now();
  panels::EngineGaugeState s;
  // No sample yet.
  auto r = engine_metrics_readout(s, now);
  EXPECT_FALSE(r.fresh);
  ASSERT_EQ(r.metrics.size(), 1u);
  EXPECT_EQ(r.metrics[0].label, "engine \u2014");
  EXPECT_EQ(r.metrics[0].hover, "Engine metrics \u2014 no recent sample (engine unreachable or still starting)");

  // One sample: no CPU rate yet, the rest real.
  s.memory_bytes = 536870912.0;
  s.peak_memory_bytes = 1610612736.0;
  s.es_atoms = 2;
  s.last_sample_at = now - 6s;  // exactly 6 s is still fresh
  r = engine_metrics_readout(s, now);
  ASSERT_TRUE(r.fresh);
  EXPECT_EQ(r.metrics, (std::vector<MetricText>{
                           {"engine CPU", "\u2014", "Engine CPU over the last ~2s, % of one core (not this window's)"},
                           {"RSS", "512M", "Engine resident memory (current on Linux; peak on macOS)"},
                           {"PEAK", "1.5G", "Engine peak resident memory"},
                           {"workflows", "2", "Recognized workflows on this board (ES atoms)"},
                       }));

  // The engine went quiet: stale, with the poller's error.
  s.last_sample_at = now - 6001ms;
  s.last_error = "HTTP 503 Service Unavailable";
  r = engine_metrics_readout(s, now);
  EXPECT_FALSE(r.fresh);
  EXPECT_EQ(r.metrics[0].hover, "Engine metrics \u2014 no recent sample (HTTP 503 Service Unavailable)");
}

TEST(GuiChromeMetrics, NothingIsDrawnWithoutAConnection) {
  ui::HeadlessFrame frame;
  panels::EngineGaugeState s;
  s.cpu_percent = 50;
  s.last_sample_at = panels::GaugeClock::now();
  for (const bool shown : {false, true}) {
    ui::RecordingPainter rec;
    frame.run({}, [&] {
      ui::in_window("bar", {0, 0}, {1200, 40}, [&] { draw_engine_metrics(s, shown, panels::GaugeClock::now(), &rec); });
    });
    const auto texts = rec.of(ui::PaintOp::Kind::Text);
    if (!shown) {
      EXPECT_TRUE(rec.ops().empty());
      continue;
    }
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0].text, "engine CPU 50%");
    EXPECT_EQ(texts[0].colour, theme::kTextMuted);
    EXPECT_EQ(rec.of(ui::PaintOp::Kind::Line).size(), 1u);  // the separator
  }
}

}  // namespace
}  // namespace vumo::gui::chrome
