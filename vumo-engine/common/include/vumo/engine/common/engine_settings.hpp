#pragma once
// The settings the engine's frame systems work with, read from the
// environment once at start and kept in the world as a resource, so that no
// system reads the environment while the engine runs and every system sees
// the same values. Each field keeps the default and the rule of its
// variable; a value that cannot be used is logged once, when it is read, and
// the default taken.
//
//   app.insert_resource(read_engine_settings(log));          // at start
//   const auto& s = engine_settings(w, log);                  // in a system
//   watch(w, now, s.delivery_timeout_ms);
//
// Settings documented as read anew (at each placement, on every routed
// prompt) are not here: their readers look them up in the environment each
// time (vumo/base/setting_env.hpp).

#include <cstdint>
#include <optional>
#include <string_view>

#include "vumo/base/setting_env.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/common/engine_log.hpp"

namespace vumo::engine {

// When a cloud agent's conversation is compacted.
struct CompactCfg {
  double fraction = 0.75;           // JAXO_AUTOCOMPACT_FRACTION, above 0
  int64_t min_tokens = 20'000;      // JAXO_AUTOCOMPACT_MIN_TOKENS, from 1
  int64_t window_tokens = 200'000;  // JAXO_MODEL_WINDOW_TOKENS, from 1
  bool enabled = true;              // JAXO_AUTOCOMPACT, "0" (trimmed) is off
};

struct EngineSettings {
  // JAXO_DELIVERY_TIMEOUT_MS: how long a prompt handed to a host may stay
  // unacknowledged, kept within 1 s ..= 599 s.
  uint64_t delivery_timeout_ms = 30'000;
  CompactCfg compact;
  // JAXO_CONV_SEED_BUDGET_TOKENS: tokens of stored conversation a restarted
  // cloud body is seeded with, from 1.
  uint64_t conv_seed_budget_tokens = 8'000;
};

// Every field from `env` (the process environment unless a test hands a
// table); each unusable value is one warning through `log`.
EngineSettings read_engine_settings(const LogFn& log, const base::EnvLookup& env = base::process_env());

// The world's settings. A world that was started without them (a test's)
// gets them read from the process environment here, once, and kept.
const EngineSettings& engine_settings(ecs::World& w, const LogFn& log);

// The compaction settings alone, under the same rules.
CompactCfg read_compact_cfg(const LogFn& log, const base::EnvLookup& env);

// A whole-number setting: the value trimmed and read as a signed 64-bit
// decimal (optional sign); `fallback` when unset (none), and when unreadable
// or below 1. positive_int_or says nothing; positive_setting logs the
// unusable value through `log` (warn_unusable_setting) for the setting `name`.
int64_t positive_int_or(std::optional<std::string_view> raw, int64_t fallback);
int64_t positive_setting(std::string_view name, std::optional<std::string_view> raw, int64_t fallback,
                         const LogFn& log);
// The delivery time-out's clamp, over a value read with positive_int_or.
uint64_t clamp_delivery_timeout(int64_t ms);

}  // namespace vumo::engine
