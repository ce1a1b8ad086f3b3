#include "vumo/engine/startup/webhook_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <string>

#include "vumo/base/setting_env.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/engine/common/setting_warning.hpp"

namespace vumo::engine::startup {

namespace {

std::string_view trimmed(std::string_view s) {
  auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

bool non_empty(const std::optional<std::string>& v) { return v && !v->empty(); }

}  // namespace

EnvLookup process_environment() { return base::process_env(); }

WebhookBind resolve_webhook_bind(const EnvLookup& env, const core::VumoConfig* config) {
  std::string text;
  if (auto v = env("VUMO_WEBHOOK_BIND")) {
    text = *v;
  } else if (config != nullptr) {
    text = config->webhook_bind;
  } else {
    text = std::string(kDefaultWebhookBind);
  }
  auto fallback = *net::parse_socket_addr(kDefaultWebhookBind);
  auto parsed = net::parse_socket_addr(text);
  if (parsed) return {*parsed, std::nullopt};
  return {fallback, SettingLine{LogLevel::kError,
                                fmt::format("[engine] webhook bind '{}' is not a valid SocketAddr ({}); using {}", text,
                                            parsed.error(), kDefaultWebhookBind)}};
}

namespace {

// A whole number from 1 up, or none.
std::optional<size_t> positive_count(std::string_view text) {
  text = trimmed(text);
  size_t value = 0;
  auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || err != std::errc{} || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

size_t count_setting(const EnvLookup& env, std::string_view name, size_t fallback, std::vector<SettingLine>& lines) {
  auto v = env(name);
  if (!v) return fallback;
  if (auto n = positive_count(*v)) return *n;
  lines.push_back(
      {LogLevel::kWarning, unusable_setting_line(name, *v, "a whole number from 1", std::to_string(fallback))});
  return fallback;
}

}  // namespace

ApiConnectionCaps resolve_api_connection_caps(const EnvLookup& env, std::optional<unsigned long> open_file_limit) {
  ApiConnectionCaps caps;
  caps.max_total = count_setting(env, "VUMO_API_MAX_CONNECTIONS", caps.max_total, caps.lines);
  caps.max_per_address = count_setting(env, "VUMO_API_MAX_CONNECTIONS_PER_ADDRESS", caps.max_per_address, caps.lines);
  if (open_file_limit) {
    const size_t limit = *open_file_limit;
    const size_t room = std::max<size_t>(limit > 2 * kDescriptorReserve ? limit - kDescriptorReserve : limit / 2, 1);
    if (caps.max_total > room) {
      caps.lines.push_back(
          {LogLevel::kWarning, fmt::format("[engine] API connection cap {} lowered to {} to fit the open-file limit {}",
                                           caps.max_total, room, limit)});
      caps.max_total = room;
    }
  }
  return caps;
}

HeldBoundSetting resolve_held_bound(const EnvLookup& env) {
  HeldBoundSetting out;
  out.bound.max_bytes = count_setting(env, "VUMO_HELD_MAX_BYTES", out.bound.max_bytes, out.lines);
  out.bound.max_prompts = count_setting(env, "VUMO_HELD_MAX_PROMPTS", out.bound.max_prompts, out.lines);
  return out;
}

ApiThreads resolve_api_threads(const EnvLookup& env, unsigned cores) {
  // Three quarters of the cores: a frame's batch of webhook answers goes out
  // at once, and how soon the callers' next requests are in depends on how
  // many threads write those answers and read what comes back.
  const size_t fallback = std::clamp<size_t>(cores * 3 / 4, 1, 16);
  std::vector<SettingLine> lines;
  ApiThreads out;
  out.count = count_setting(env, "VUMO_API_THREADS", fallback, lines);
  if (out.count > kMaxApiThreads) {
    lines.push_back({LogLevel::kWarning, fmt::format("[engine] VUMO_API_THREADS {} is more than {}; using {}",
                                                     out.count, kMaxApiThreads, fallback)});
    out.count = fallback;
  }
  if (!lines.empty()) out.line = std::move(lines.front());
  return out;
}

bool one_or_true(const std::optional<std::string>& value) {
  if (!value) return false;
  if (*value == "1") return true;
  std::string lower = *value;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower == "true";
}

bool resolve_require_auth(const EnvLookup& env, const core::VumoConfig* config) {
  if (auto v = env("VUMO_REQUIRE_AUTH")) return one_or_true(v);
  return config != nullptr && config->require_auth;
}

std::optional<std::string> resolve_owner_org(const EnvLookup& env) {
  auto v = env("JAXO_OWNER_ORG");
  if (!v) return std::nullopt;
  auto t = trimmed(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

SettingLine owner_org_line(const std::optional<std::string>& org) {
  if (org) return {LogLevel::kInfo, fmt::format("[engine] BOX SSO: membership gated to org {}", *org)};
  return {LogLevel::kInfo, "[engine] BOX SSO: OPEN (no owner org)"};
}

bool docker_body_spawner(const EnvLookup& env) {
  return env("VUMO_BODY_SPAWNER") == std::optional<std::string>("docker");
}

EmailRelayDecision resolve_email_relay(const EnvLookup& env, const std::optional<std::string>& owner_org) {
  auto url = env("VUMO_CONTROL_EMAIL_URL");
  auto secret = env("VUMO_CONTROL_EMAIL_SECRET");
  const bool has_url = non_empty(url);
  const bool has_secret = non_empty(secret);
  if (has_url && has_secret) {
    return {EmailRelaySettings{*url, *secret, owner_org},
            SettingLine{LogLevel::kInfo, fmt::format("[engine] email relay configured → {}", *url)}};
  }
  if (has_url || has_secret) {
    return {std::nullopt, SettingLine{LogLevel::kWarning,
                                      "[engine] email relay HALF-configured — need BOTH VUMO_CONTROL_EMAIL_URL and "
                                      "VUMO_CONTROL_EMAIL_SECRET; email sends will answer 503"}};
  }
  return {};
}

bool comms_on(const EnvLookup& env) {
  auto v = env("JAXO_COMMS");
  return !(v && trimmed(*v) == "0");
}

std::string comms_bind(const EnvLookup& env) {
  auto v = env("JAXO_COMMS_BIND");
  if (v && !trimmed(*v).empty()) return *v;
  return std::string(kDefaultCommsBind);
}

std::string advertised_relay_url(const EnvLookup& env, uint16_t bound_port) {
  auto v = env("JAXO_RELAY_URL");
  if (v && !trimmed(*v).empty()) return *v;
  return fmt::format("https://127.0.0.1:{}", bound_port);
}

std::string connect_ws_url(const core::VumoConfig* config, const net::SocketAddr& engine_addr) {
  const std::string published = config != nullptr ? config->public_ws_url : std::string();
  if (published.starts_with("ws://") || published.starts_with("wss://")) return published;
  if (!published.empty()) return "ws://" + published;
  return net::format_ws_url(engine_addr);
}

bool hosted_markers(const EnvLookup& env) {
  if (resolve_owner_org(env)) return true;
  auto v = env("VUMO_REQUIRE_AUTH");
  return v && trimmed(*v) == "1";
}

TrustedProxiesSetting resolve_trusted_proxies(const EnvLookup& env) {
  TrustedProxiesSetting out;
  auto v = env("VUMO_TRUSTED_PROXIES");
  if (!v || trimmed(*v).empty()) return out;
  std::vector<std::string> bad;
  auto proxies = runtime::api::TrustedProxies::parse(*v, &bad);
  for (const auto& entry : bad) {
    out.lines.push_back(
        {LogLevel::kWarning, fmt::format("[engine] VUMO_TRUSTED_PROXIES entry {} is no address or prefix — ignored",
                                         base::debug_quoted(entry))});
  }
  if (proxies.empty()) return out;
  out.lines.push_back({LogLevel::kInfo, fmt::format("[engine] logins behind the proxies {} are counted by the "
                                                    "address their X-Forwarded-For names",
                                                    trimmed(*v))});
  out.proxies = std::make_shared<const runtime::api::TrustedProxies>(std::move(proxies));
  return out;
}

}  // namespace vumo::engine::startup
