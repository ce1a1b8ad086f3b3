#pragma once
// A JSON text parser that keeps what record readers need and generic
// parsers drop: members in text order with repeated keys, and the text
// position of every value, so errors can say " at line L column C".
//
// Exactly one value per text (anything but whitespace after it fails with
// "trailing characters"); arrays and objects nest at most 127 levels
// ("recursion limit exceeded" when a 128th opens).
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/net/record_json.hpp"

namespace vumo::net {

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
  std::vector<JNode> items;                             // Array
  std::vector<JMember> members;  // Object: text order, repeats kept
  TextPos end;                    // position of the value's last character
};

struct JMember {
  std::string key;
  JNode value;
};

inline constexpr size_t kMaxJsonDepth = 127;

base::Result<JNode> parse_json_text(std::string_view text);

// The generic value: within an object a repeated key keeps its last value.
Json to_json(const JNode& node);

// The error text with the position appended.
std::string at_position(std::string_view message, TextPos pos);

}  // namespace vumo::net
