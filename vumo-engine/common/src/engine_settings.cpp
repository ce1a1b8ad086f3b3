#include "vumo/engine/common/engine_settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vumo/base/utf8.hpp"
#include "vumo/engine/common/setting_warning.hpp"

namespace vumo::engine {
namespace {

std::optional<int64_t> positive_int(std::string_view raw) {
  std::string_view s = base::utf8_trim(raw);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
  uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  // Any negative value is below 1; a positive one must fit.
  if (negative || magnitude < 1) return std::nullopt;
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
  return static_cast<int64_t>(magnitude);
}

int64_t positive(const base::EnvLookup& env, const char* name, int64_t fallback, const LogFn& log) {
  auto v = env(name);
  return positive_setting(name, v ? std::optional<std::string_view>(*v) : std::nullopt, fallback, log);
}

}  // namespace

int64_t positive_int_or(std::optional<std::string_view> raw, int64_t fallback) {
  if (!raw) return fallback;
  return positive_int(*raw).value_or(fallback);
}

int64_t positive_setting(std::string_view name, std::optional<std::string_view> raw, int64_t fallback,
                         const LogFn& log) {
  if (!raw) return fallback;
  if (auto n = positive_int(*raw)) return *n;
  warn_unusable_setting(log, name, *raw, "a whole number from 1", std::to_string(fallback));
  return fallback;
}

uint64_t clamp_delivery_timeout(int64_t ms) { return static_cast<uint64_t>(std::clamp<int64_t>(ms, 1'000, 599'000)); }

CompactCfg read_compact_cfg(const LogFn& log, const base::EnvLookup& env) {
  CompactCfg cfg;
  if (auto v = env("JAXO_AUTOCOMPACT")) cfg.enabled = base::utf8_trim(*v) != "0";
  if (auto v = env("JAXO_AUTOCOMPACT_FRACTION")) {
    const std::string t(base::utf8_trim(*v));
    char* end = nullptr;
    const double f = t.empty() ? 0 : std::strtod(t.c_str(), &end);
    if (!t.empty() && end == t.c_str() + t.size() && std::isfinite(f) && f > 0) {
      cfg.fraction = f;
    } else {
      warn_unusable_setting(log, "JAXO_AUTOCOMPACT_FRACTION", *v, "a number above 0", fmt::format("{}", cfg.fraction));
    }
  }
  cfg.min_tokens = positive(env, "JAXO_AUTOCOMPACT_MIN_TOKENS", 20'000, log);
  cfg.window_tokens = positive(env, "JAXO_MODEL_WINDOW_TOKENS", 200'000, log);
  return cfg;
}

EngineSettings read_engine_settings(const LogFn& log, const base::EnvLookup& env) {
  EngineSettings s;
  s.delivery_timeout_ms = clamp_delivery_timeout(positive(env, "JAXO_DELIVERY_TIMEOUT_MS", 30'000, log));
  s.compact = read_compact_cfg(log, env);
  s.conv_seed_budget_tokens = static_cast<uint64_t>(positive(env, "JAXO_CONV_SEED_BUDGET_TOKENS", 8'000, log));
  return s;
}

const EngineSettings& engine_settings(ecs::World& w, const LogFn& log) {
  if (const auto* s = w.get_resource<EngineSettings>()) return *s;
  return w.insert_resource(read_engine_settings(log));
}

}  // namespace vumo::engine
