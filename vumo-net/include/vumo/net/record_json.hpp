#pragma once
// The JSON forms of records, derived from the same field lists as the wire
// codec (VUMO_FIELDS).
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
#include "vumo/protocol/component_fields.hpp"
#include "vumo/protocol/type_traits.hpp"

namespace vumo::net {

using Json = nlohmann::json;
using JsonError = std::optional<std::string>;  // none: success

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

using protocol::traits::IsArray;
using protocol::traits::IsOptional;
using protocol::traits::IsPair;
using protocol::traits::IsVariant;
using protocol::traits::IsVector;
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
  auto f = [&](std::string_view name, const auto& field, protocol::FieldRule = protocol::FieldRule::Required) {
    obj[std::string(name)] = write(field);
  };
  r.visit(f);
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
  } else if constexpr (protocol::FieldRecord<T>) {
    return write_fields(v);
  } else {
    static_assert(sizeof(T) == 0, "no JSON form for this type");
  }
}

// ---- Reading ----

template <class T>
JsonError read(const Json& j, T& out);

template <class I>
JsonError read_integer(const Json& j, I& out, std::string_view expected) {
  if (j.is_number_unsigned()) {
    auto u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) return invalid_value(describe_json(j), expected);
    out = static_cast<I>(u);
    return std::nullopt;
  }
  if (j.is_number_integer()) {
    auto s = j.get<int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      return invalid_value(describe_json(j), expected);  // negative
    } else {
      if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max())
        return invalid_value(describe_json(j), expected);
      out = static_cast<I>(s);
      return std::nullopt;
    }
  }
  return invalid_type(describe_json(j), expected);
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
JsonError read_fixed(const Json& j, std::string_view expected, E&... elems) {
  if (!j.is_array()) return invalid_type(describe_json(j), expected);
  size_t i = 0;
  JsonError err;
  auto one = [&](auto& e) {
    if (err) return;
    if (i >= j.size()) {
      err = invalid_length(i, expected);
      return;
    }
    err = read(j[i], e);
    ++i;
  };
  (one(elems), ...);
  if (err) return err;
  if (j.size() > sizeof...(E)) return invalid_length(j.size(), "fewer elements in array");
  return std::nullopt;
}

template <class A, size_t... I>
JsonError read_array(const Json& j, A& out, std::index_sequence<I...>) {
  const std::string expected = "an array of length " + std::to_string(sizeof...(I));
  return read_fixed(j, expected, out[I]...);
}

template <class E>
JsonError enum_from_name(std::string_view name, E& out) {
  constexpr auto names = enum_names(E{});  // found by argument-dependent lookup
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) {
      out = static_cast<E>(i);
      return std::nullopt;
    }
  return unknown_variant(name, names);
}

template <class E>
JsonError read_enum(const Json& j, E& out) {
  auto tagged = split_tagged(j);
  if (!tagged) return tagged.error();
  if (auto err = enum_from_name(tagged->name, out)) return err;
  if (tagged->body && !tagged->body->is_null()) return invalid_type(describe_json(*tagged->body), "unit");
  return std::nullopt;
}

// A record body in object form: members in key order, unknown keys skipped,
// then the first missing required field in declaration order.
template <class R>
JsonError read_object_fields(const Json& obj, R& out) {
  std::vector<std::string_view> seen;
  JsonError err;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const std::string& key = it.key();
    const Json& value = it.value();
    bool matched = false;
    auto f = [&](std::string_view name, auto& field, protocol::FieldRule = protocol::FieldRule::Required) {
      if (matched || err || name != key) return;
      matched = true;
      seen.push_back(name);
      err = read(value, field);
    };
    out.visit(f);
    if (err) return err;
  }
  auto check = [&](std::string_view name, auto& field, protocol::FieldRule rule = protocol::FieldRule::Required) {
    if (err) return;
    for (auto s : seen)
      if (s == name) return;
    using F = std::decay_t<decltype(field)>;
    if constexpr (IsOptional<F>::value) {
      field.reset();
    } else {
      if (rule != protocol::FieldRule::DefaultWhenMissing) err = missing_field(name);
    }
  };
  out.visit(check);
  return err;
}

template <class R>
size_t field_count() {
  size_t n = 0;
  R r{};
  auto f = [&](std::string_view, auto&, protocol::FieldRule = protocol::FieldRule::Required) { ++n; };
  r.visit(f);
  return n;
}

// A record in array form: the field values in field order.
template <class R>
JsonError read_array_fields(const Json& arr, R& out, std::string_view struct_name) {
  const size_t total = field_count<R>();
  size_t i = 0;
  JsonError err;
  auto f = [&](std::string_view, auto& field, protocol::FieldRule rule = protocol::FieldRule::Required) {
    if (err) return;
    if (i < arr.size()) {
      err = read(arr[i], field);
    } else if (rule != protocol::FieldRule::DefaultWhenMissing) {
      err = invalid_length(i, std::string("struct ") + std::string(struct_name) + " with " + std::to_string(total) +
                                  (total == 1 ? " element" : " elements"));
    }
    ++i;
  };
  out.visit(f);
  if (err) return err;
  if (arr.size() > total) return invalid_length(arr.size(), "fewer elements in array");
  return std::nullopt;
}

template <class V, size_t I = 0>
JsonError read_variant_body(const std::string& name, const std::optional<Json>& body, V& out) {
  if constexpr (I == std::variant_size_v<V>) {
    return unknown_variant(name, variant_names<V>());
  } else {
    using A = std::variant_alternative_t<I, V>;
    if (A::kName != name) return read_variant_body<V, I + 1>(name, body, out);
    A alt{};
    if constexpr (protocol::is_unit_variant<A>()) {
      if (body && !body->is_null()) return invalid_type(describe_json(*body), "unit");
    } else {
      if (!body) return invalid_type("unit variant", "struct variant");
      if (!body->is_object()) return invalid_type(describe_json(*body), "struct variant");
      if (auto err = read_object_fields(*body, alt)) return err;
    }
    out = std::move(alt);
    return std::nullopt;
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
JsonError read(const Json& j, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return invalid_type(describe_json(j), "a string");
    out = j.get_ref<const std::string&>();
    return std::nullopt;
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return invalid_type(describe_json(j), "a boolean");
    out = j.get<bool>();
    return std::nullopt;
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer(j, out, integer_name<T>());
  } else if constexpr (std::is_same_v<T, float>) {
    if (!j.is_number()) return invalid_type(describe_json(j), "f32");
    out = j.is_number_float() ? narrow_to_f32(j.get<double>())
          : j.is_number_unsigned() ? static_cast<float>(j.get<uint64_t>())
                                   : static_cast<float>(j.get<int64_t>());
    return std::nullopt;
  } else if constexpr (IsOptional<T>::value) {
    if (j.is_null()) {
      out.reset();
      return std::nullopt;
    }
    typename T::value_type inner{};
    if (auto err = read(j, inner)) return err;
    out = std::move(inner);
    return std::nullopt;
  } else if constexpr (IsVector<T>::value) {
    if (!j.is_array()) return invalid_type(describe_json(j), "a sequence");
    T items;
    items.reserve(j.size());
    for (const auto& e : j) {
      typename T::value_type item{};
      if (auto err = read(e, item)) return err;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return std::nullopt;
  } else if constexpr (IsArray<T>::value) {
    return read_array(j, out, std::make_index_sequence<std::tuple_size_v<T>>());
  } else if constexpr (IsPair<T>::value) {
    return read_fixed(j, "a tuple of size 2", out.first, out.second);
  } else if constexpr (IsStringMap<T>::value) {
    if (!j.is_object()) return invalid_type(describe_json(j), "a map");
    T map;
    for (const auto& [k, v] : j.items()) {
      std::string value;
      if (auto err = read(v, value)) return err;
      map[k] = std::move(value);
    }
    out = std::move(map);
    return std::nullopt;
  } else if constexpr (std::is_enum_v<T>) {
    return read_enum(j, out);
  } else if constexpr (IsVariant<T>::value) {
    auto tagged = split_tagged(j);
    if (!tagged) return tagged.error();
    return read_variant_body(tagged->name, tagged->body, out);
  } else if constexpr (protocol::FieldRecord<T>) {
    // Plain records: object or array form.
    if (j.is_object()) return read_object_fields(j, out);
    if (j.is_array()) return read_array_fields(j, out, T::kName);
    return invalid_type(describe_json(j), std::string("struct ") + std::string(T::kName));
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
  if (auto err = json_detail::read(j, result.value())) return base::Err(std::move(*err));
  return result;
}

// Reads one variant of an enumeration with data from its name and body
// (body none when the name stood alone).
template <class V>
base::Result<V> variant_from_name_and_body(std::string_view name, const Json* body) {
  base::Result<V> result{V{}};
  std::optional<Json> b;
  if (body) b = *body;
  if (auto err = json_detail::read_variant_body(std::string(name), b, result.value()))
    return base::Err(std::move(*err));
  return result;
}

}  // namespace vumo::net
