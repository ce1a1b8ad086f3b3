#pragma once
// Small identifier helpers shared by every program.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vumo::core {

// 8 lowercase hex digits from 4 random bytes (kernel CSPRNG): the default id
// of node records read without one.
std::string random_short_id();

// Trims white space; keeps ASCII letters, digits, "-", ".", ":" and "_"; every
// run of other characters becomes one "_". Never empty ("_").
std::string sanitize_identifier(std::string_view text);

// Vault and secret names as the engine keeps them: white space around
// dropped, a-z upper-cased, A-Z and 0-9 kept, every run of other characters
// (non-ASCII included) one "_", a "_" before a leading digit, "_" for an
// empty result. "my vault", "gh-token 2" and "9lives" give "MY_VAULT",
// "GH_TOKEN_2" and "_9LIVES".
std::string to_capital_snake_case(std::string_view text);

// Lower-case ASCII letters and digits with single "_" separators, at most 64
// characters, prefixed with "c" when it starts with a digit; "col" when
// nothing is left.
std::string make_slug(std::string_view text);

// The longest name a node may be given, in Unicode characters (scalar
// values; a byte that is no valid UTF-8 counts as one): room for any name a
// person types, while no board, log line or chain event carries a text of
// megabytes as a name.
inline constexpr size_t kMaxNodeNameChars = 200;

// Names a node is shown by must not hold control characters (U+0000 to
// U+001F, U+007F, U+0080 to U+009F): no log line, snapshot or client shows
// them as they were typed; nor be longer than kMaxNodeNameChars. Nothing when
// `name` may be used, else the refusal naming `field`: "{field} must not
// contain control characters" or "{field} must be at most 200 characters
// long (got {n})".
std::optional<std::string> node_name_fault(std::string_view field, std::string_view name);

}  // namespace vumo::core
