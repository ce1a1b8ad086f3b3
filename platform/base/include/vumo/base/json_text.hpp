#pragma once
// Writing JSON text by hand where building a value tree per call costs more
// than the text: the string literal exactly as nlohmann's dump() writes it,
// so a hand-written text and a dumped one are the same bytes.
//
//   std::string out = "{\"path\":";
//   if (!append_json_string(out, path)) out += nlohmann::json(path).dump(-1, ' ', false, replace);
//
// Promises: for valid UTF-8 the literal is dump()'s with ensure_ascii off:
// quote, backslash, \b, \f, \n, \r and \t escaped, the other bytes below
// 0x20 as \u00xx (lower-case hex), everything else as it stands. For text
// that is not valid UTF-8 it appends nothing and answers false.

#include <charconv>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>

namespace vumo::base {

bool append_json_string(std::string& out, std::string_view utf8);

// A flat JSON object's compact dump() text, member by member:
//
//   JsonObjectText o;
//   o.text("corr", corr).text("path", path).number("size", n);
//   if (auto t = std::move(o).take()) ...   // else build the json value
//
// Members must come in the byte order of their keys, as nlohmann's json (a
// std::map) keeps them. A key not after the one before, or a text that is
// not valid UTF-8, spoils the object and take() answers none: the caller
// then builds the value tree, which orders or refuses as it always did.
class JsonObjectText {
 public:
  JsonObjectText& text(std::string_view key, std::string_view value);
  template <std::integral T>
  requires(!std::same_as<T, bool>) JsonObjectText& number(std::string_view key, T value) {
    if (member(key)) {
      char digits[24];
      out_.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    }
    return *this;
  }
  std::optional<std::string> take() &&;

 private:
  // Writes the key and its colon; false once the object is spoilt.
  bool member(std::string_view key);
  std::string out_ = "{";
  std::string last_key_;
  bool ok_ = true;
};

}  // namespace vumo::base
