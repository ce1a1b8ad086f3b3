#pragma once
// Declaration-order TOML writing.
//
// toml++ keeps a table's keys sorted, so records that must list their keys in
// declaration order are first turned into a TomlValue tree (tables keep the
// order in which entries were added) and then rendered by render_toml_document.
//
// Rendering rules:
//  - a table lists its plain values (scalars, inline arrays) first, then its
//    sub-tables as `[a.b]` sections and its arrays of tables as `[[a.b]]`
//    sections, each group in entry order (TOML needs the plain values first);
//  - a non-empty array whose elements are all tables becomes an array of
//    tables; any other array is written inline, tables inside it as inline
//    tables;
//  - floats use the shortest text that reads back to the same double and always
//    carry a fraction or exponent (1.0, not 1); inf and nan as TOML spells them;
//  - strings are basic strings with the escapes TOML requires.
//
//   TomlTable t;
//   t.add("name", TomlValue("scout"));
//   t.add("size", TomlValue(int64_t{3}));
//   std::string text = render_toml_document(t);   // name = "scout"\nsize = 3\n

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace vumo::core {

class TomlValue;
struct TomlEntry;
using TomlArray = std::vector<TomlValue>;

// A table that keeps its entries in insertion order.
struct TomlTable {
  std::vector<TomlEntry> entries;

  void add(std::string key, TomlValue value);
  bool empty() const { return entries.empty(); }
};

class TomlValue {
 public:
  using Variant = std::variant<std::string, int64_t, double, bool, TomlArray, TomlTable>;

  TomlValue();
  explicit TomlValue(std::string s);
  explicit TomlValue(const char* s);
  explicit TomlValue(int64_t i);
  explicit TomlValue(double d);
  explicit TomlValue(bool b);
  explicit TomlValue(TomlArray a);
  explicit TomlValue(TomlTable t);

  const Variant& get() const { return v_; }
  Variant& get() { return v_; }
  bool is_table() const { return std::holds_alternative<TomlTable>(v_); }
  bool is_array() const { return std::holds_alternative<TomlArray>(v_); }
  const TomlTable* table() const { return std::get_if<TomlTable>(&v_); }
  const TomlArray* array() const { return std::get_if<TomlArray>(&v_); }

 private:
  Variant v_;
};

struct TomlEntry {
  std::string key;
  TomlValue value;
};

// The constructors are defined once TomlEntry is complete: clang instantiates
// the (constexpr) destructor of the variant, and so of TomlTable's entries, at
// the point of use.
inline TomlValue::TomlValue() : v_(TomlTable{}) {}
inline TomlValue::TomlValue(std::string s) : v_(std::move(s)) {}
inline TomlValue::TomlValue(const char* s) : v_(std::string(s)) {}
inline TomlValue::TomlValue(int64_t i) : v_(i) {}
inline TomlValue::TomlValue(double d) : v_(d) {}
inline TomlValue::TomlValue(bool b) : v_(b) {}
inline TomlValue::TomlValue(TomlArray a) : v_(std::move(a)) {}
inline TomlValue::TomlValue(TomlTable t) : v_(std::move(t)) {}

inline void TomlTable::add(std::string key, TomlValue value) {
  entries.push_back(TomlEntry{std::move(key), std::move(value)});
}

// The document text of `root` (empty text for an empty table).
std::string render_toml_document(const TomlTable& root);

// One value in inline form (tables as inline tables).
std::string render_toml_inline(const TomlValue& value);

// A TOML basic string with quotes and escapes.
std::string toml_quote(std::string_view text);
// A key: bare when it only holds A-Z a-z 0-9 _ -, else quoted.
std::string toml_key(std::string_view key);
// Shortest round-trip float text, with ".0" added to whole numbers.
std::string toml_float_text(double value);

}  // namespace vumo::core
