#include "vumo/gui/panels/engine_gauge.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "vumo/base/log.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/connection/status_systems.hpp"
#include "vumo/gui/connection/text.hpp"
#include "vumo/transport/plugin.hpp"

namespace vumo::gui::panels {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<double> parse_double(std::string_view s) {
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string without_elapsed_time(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t at = text.find(" after ", i);
    if (at == std::string_view::npos) break;
    size_t j = at + 7;
    const size_t digits = j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    std::string_view unit;
    for (std::string_view u : {" milliseconds", " ms"}) {
      if (j > digits && text.substr(j, u.size()) == u) {
        unit = u;
        break;
      }
    }
    out.append(text.substr(i, at - i));
    if (unit.empty()) {
      out.append(" after ");
      i = at + 7;
    } else {
      i = j + unit.size();
    }
  }
  out.append(text.substr(i));
  return out;
}

std::optional<double> prom_metric_value(std::string_view text, std::string_view name) {
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    size_t name_end = 0;
    while (name_end < line.size() && line[name_end] != '{' && !is_blank(line[name_end])) ++name_end;
    if (line.substr(0, name_end) != name) continue;
    size_t last = line.size();
    while (last > 0 && !is_blank(line[last - 1])) --last;
    return parse_double(line.substr(last));
  }
  return std::nullopt;
}

EngineMetrics engine_metrics_from_text(std::string_view text) {
  return EngineMetrics{
      prom_metric_value(text, "jaxo_process_cpu_seconds_total"), prom_metric_value(text, "jaxo_process_memory_bytes"),
      prom_metric_value(text, "jaxo_process_peak_memory_bytes"), prom_metric_value(text, "jaxo_es_atoms")};
}

std::string http_status_text(long status) { return "HTTP " + common::status_with_reason(status); }

base::Result<std::string> fetch_engine_metrics(common::HttpClient& http, std::string_view base_url,
                                               std::string_view key, std::stop_token stop) {
  common::HttpRequest req;
  req.url = fmt::format("{}/metrics", connection::strip_trailing_slashes(base_url));
  req.headers.emplace_back("Authorization", fmt::format("Bearer {}", key));
  common::HttpLimits limits;
  limits.timeout = kGaugeTimeout;
  limits.answer_cap = common::kHttpDefaultAnswerCap;
  limits.stop = std::move(stop);
  auto answer = http.request(req, limits);
  // The transport names how long it waited; without that a stalled or gone
  // engine gives the same text each poll and is reported once.
  if (!answer) return base::Err("{}", without_elapsed_time(answer.error()));
  if (answer->status < 200 || answer->status > 299) return base::Err("{}", http_status_text(answer->status));
  return std::move(answer->body);
}

EngineGaugeSample run_engine_gauge_worker(common::HttpClient& http, std::string_view base_url, std::string_view key,
                                          std::stop_token stop) {
  auto text = fetch_engine_metrics(http, base_url, key, std::move(stop));
  if (!text) return text.error();
  return engine_metrics_from_text(*text);
}

void apply_gauge_sample(EngineGaugeState& state, EngineGaugeSample sample, GaugeClock::time_point now,
                        const std::function<void(const std::string&)>& report) {
  state.poll_in_flight = false;
  if (auto* failure = std::get_if<std::string>(&sample)) {
    if (state.last_error != *failure && report)
      report(fmt::format("[gui] engine-gauge /metrics poll failed: {}", *failure));
    state.last_error = std::move(*failure);
    return;
  }
  const auto& m = std::get<EngineMetrics>(sample);
  state.cpu_percent.reset();
  if (state.prev_cpu_at && m.cpu_seconds) {
    const double dt = std::chrono::duration<double>(now - *state.prev_cpu_at).count();
    if (*m.cpu_seconds >= state.prev_cpu_seconds && dt > 0) {
      state.cpu_percent = static_cast<float>((*m.cpu_seconds - state.prev_cpu_seconds) / dt * 100.0);
    }
  }
  if (m.cpu_seconds) {
    state.prev_cpu_seconds = *m.cpu_seconds;
    state.prev_cpu_at = now;
  }
  state.memory_bytes = m.memory_bytes;
  state.peak_memory_bytes = m.peak_memory_bytes;
  state.es_atoms = m.es_atoms;
  state.last_sample_at = now;
  state.last_error.reset();
}

void poll_engine_gauge(EngineGaugeState& state, const GaugeDeps& deps) {
  if (state.rx) {
    for (auto& sample : state.rx->drain()) {
      // An answer that outlived its link only ends the flight: the numbers
      // go below, and its failure would be the lost link's, told again.
      if (deps.connected)
        apply_gauge_sample(state, std::move(sample), deps.now, deps.report);
      else
        state.poll_in_flight = false;
    }
  }
  if (!deps.connected) {
    state.cpu_percent.reset();
    state.memory_bytes.reset();
    state.peak_memory_bytes.reset();
    state.es_atoms.reset();
    state.prev_cpu_at.reset();
    state.last_sample_at.reset();
    state.last_error.reset();
    return;
  }
  if (state.poll_in_flight) return;
  if (state.last_poll_at && deps.now - *state.last_poll_at < kGaugeInterval) return;
  if (!deps.target || !deps.start) return;
  auto target = deps.target();
  if (!target) return;
  state.last_poll_at = deps.now;
  state.poll_in_flight = true;
  deps.start(std::move(*target), state.tx);
}

void poll_engine_gauge_system(ecs::World& world) {
  auto& state = world.init_resource<EngineGaugeState>();
  auto& http = world.init_resource<GaugeHttp>();
  if (!http.http) http.http = common::curl_http_client();
  GaugeDeps deps;
  deps.now = GaugeClock::now();
  const auto* conn = world.get_resource<common::SwarmConnection>();
  deps.connected = conn != nullptr && conn->client && world.alive(*conn->client) &&
                   !world.has<transport::Disconnected>(*conn->client);
  // Read at poll time: OperatorApi itself is refreshed only a few times a
  // second and may still name the standalone engine right after a connect.
  deps.target = [conn, engine_api = world.get_resource<connection::EngineApi>()]() -> std::optional<GaugeTarget> {
    const auto api = connection::operator_api_for(conn, engine_api);
    const auto* t = std::get_if<connection::OperatorApiTarget>(&api.target);
    if (t == nullptr) return std::nullopt;
    return GaugeTarget{t->base_url, t->api_key};
  };
  deps.start = [client = http.http](GaugeTarget target, base::Sender<EngineGaugeSample> tx) {
    common::spawn_worker("gui-gauge", [client, target = std::move(target), tx = std::move(tx)](std::stop_token stop) {
      tx.send(run_engine_gauge_worker(*client, target.base_url, target.api_key, stop));
    });
  };
  deps.report = [](const std::string& line) { base::write_stderr_line(line); };
  poll_engine_gauge(state, deps);
}

}  // namespace vumo::gui::panels
