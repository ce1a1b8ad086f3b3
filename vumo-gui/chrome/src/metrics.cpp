#include "vumo/gui/chrome/metrics.hpp"

#include <cmath>

#include <fmt/format.h>

#include "vumo/gui/panels/gauge_view.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::chrome {
namespace {

constexpr std::string_view kNone = "\u2014";

}  // namespace

std::string metric_cpu_text(std::optional<float> percent) {
  if (!percent) return std::string(kNone);
  return fmt::format("{}%", std::lround(static_cast<double>(*percent)));
}

std::string metric_memory_text(std::optional<double> bytes) {
  if (!bytes) return std::string(kNone);
  const double mib = *bytes / 1048576.0;
  if (mib >= 1024) return fmt::format("{:.1f}G", mib / 1024);
  return fmt::format("{}M", std::llround(mib));
}

std::string metric_count_text(std::optional<double> count) {
  if (!count) return std::string(kNone);
  return fmt::format("{}", static_cast<uint64_t>(std::max(*count, 0.0)));
}

MetricsReadout engine_metrics_readout(const panels::EngineGaugeState& state, panels::GaugeClock::time_point now) {
  MetricsReadout out;
  out.fresh = state.last_sample_at && now - *state.last_sample_at <= kMetricsFresh;
  if (!out.fresh) {
    const std::string why = state.last_error ? *state.last_error : "engine unreachable or still starting";
    out.metrics.push_back({"engine \u2014", "", fmt::format("Engine metrics \u2014 no recent sample ({})", why)});
    return out;
  }
  out.metrics = {
      {"engine CPU", metric_cpu_text(state.cpu_percent),
       "Engine CPU over the last ~2s, % of one core (not this window's)"},
      {"RSS", metric_memory_text(state.memory_bytes), "Engine resident memory (current on Linux; peak on macOS)"},
      {"PEAK", metric_memory_text(state.peak_memory_bytes), "Engine peak resident memory"},
      {"workflows", metric_count_text(state.es_atoms), "Recognized workflows on this board (ES atoms)"},
  };
  return out;
}

float draw_engine_metrics(const panels::EngineGaugeState& state, bool shown, panels::GaugeClock::time_point now,
                          ui::Painter* paint) {
  const ui::Vec2 start = ui::cursor_pos();
  if (!shown) return start.x;
  ui::vertical_rule(14, paint);
  const MetricsReadout readout = engine_metrics_readout(state, now);
  if (!readout.fresh) {
    const auto& stale = readout.metrics.front();
    const ui::Sensed s = ui::text_label("engine-stale", stale.label, ui::TextLook{10, theme::kTextMuted}, stale.hover,
                                        paint, ui::Vec2{start.x + 9 + 8, start.y});
    return s.max.x;
  }
  ui::set_cursor_pos({start.x + 9, start.y});
  for (const auto& m : readout.metrics) panels::gauge_label(m.label, m.value, m.hover, paint);
  return ui::cursor_pos().x;
}

}  // namespace vumo::gui::chrome
