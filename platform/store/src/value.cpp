#include "vumo/db/value.hpp"

#include <fmt/format.h>

#include <cmath>
#include <type_traits>

namespace vumo::db {
namespace {

bool is_plain_key(std::string_view s) {
  if (s.empty()) return false;
  bool all_digits = true;
  for (char c : s) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!word) return false;
    if (c < '0' || c > '9') all_digits = false;
  }
  // An all-digit text key must stay distinguishable from an integer key.
  return !all_digits;
}

int kind_rank(Value::Kind k) {
  switch (k) {
    case Value::Kind::kNone:
      return 0;
    case Value::Kind::kNull:
      return 1;
    case Value::Kind::kBool:
      return 2;
    case Value::Kind::kInt:
    case Value::Kind::kFloat:
      return 3;
    case Value::Kind::kString:
      return 4;
    case Value::Kind::kRecord:
      return 5;
    case Value::Kind::kArray:
      return 6;
    case Value::Kind::kObject:
      return 7;
  }
  return 8;
}

std::strong_ordering compare_numbers(const Value& a, const Value& b) {
  if (a.is_int() && b.is_int()) return a.as_int() <=> b.as_int();
  const double x = a.as_number(), y = b.as_number();
  if (x < y) return std::strong_ordering::less;
  if (x > y) return std::strong_ordering::greater;
  if (x == y) return std::strong_ordering::equal;
  // NaN sorts after every number and equals itself, so the order stays total.
  const bool nx = std::isnan(x), ny = std::isnan(y);
  if (nx && ny) return std::strong_ordering::equal;
  return nx ? std::strong_ordering::greater : std::strong_ordering::less;
}

const Value kNoneValue;

}  // namespace

std::string RecordId::key_text() const {
  if (const auto* i = std::get_if<int64_t>(&key)) return std::to_string(*i);
  return std::get<std::string>(key);
}

std::string RecordId::to_string() const {
  // Every record a statement returns prints its id, so this is put together
  // by hand rather than through a format string.
  if (const auto* i = std::get_if<int64_t>(&key)) return fmt::format("{}:{}", table, *i);
  const auto& s = std::get<std::string>(key);
  const bool plain = is_plain_key(s);
  std::string out;
  out.reserve(table.size() + s.size() + (plain ? 1 : 7));
  out.append(table).push_back(':');
  if (plain) return out.append(s);
  return out.append("⟨").append(s).append("⟩");
}

const Value& Value::get(std::string_view name) const {
  if (!is_object()) return kNoneValue;
  const auto& o = as_object();
  auto it = o.find(name);
  return it == o.end() ? kNoneValue : it->second;
}

bool Value::truthy() const {
  switch (kind()) {
    case Kind::kNone:
    case Kind::kNull:
      return false;
    case Kind::kBool:
      return as_bool();
    case Kind::kInt:
      return as_int() != 0;
    case Kind::kFloat:
      return as_float() != 0.0;
    case Kind::kString:
      return !as_string().empty();
    case Kind::kRecord:
      return true;
    case Kind::kArray:
      return !as_array().empty();
    case Kind::kObject:
      return !as_object().empty();
  }
  return false;
}

std::strong_ordering compare(const Value& a, const Value& b) {
  const int ra = kind_rank(a.kind()), rb = kind_rank(b.kind());
  if (ra != rb) return ra <=> rb;
  switch (a.kind()) {
    case Value::Kind::kNone:
    case Value::Kind::kNull:
      return std::strong_ordering::equal;
    case Value::Kind::kBool:
      return a.as_bool() <=> b.as_bool();
    case Value::Kind::kInt:
    case Value::Kind::kFloat:
      return compare_numbers(a, b);
    case Value::Kind::kString:
      return a.as_string().compare(b.as_string()) <=> 0;
    case Value::Kind::kRecord:
      return a.as_record() <=> b.as_record();
    case Value::Kind::kArray: {
      const auto& x = a.as_array();
      const auto& y = b.as_array();
      for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
        if (auto c = compare(x[i], y[i]); c != 0) return c;
      }
      return x.size() <=> y.size();
    }
    case Value::Kind::kObject: {
      const auto& x = a.as_object();
      const auto& y = b.as_object();
      auto i = x.begin();
      auto j = y.begin();
      for (; i != x.end() && j != y.end(); ++i, ++j) {
        if (auto c = i->first.compare(j->first) <=> 0; c != 0) return c;
        if (auto c = compare(i->second, j->second); c != 0) return c;
      }
      return x.size() <=> y.size();
    }
  }
  return std::strong_ordering::equal;
}

std::string_view Value::type_name() const {
  switch (kind()) {
    case Kind::kNone:
      return "none";
    case Kind::kNull:
      return "null";
    case Kind::kBool:
      return "bool";
    case Kind::kInt:
      return "int";
    case Kind::kFloat:
      return "float";
    case Kind::kString:
      return "string";
    case Kind::kRecord:
      return "record";
    case Kind::kArray:
      return "array";
    case Kind::kObject:
      return "object";
  }
  return "unknown";
}

namespace {

// Both to_json forms: V is `const Value` (texts copied) or `Value` (texts moved).
template <typename V>
nlohmann::json json_of(V& v) {
  switch (v.kind()) {
    case Value::Kind::kNone:
    case Value::Kind::kNull:
      return nullptr;
    case Value::Kind::kBool:
      return v.as_bool();
    case Value::Kind::kInt:
      return v.as_int();
    case Value::Kind::kFloat:
      return v.as_float();
    case Value::Kind::kString:
      if constexpr (std::is_const_v<V>)
        return v.as_string();
      else
        return std::move(v.as_string());
    case Value::Kind::kRecord:
      return v.as_record().to_string();
    case Value::Kind::kArray: {
      nlohmann::json out = nlohmann::json::array();
      for (auto& e : v.as_array()) out.push_back(json_of(e));
      return out;
    }
    case Value::Kind::kObject: {
      // Both maps order their keys alike, so each member goes in at the end
      // without a search.
      nlohmann::json out = nlohmann::json::object();
      auto& members = out.get_ref<nlohmann::json::object_t&>();
      for (auto& [k, e] : v.as_object()) {
        if (!e.is_none()) members.emplace_hint(members.end(), k, json_of(e));
      }
      return out;
    }
  }
  return nullptr;
}

}  // namespace

nlohmann::json to_json(const Value& v) { return json_of(v); }
nlohmann::json to_json(Value&& v) { return json_of(v); }

Value from_json(const nlohmann::json& j) {
  switch (j.type()) {
    case nlohmann::json::value_t::null:
      return Value(NullValue{});
    case nlohmann::json::value_t::boolean:
      return Value(j.get<bool>());
    case nlohmann::json::value_t::number_integer:
      return Value(j.get<int64_t>());
    case nlohmann::json::value_t::number_unsigned: {
      const auto u = j.get<uint64_t>();
      if (u <= static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<int64_t>(u));
      return Value(static_cast<double>(u));
    }
    case nlohmann::json::value_t::number_float:
      return Value(j.get<double>());
    case nlohmann::json::value_t::string:
      return Value(j.get<std::string>());
    case nlohmann::json::value_t::array: {
      Array a;
      a.reserve(j.size());
      for (const auto& e : j) a.push_back(from_json(e));
      return Value(std::move(a));
    }
    case nlohmann::json::value_t::object: {
      Object o;
      for (const auto& [k, e] : j.get_ref<const nlohmann::json::object_t&>()) o.emplace_hint(o.end(), k, from_json(e));
      return Value(std::move(o));
    }
    default:
      return Value();
  }
}

bool nests_within(const Value& v, int levels) {
  if (v.is_array()) {
    if (levels == 0) return false;
    for (const auto& e : v.as_array()) {
      if (!nests_within(e, levels - 1)) return false;
    }
  } else if (v.is_object()) {
    if (levels == 0) return false;
    for (const auto& [k, e] : v.as_object()) {
      if (!nests_within(e, levels - 1)) return false;
    }
  }
  return true;
}

std::string display(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::kNone:
      return "NONE";
    case Value::Kind::kNull:
      return "NULL";
    case Value::Kind::kString:
      return fmt::format("'{}'", v.as_string());
    case Value::Kind::kRecord:
      return v.as_record().to_string();
    default:
      return to_json(v).dump();
  }
}

}  // namespace vumo::db
