#pragma once
// Value: what a record, a field and every expression of the query language
// hold. It is JSON plus two things JSON lacks: NONE (a field with no value,
// distinct from null) and record ids (`table:id`).

#include <nlohmann/json.hpp>

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace vumo::db {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

// A record's key inside its table: an integer or a text.
using RecordKey = std::variant<int64_t, std::string>;

struct RecordId {
  std::string table;
  RecordKey key;

  // The key alone as text (what record::id gives for a text key).
  std::string key_text() const;
  // "table:key", the key in ⟨⟩ when it is not a plain word or number.
  std::string to_string() const;
  auto operator<=>(const RecordId&) const = default;
  bool operator==(const RecordId&) const = default;
};

struct NoneValue {
  auto operator<=>(const NoneValue&) const = default;
};
struct NullValue {
  auto operator<=>(const NullValue&) const = default;
};

class Value {
 public:
  using Storage = std::variant<NoneValue, NullValue, bool, int64_t, double, std::string, RecordId, Array, Object>;
  enum class Kind { kNone, kNull, kBool, kInt, kFloat, kString, kRecord, kArray, kObject };

  Value() = default;
  Value(NullValue) : v_(NullValue{}) {}         // NOLINT
  Value(bool b) : v_(b) {}                      // NOLINT
  Value(int v) : v_(int64_t{v}) {}              // NOLINT
  Value(int64_t v) : v_(v) {}                   // NOLINT
  Value(double v) : v_(v) {}                    // NOLINT
  Value(std::string s) : v_(std::move(s)) {}    // NOLINT
  Value(const char* s) : v_(std::string(s)) {}  // NOLINT
  Value(RecordId r) : v_(std::move(r)) {}       // NOLINT
  Value(Array a) : v_(std::move(a)) {}          // NOLINT
  Value(Object o) : v_(std::move(o)) {}         // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_none() const { return kind() == Kind::kNone; }
  bool is_null() const { return kind() == Kind::kNull; }
  bool is_nullish() const { return is_none() || is_null(); }
  bool is_bool() const { return kind() == Kind::kBool; }
  bool is_int() const { return kind() == Kind::kInt; }
  bool is_float() const { return kind() == Kind::kFloat; }
  bool is_number() const { return is_int() || is_float(); }
  bool is_string() const { return kind() == Kind::kString; }
  bool is_record() const { return kind() == Kind::kRecord; }
  bool is_array() const { return kind() == Kind::kArray; }
  bool is_object() const { return kind() == Kind::kObject; }

  bool as_bool() const { return std::get<bool>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  double as_number() const { return is_int() ? static_cast<double>(as_int()) : as_float(); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const RecordId& as_record() const { return std::get<RecordId>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Member of an object; NONE for a missing member or a non-object.
  const Value& get(std::string_view name) const;

  bool truthy() const;
  // Total order used by ORDER BY and comparisons: NONE < null < bool <
  // numbers (by value, ints and floats mixed) < text < record id < array < object.
  friend std::strong_ordering compare(const Value& a, const Value& b);
  friend bool operator==(const Value& a, const Value& b) { return compare(a, b) == 0; }

  // The name of the value's type as the language spells it ("string", "int", ...).
  std::string_view type_name() const;

  const Storage& storage() const { return v_; }

 private:
  Storage v_;
};

std::strong_ordering compare(const Value& a, const Value& b);

// JSON view of a value: record ids become "table:key" texts, NONE members are
// left out of objects (a NONE on its own becomes null).
nlohmann::json to_json(const Value& v);
nlohmann::json to_json(Value&& v);  // moves the texts
// Values from JSON: texts stay texts (a text never turns into a record id).
Value from_json(const nlohmann::json& j);

// True when the value nests at most `levels` arrays and objects deep (a
// scalar nests 0 levels). Looks no deeper than that, so it is safe on a value
// of any depth.
bool nests_within(const Value& v, int levels);

// The language's display form of a value (texts quoted), used in error texts.
std::string display(const Value& v);

}  // namespace vumo::db
