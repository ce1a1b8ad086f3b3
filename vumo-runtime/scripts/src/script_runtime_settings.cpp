// The settings every script run starts with: fuel budget, model name and the
// runtime's bounds, read from the environment.

#include <charconv>
#include <cstdlib>

#include "vumo/base/setting_env.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts {
namespace {

using base::env_text;

// Digits only, the whole text, within u64.
std::optional<uint64_t> parse_u64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string model_api_url() {
  const auto set = env_text("VUMO_MODEL_API_URL");
  if (set && !base::utf8_trim(*set).empty()) return std::string(base::utf8_trim(*set));
  return "https://api.anthropic.com/v1/messages";
}

uint64_t parse_script_fuel(std::optional<std::string_view> value) {
  if (!value) return kDefaultScriptFuel;
  std::string_view s = *value;
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return parse_u64(s).value_or(kDefaultScriptFuel);
}

uint64_t script_fuel_budget() { return parse_script_fuel(env_text("VUMO_SCRIPT_FUEL")); }

std::string map_script_model(std::string_view candidate) {
  const std::string_view c = base::utf8_trim(candidate);
  if (c == "opus") return "claude-opus-4-1";
  if (c == "haiku") return "claude-haiku-4-5";
  if (c == "sonnet") return "claude-sonnet-4-5";
  if (c.size() >= 7 && c.substr(0, 7) == "claude-") return std::string(c);
  return "claude-sonnet-4-5";
}

std::string resolve_script_model() {
  if (auto v = env_text("VUMO_DEFAULT_MODEL"); v && !base::utf8_trim(*v).empty()) return map_script_model(*v);
  auto dir = core::resolve_data_dir();
  if (!dir) return "claude-sonnet-4-5";
  auto config = core::load_config(*dir);
  if (!config) return "claude-sonnet-4-5";
  return map_script_model(config->default_model);
}

ScriptLimits script_limits_from_env() {
  ScriptLimits limits;
  auto positive = [](const char* name) -> std::optional<uint64_t> {
    auto v = env_text(name);
    if (!v) return std::nullopt;
    auto n = parse_u64(*v);
    if (!n || *n == 0) return std::nullopt;
    return n;
  };
  if (auto v = positive("VUMO_SCRIPT_DEADLINE_MS")) limits.deadline_ms = *v;
  // Above 64 GiB the cap would exceed what 32-bit memories can address anyway.
  if (auto v = positive("VUMO_SCRIPT_MEMORY_MB")) limits.memory_mb = std::min<uint64_t>(*v, 65'536);
  // Each run may hold a thread; a few thousand is already far past any real board.
  if (auto v = positive("VUMO_SCRIPT_MAX_RUNS")) limits.max_runs = static_cast<size_t>(std::min<uint64_t>(*v, 4096));
  return limits;
}

}  // namespace vumo::runtime::scripts
