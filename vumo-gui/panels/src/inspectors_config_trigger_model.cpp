// The trigger inspector's editing rules, apart from the drawing.
#include <algorithm>

#include "vumo/gui/panels/inspectors_config.hpp"
#include "vumo/net/trigger_secrets.hpp"

namespace vumo::gui::panels {
namespace {

namespace t = protocol::trigger;

// The interval a fresh timer or fetch starts from: the one it replaces, if any.
uint64_t carried_interval(const protocol::TriggerConfig& config) {
  if (const auto* timer = std::get_if<t::Timer>(&config)) return clamp_interval(timer->interval_ms);
  if (const auto* fetch = std::get_if<t::HttpFetch>(&config)) return clamp_interval(fetch->interval_ms);
  return kDefaultIntervalMs;
}

}  // namespace

TriggerStrategy trigger_strategy(const protocol::TriggerConfig& config) {
  if (std::holds_alternative<t::HttpFetch>(config)) return TriggerStrategy::Fetch;
  if (std::holds_alternative<t::Webhook>(config)) return TriggerStrategy::Webhook;
  return TriggerStrategy::Cron;
}

protocol::TriggerConfig switch_strategy(const protocol::TriggerConfig& config, TriggerStrategy to) {
  if (trigger_strategy(config) == to) return config;
  switch (to) {
    case TriggerStrategy::Cron:
      return t::Timer{carried_interval(config), ""};
    case TriggerStrategy::Fetch: {
      t::HttpFetch fetch;
      fetch.interval_ms = carried_interval(config);
      return fetch;
    }
    case TriggerStrategy::Webhook:
      return t::Webhook{};
  }
  return config;
}

std::string_view trigger_kind_word(const std::optional<protocol::TriggerConfig>& config) {
  if (!config) return "TRIGGER";
  switch (trigger_strategy(*config)) {
    case TriggerStrategy::Fetch:
      return "FETCH";
    case TriggerStrategy::Webhook:
      return "WEBHOOK";
    case TriggerStrategy::Cron:
      break;
  }
  return "TRIGGER";
}

ui::Rgba8 trigger_kind_colour(const std::optional<protocol::TriggerConfig>& config) {
  if (!config) return theme::kYellow;
  switch (trigger_strategy(*config)) {
    case TriggerStrategy::Fetch:
      return theme::kCyan;
    case TriggerStrategy::Webhook:
      return theme::kSky;
    case TriggerStrategy::Cron:
      break;
  }
  return theme::kYellow;
}

std::string_view arrow_glyph(const std::optional<protocol::Direction>& orientation) {
  if (!orientation) return "\u25B6";
  switch (*orientation) {
    case protocol::Direction::Up:
      return "\u25B2";
    case protocol::Direction::Down:
      return "\u25BC";
    case protocol::Direction::Left:
      return "\u25C0";
    case protocol::Direction::Right:
      break;
  }
  return "\u25B6";
}

bool method_has_body(protocol::HttpMethod method) {
  using M = protocol::HttpMethod;
  return method == M::Post || method == M::Put || method == M::Patch;
}

uint64_t clamp_interval(uint64_t ms) { return std::clamp(ms, kMinIntervalMs, kMaxIntervalMs); }

std::string strip_leading_slashes(std::string_view path) {
  const auto first = path.find_first_not_of('/');
  return first == std::string_view::npos ? std::string() : std::string(path.substr(first));
}

void set_method(std::vector<protocol::HttpMethod>& methods, protocol::HttpMethod method, bool on) {
  const bool present = std::find(methods.begin(), methods.end(), method) != methods.end();
  if (on && !present) methods.push_back(method);
  if (!on) std::erase(methods, method);
}

std::string webhook_url(const std::optional<std::string>& api_base, std::string_view path) {
  const std::string shown_path = path.empty() ? std::string("<path>") : std::string(path);
  if (!api_base || api_base->empty()) return "http://<server offline>/webhook/" + shown_path;
  // The origin only: a base carrying a path of its own would misplace the route.
  const std::string& base = *api_base;
  const auto scheme_end = base.find("://");
  const size_t host_from = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const auto path_from = base.find_first_of("/?#", host_from);
  const std::string origin =
      scheme_end == std::string::npos ? "http://" + base.substr(0, path_from) : base.substr(0, path_from);
  return origin + "/webhook/" + shown_path;
}

bool is_masked(const std::optional<std::string>& value) { return value && *value == net::kSecretMask; }

std::string secret_field_text(const std::optional<std::string>& value) {
  return value && !is_masked(value) ? *value : std::string();
}

std::optional<std::string> webhook_secret_after_edit(std::string typed) {
  if (typed.empty()) return std::nullopt;
  return typed;
}

void toggle_trigger_pause(NodeEdit& edit) {
  TriggerEdit& trigger = edit.kind<TriggerEdit>();
  trigger.enabled = !trigger.enabled;
  trigger.dirty = true;
  edit.commit_now = true;
}

}  // namespace vumo::gui::panels
