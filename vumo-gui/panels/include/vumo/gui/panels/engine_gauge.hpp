#pragma once
// The engine gauge: CPU, resident and peak memory and the recognised ES
// workflows of the connected engine, read from its /metrics every 2 s on a
// worker and shown in the chrome.
//
// The request carries the operator API target's bearer (the engine's own
// key or session, never the control-plane token), ends after 4 s and reads
// at most 1 MiB. The CPU percent needs two samples; a counter that went
// backwards (the engine restarted) gives none for that interval. A failure
// is printed once per distinct text; the numbers stay until the swarm
// disconnects, which clears them.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>

#include "vumo/base/channel.hpp"
#include "vumo/base/result.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/inbox.hpp"

namespace vumo::gui::panels {

inline constexpr std::chrono::milliseconds kGaugeTimeout{4000};
inline constexpr std::chrono::milliseconds kGaugeInterval{2000};

struct EngineMetrics {
  std::optional<double> cpu_seconds;
  std::optional<double> memory_bytes;
  std::optional<double> peak_memory_bytes;
  std::optional<double> es_atoms;
  bool operator==(const EngineMetrics&) const = default;
};

// One worker's answer: the four values, or the failure text.
using EngineGaugeSample = std::variant<EngineMetrics, std::string>;

// The value of the first sample line named `name` (the text up to the first
// "{" or blank); none when no line is, or its last field is not a number.
std::optional<double> prom_metric_value(std::string_view text, std::string_view name);
EngineMetrics engine_metrics_from_text(std::string_view text);

// `text` without the " after {n} ms" / " after {n} milliseconds" clauses a
// transport failure carries.
std::string without_elapsed_time(std::string_view text);

// "HTTP 401 Unauthorized" and the like.
std::string http_status_text(long status);

// GET {base}/metrics with the bearer `key` (the answer or a failure text).
base::Result<std::string> fetch_engine_metrics(common::HttpClient& http, std::string_view base_url,
                                               std::string_view key, std::stop_token stop = {});
EngineGaugeSample run_engine_gauge_worker(common::HttpClient& http, std::string_view base_url, std::string_view key,
                                          std::stop_token stop = {});

using GaugeClock = std::chrono::steady_clock;

// World resource.
struct EngineGaugeState : common::Inbox<EngineGaugeSample> {
  std::optional<double> memory_bytes;
  std::optional<double> peak_memory_bytes;
  std::optional<double> es_atoms;
  std::optional<std::string> last_error;
  std::optional<float> cpu_percent;
  std::optional<GaugeClock::time_point> last_sample_at;
  std::optional<GaugeClock::time_point> last_poll_at;
  double prev_cpu_seconds = 0;
  std::optional<GaugeClock::time_point> prev_cpu_at;
  bool poll_in_flight = false;
};

// Where the poll goes: the operator API target's base URL and bearer.
struct GaugeTarget {
  std::string base_url;
  std::string api_key;
};

// What one frame of the poll needs from outside the world.
struct GaugeDeps {
  GaugeClock::time_point now;
  bool connected = false;
  // Asked only when a poll is due: none when the swarm has no API target.
  std::function<std::optional<GaugeTarget>()> target;
  // Starts the worker: (base URL, key, sender).
  std::function<void(GaugeTarget, base::Sender<EngineGaugeSample>)> start;
  // The failure line's sink (standard error in the client).
  std::function<void(const std::string&)> report;
};

// Applies one answer (the in-flight flag is cleared).
void apply_gauge_sample(EngineGaugeState& state, EngineGaugeSample sample, GaugeClock::time_point now,
                        const std::function<void(const std::string&)>& report);
// One frame: the waiting answers (while disconnected they only end the
// flight), then the disconnect reset or the next poll.
void poll_engine_gauge(EngineGaugeState& state, const GaugeDeps& deps);

// World resource: the client's HTTP client for the gauge (injectable).
struct GaugeHttp {
  std::shared_ptr<common::HttpClient> http;
};

// Update: the poll over SwarmConnection and the connected swarm's API
// target (the operator API rule, never its standalone fallback), workers on
// spawn_worker ("gui-gauge"), failures on standard error.
void poll_engine_gauge_system(ecs::World& world);

}  // namespace vumo::gui::panels
