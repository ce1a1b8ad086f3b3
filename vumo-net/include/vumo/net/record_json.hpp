#pragma once
// The JSON forms of records, derived from the same field lists as the wire
// codec (vumo/fields).
//
// Writing gives an nlohmann::json value; its objects keep keys in byte
// order, so a written line lists every object's keys sorted. Every field is
// written; an absent optional one as null; a non-finite f32 as null.
//
// Reading follows one rule set and stops at the first error, returning its
// text and no partial record:
//   - enumerations without data: a name string, or {"Name": null};
//   - enumerations with data: {"Name": {body}}; a unit variant may be a bare
//     name; the body of a variant with fields must be an object;
//   - records: an object keyed by field name (members in key order, unknown
//     keys skipped unread, then the first missing required field), or, for
//     plain records, an array of the field values in field order.
// Error texts: "missing field `x`", "invalid type: {found}, expected {exp}",
// "invalid value: {found}, expected {exp}", "invalid length {n}, expected
// {exp}", "unknown variant `x`, expected {names}".
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/fields/fields.hpp"
#include "vumo/protocol/component_fields.hpp"

namespace vumo::net {

using Json = nlohmann::json;

// The error texts of JSON reading are shared with the chain-line reader.
using core::describe_json;
using core::duplicate_field;
using core::invalid_length;
using core::invalid_type;
using core::invalid_value;
using core::missing_field;
using core::unknown_variant;

// The split of an externally tagged value into its variant name and body:
// a string is a name without body; an object with one member is name and
// body; other objects fail with "map with a single key", other values with
// "string or map".
struct TaggedValue {
  std::string name;
  std::optional<Json> body;
};
base::Result<TaggedValue> split_tagged(const Json& v);

namespace json_detail {

using fields::IsArray;
using fields::IsOptional;
using fields::IsPair;
using fields::IsVariant;
using fields::IsVector;
// Reading stops at the first error, whose text comes back.
using Status = base::Result<void>;
template <class T>
struct IsStringMap : std::false_type {};
template <class C>
struct IsStringMap<std::map<std::string, std::string, C>> : std::true_type {};

template <class V, size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> variant_names_impl(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, V>::kName...};
}
template <class V>
constexpr auto variant_names() {
  return variant_names_impl<V>(std::make_index_sequence<std::variant_size_v<V>>());
}

// ---- Writing ----

template <class T>
Json write(const T& v);

template <class R>
Json write_fields(const R& r) {
  Json obj = Json::object();
  auto f = [&](std::string_view name, const auto& field, const auto&) { obj[std::string(name)] = write(field); };
  fields::visit(r, f);
  return obj;
}

template <class T>
Json write(const T& v) {
  if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::string>) {
    return Json(v);
  } else if constexpr (std::is_integral_v<T>) {
    return Json(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    if (!std::isfinite(v)) return Json(nullptr);
    return Json(static_cast<double>(v));  // an f32 is widened: 0.1 -> 0.10000000149011612
  } else if constexpr (IsOptional<T>::value) {
    return v ? write(*v) : Json(nullptr);
  } else if constexpr (IsVector<T>::value || IsArray<T>::value) {
    Json arr = Json::array();
    for (const auto& e : v) arr.push_back(write(e));
    return arr;
  } else if constexpr (IsPair<T>::value) {
    return Json::array({write(v.first), write(v.second)});
  } else if constexpr (IsStringMap<T>::value) {
    Json obj = Json::object();
    for (const auto& [k, val] : v) obj[k] = val;
    return obj;
  } else if constexpr (std::is_enum_v<T>) {
    return Json(std::string(protocol::enum_name(v)));
  } else if constexpr (IsVariant<T>::value) {
    return std::visit(
        [](const auto& alt) -> Json {
          using A = std::decay_t<decltype(alt)>;
          if constexpr (protocol::is_unit_variant<A>()) {
            return Json(std::string(A::kName));
          } else {
            Json obj = Json::object();
            obj[std::string(A::kName)] = write_fields(alt);
            return obj;
          }
        },
        v);
  } else if constexpr (fields::Record<T>) {
    return write_fields(v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

// ---- Reading ----

template <class T>
Status read(const Json& j, T& out);

template <class I>
Status read_integer(const Json& j, I& out, std::string_view expected) {
  if (j.is_number_unsigned()) {
    auto u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) return base::Err(invalid_value(describe_json(j), expected));
    out = static_cast<I>(u);
    return base::Ok();
  }
  if (j.is_number_integer()) {
    auto s = j.get<int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      return base::Err(invalid_value(describe_json(j), expected));  // negative
    } else {
      if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max())
        return base::Err(invalid_value(describe_json(j), expected));
      out = static_cast<I>(s);
      return base::Ok();
    }
  }
  return base::Err(invalid_type(describe_json(j), expected));
}

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, int64_t>) return "i64";
  else if constexpr (std::is_same_v<T, uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>) return "u32";
  else return "u64";
}

// Elements of a fixed-size form, in order; `expected` names the form.
template <class... E>
Status read_fixed(const Json& j, std::string_view expected, E&... elems) {
  if (!j.is_array()) return base::Err(invalid_type(describe_json(j), expected));
  size_t i = 0;
  Status status;
  auto one = [&](auto& e) {
    if (!status) return;
    if (i >= j.size()) {
      status = base::Err(invalid_length(i, expected));
      return;
    }
    status = read(j[i], e);
    ++i;
  };
  (one(elems), ...);
  if (!status) return status;
  if (j.size() > sizeof...(E)) return base::Err(invalid_length(j.size(), "fewer elements in array"));
  return base::Ok();
}

template <class A, size_t... I>
Status read_array(const Json& j, A& out, std::index_sequence<I...>) {
  const std::string expected = "an array of length " + std::to_string(sizeof...(I));
  return read_fixed(j, expected, out[I]...);
}

template <class E>
Status enum_from_name(std::string_view name, E& out) {
  constexpr auto names = enum_names(E{});  // found by argument-dependent lookup
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) {
      out = static_cast<E>(i);
      return base::Ok();
    }
  return base::Err(unknown_variant(name, names));
}

template <class E>
Status read_enum(const Json& j, E& out) {
  auto tagged = split_tagged(j);
  if (!tagged) return std::move(tagged).take_error();
  if (auto st = enum_from_name(tagged->name, out); !st) return st;
  if (tagged->body && !tagged->body->is_null()) return base::Err(invalid_type(describe_json(*tagged->body), "unit"));
  return base::Ok();
}

// A record body in object form: members in key order, unknown keys skipped,
// then the first missing required field in declaration order.
template <class R>
Status read_object_fields(const Json& obj, R& out) {
  std::vector<std::string_view> seen;
  Status status;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    bool matched = false;
    auto f = [&](std::string_view name, auto& field, const auto&) {
      if (matched || !status || name != key) return;
      matched = true;
      seen.push_back(name);
      status = read(value, field);
    };
    fields::visit(out, f);
    if (!status) return status;
  }
  auto check = [&](std::string_view name, auto& field, const auto& rule) {
    if (!status) return;
    for (auto s : seen)
      if (s == name) return;
    using F = std::decay_t<decltype(field)>;
    if constexpr (IsOptional<F>::value) {
      field.reset();
    } else {
      if (rule.presence != fields::Presence::Defaulted) status = base::Err(missing_field(name));
    }
  };
  fields::visit(out, check);
  return status;
}

// A record in array form: the field values in field order.
template <class R>
Status read_array_fields(const Json& arr, R& out, std::string_view struct_name) {
  const size_t total = fields::field_count<R>();
  size_t i = 0;
  Status status;
  auto f = [&](std::string_view, auto& field, const auto& rule) {
    if (!status) return;
    if (i < arr.size()) {
      status = read(arr[i], field);
    } else if (rule.presence != fields::Presence::Defaulted) {
      status = base::Err(invalid_length(i, std::string("struct ") + std::string(struct_name) + " with " +
                                            std::to_string(total) + (total == 1 ? " element" : " elements")));
    }
    ++i;
  };
  fields::visit(out, f);
  if (!status) return status;
  if (arr.size() > total) return base::Err(invalid_length(arr.size(), "fewer elements in array"));
  return base::Ok();
}

template <class V, size_t I = 0>
Status read_variant_body(const std::string& name, const std::optional<Json>& body, V& out) {
  if constexpr (I == std::variant_size_v<V>) {
    return base::Err(unknown_variant(name, variant_names<V>()));
  } else {
    using A = std::variant_alternative_t<I, V>;
    if (A::kName != name) return read_variant_body<V, I + 1>(name, body, out);
    A alt{};
    if constexpr (protocol::is_unit_variant<A>()) {
      if (body && !body->is_null()) return base::Err(invalid_type(describe_json(*body), "unit"));
    } else {
      if (!body) return base::Err(invalid_type("unit variant", "struct variant"));
      if (!body->is_object()) return base::Err(invalid_type(describe_json(*body), "struct variant"));
      if (auto st = read_object_fields(*body, alt); !st) return st;
    }
    out = std::move(alt);
    return base::Ok();
  }
}

// The nearest f32; beyond the f32 range an infinity (a plain cast would be
// undefined there).
inline float narrow_to_f32(double d) {
  if (d > static_cast<double>(std::numeric_limits<float>::max()) ||
      d < -static_cast<double>(std::numeric_limits<float>::max())) {
    // Values that still round to the largest finite f32 keep it.
    float edge = static_cast<float>(d > 0 ? std::numeric_limits<float>::max() : -std::numeric_limits<float>::max());
    double half_ulp = 0x1p103;  // half the gap between the two largest finite f32 values
    if (std::fabs(d) < static_cast<double>(std::numeric_limits<float>::max()) + half_ulp) return edge;
    return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(d);
}

template <class T>
Status read(const Json& j, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return base::Err(invalid_type(describe_json(j), "a string"));
    out = j.get_ref<const std::string&>();
    return base::Ok();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return base::Err(invalid_type(describe_json(j), "a boolean"));
    out = j.get<bool>();
    return base::Ok();
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer(j, out, integer_name<T>());
  } else if constexpr (std::is_same_v<T, float>) {
    if (!j.is_number()) return base::Err(invalid_type(describe_json(j), "f32"));
    out = j.is_number_float() ? narrow_to_f32(j.get<double>())
          : j.is_number_unsigned() ? static_cast<float>(j.get<uint64_t>())
                                   : static_cast<float>(j.get<int64_t>());
    return base::Ok();
  } else if constexpr (IsOptional<T>::value) {
    if (j.is_null()) {
      out.reset();
      return base::Ok();
    }
    typename T::value_type inner{};
    if (auto st = read(j, inner); !st) return st;
    out = std::move(inner);
    return base::Ok();
  } else if constexpr (IsVector<T>::value) {
    if (!j.is_array()) return base::Err(invalid_type(describe_json(j), "a sequence"));
    T items;
    items.reserve(j.size());
    for (const auto& e : j) {
      typename T::value_type item{};
      if (auto st = read(e, item); !st) return st;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return base::Ok();
  } else if constexpr (IsArray<T>::value) {
    return read_array(j, out, std::make_index_sequence<std::tuple_size_v<T>>());
  } else if constexpr (IsPair<T>::value) {
    return read_fixed(j, "a tuple of size 2", out.first, out.second);
  } else if constexpr (IsStringMap<T>::value) {
    if (!j.is_object()) return base::Err(invalid_type(describe_json(j), "a map"));
    T map;
    for (const auto& [k, v] : j.items()) {
      std::string value;
      if (auto st = read(v, value); !st) return st;
      map[k] = std::move(value);
    }
    out = std::move(map);
    return base::Ok();
  } else if constexpr (std::is_enum_v<T>) {
    return read_enum(j, out);
  } else if constexpr (IsVariant<T>::value) {
    auto tagged = split_tagged(j);
    if (!tagged) return std::move(tagged).take_error();
    return read_variant_body(tagged->name, tagged->body, out);
  } else if constexpr (fields::Record<T>) {
    // Plain records: object or array form.
    if (j.is_object()) return read_object_fields(j, out);
    if (j.is_array()) return read_array_fields(j, out, T::kName);
    return base::Err(invalid_type(describe_json(j), std::string("struct ") + std::string(T::kName)));
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

}  // namespace json_detail

// Any record, enumeration or value of the protocol as a JSON value.
template <class T>
Json to_json_value(const T& value) {
  return json_detail::write(value);
}

// Reads a value of type T by the rules above.
template <class T>
base::Result<T> from_json_value(const Json& j) {
  base::Result<T> result{T{}};  // read in place: no moved-from temporaries
  if (auto st = json_detail::read(j, result.value()); !st) return std::move(st).take_error();
  return result;
}

// Reads one variant of an enumeration with data from its name and body
// (body none when the name stood alone).
template <class V>
base::Result<V> variant_from_name_and_body(std::string_view name, const Json* body) {
  base::Result<V> result{V{}};
  std::optional<Json> b;
  if (body) b = *body;
  if (auto st = json_detail::read_variant_body(std::string(name), b, result.value()); !st)
    return std::move(st).take_error();
  return result;
}

}  // namespace vumo::net
