#pragma once
// The store's naming rules and small readers. Every name the store places into
// query text has passed one of these rules, so it holds only ASCII letters,
// digits and a few punctuation marks; values always travel as parameters.
// All functions are pure (stream_retain_days reads the environment) and safe
// from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/engine/common/engine_log.hpp"

namespace vumo::engine::store {

// 1..64 bytes; first an ASCII letter or "_", the rest ASCII letters, digits or "_".
bool is_valid_table_identifier(std::string_view name);

// A user collection, portal view or edge table: a valid identifier that does
// not begin with "_" (that prefix belongs to the system tables).
bool is_valid_collection(std::string_view name);

// 1..128 bytes of ASCII letters, digits, "-", ".", ":" and "_".
bool is_valid_record_id(std::string_view id);

// "<table>:<id>": the position of the first ":" when the table part is a valid
// identifier (a leading "_" allowed) and the id part a valid record id.
std::optional<size_t> parse_record_key(std::string_view key);

// A portal view's aggregate: after leading white space it starts with SELECT
// (any case) and has no ";" outside quoted text.
bool is_valid_aggregate(std::string_view aggregate);

// Days of agent stream rows kept: JAXO_STREAM_RETAIN_DAYS trimmed, an unsigned
// decimal with one optional leading "+"; 14 when unset or unreadable, an
// unreadable value logged through `log` (warn_unusable_setting); 0 = off.
uint64_t stream_retain_days(const LogFn& log);
// The same rule over a given text (nullopt = unset).
uint64_t parse_retain_days(std::optional<std::string_view> text, const LogFn& log);

// JAXO_STREAM_PRUNE_NOW trimmed is exactly "1".
bool stream_prune_now();

// Wall-clock milliseconds since the Unix epoch; 0 before 1970.
int64_t wall_clock_ms();

}  // namespace vumo::engine::store
