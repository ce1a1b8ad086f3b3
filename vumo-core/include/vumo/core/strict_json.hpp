#pragma once
// A JSON text parser that keeps what record readers need and generic
// parsers drop: members in text order with repeated keys, and the text
// position of every value, so errors can say " at line L column C".
//
// Exactly one value per text (anything but whitespace after it fails with
// "trailing characters"); arrays and objects nest at most 127 levels
// ("recursion limit exceeded" when a 128th opens).
//
// The reader error forms live here too, so every strict reader words its
// failures alike: "missing field `x`", "duplicate field `x`", "invalid type:
// {found}, expected {exp}", "invalid value: {found}, expected {exp}",
// "invalid length {n}, expected {exp}", "unknown variant `x`, expected {names}".
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/result.hpp"

namespace vumo::core {

struct TextPos {
  size_t line = 1;
  size_t column = 0;
};

struct JMember;

struct JNode {
  enum class Kind : uint8_t { Null, Bool, Signed, Unsigned, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  int64_t signed_value = 0;
  uint64_t unsigned_value = 0;
  double float_value = 0;
  std::string text;
  std::vector<JNode> items;      // Array
  std::vector<JMember> members;  // Object: text order, repeats kept
  TextPos end;                   // position of the value's last character
};

struct JMember {
  std::string key;
  JNode value;
  TextPos key_end;  // position of the key's closing quote
};

inline constexpr size_t kMaxJsonDepth = 127;

// `max_depth` lowers the nesting cap for a reader that wants less (never
// above kMaxJsonDepth).
base::Result<JNode> parse_json_text(std::string_view text, size_t max_depth = kMaxJsonDepth);

// nlohmann's own parse of a whole text under the same nesting cap. Its parse
// does not recurse, but copying, printing, comparing and reading the value
// do, so a text from outside is parsed with this. Fails with "recursion limit
// exceeded" or "invalid JSON".
base::Result<nlohmann::json> parse_json_bounded(std::string_view text);

// The generic value: within an object a repeated key keeps its last value.
nlohmann::json generic_json(const JNode& node);

// The error text with the position appended.
std::string at_position(std::string_view message, TextPos pos);

// How a found value is named in an error: `string "a"`, "integer `5`",
// "floating point `1.5`", "boolean `true`", "null", "sequence", "map".
std::string describe_json(const nlohmann::json& v);
std::string describe_json(const JNode& v);

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(size_t n, std::string_view expected);
std::string missing_field(std::string_view name);
std::string duplicate_field(std::string_view name);
// Names each in backquotes: one alone, two joined by " or ", more after "one of ".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> expected);

}  // namespace vumo::core
