#pragma once
// The engine metrics readout of the top bar, from the gauge poller's
// EngineGaugeState: CPU, resident and peak memory and the recognised
// workflows while the last sample is at most 6 s old, else one "engine —"
// whose hover text says why. Nothing at all while no swarm is connected.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "vumo/gui/panels/engine_gauge.hpp"
#include "vumo/gui/ui/painter.hpp"

namespace vumo::gui::chrome {

inline constexpr std::chrono::seconds kMetricsFresh{6};

// "13%" (no decimals), "512M" / "1.5G", "3"; "—" for none.
std::string metric_cpu_text(std::optional<float> percent);
std::string metric_memory_text(std::optional<double> bytes);
std::string metric_count_text(std::optional<double> count);

struct MetricText {
  std::string label, value, hover;
  bool operator==(const MetricText&) const = default;
};

// The readout: four metrics when fresh; else the single stale entry, whose
// label is "engine —" with an empty value.
struct MetricsReadout {
  bool fresh = false;
  std::vector<MetricText> metrics;
};
MetricsReadout engine_metrics_readout(const panels::EngineGaugeState& state, panels::GaugeClock::time_point now);

// At the cursor: a separator, then the readout; nothing when not `shown`.
// Returns the x where the readout ends.
float draw_engine_metrics(const panels::EngineGaugeState& state, bool shown, panels::GaugeClock::time_point now,
                          ui::Painter* paint = nullptr);

}  // namespace vumo::gui::chrome
