#pragma once
// The JSON forms of records, derived from the same field lists as the wire
// codec (vumo/fields).
//
// Writing gives an nlohmann::json value; its objects keep keys in byte
// order, so a written line lists every object's keys sorted. Every field is
// written; an absent optional one as null; a non-finite f32 as null.
//
// Reading is the strict JSON reader of records (vumo/core/strict_read.hpp):
// it stops at the first error, returning its text and no partial record.
#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vumo/base/json_text.hpp"
#include "vumo/base/result.hpp"
#include "vumo/core/strict_read.hpp"
#include "vumo/fields/fields.hpp"
#include "vumo/protocol/component_fields.hpp"

namespace vumo::net {

using Json = nlohmann::json;

// How a found value is named in reading errors.
using core::describe_json;

namespace json_detail {

using fields::IsArray;
using fields::IsOptional;
using fields::IsPair;
using fields::IsStringMap;
using fields::IsVariant;
using fields::IsVector;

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

// ---- Writing text ----
//
// The same value's compact dump() text, written straight from the value: a
// line made for every command would otherwise build a tree only to print it.
// False (with `out` partly written) for text that is not valid UTF-8, which
// the tree's writer refuses in its own way.

template <class T>
bool append_text(std::string& out, const T& v);

// A value tree's compact dump() text, written without dump()'s adapter and
// serializer (a command's resolved fields are a tree of a few members).
bool append_tree_text(std::string& out, const Json& v);

// Whether no two of the record's fields share a name: the tree keeps only
// the last of two, which a straight writer would not.
template <class R>
bool field_names_unique() {
  static const bool unique = [] {
    const auto& infos = fields::field_infos<R>();
    const auto& order = fields::fields_by_name<R>();
    for (size_t i = 1; i < order.size(); ++i) {
      if (infos[order[i]].name == infos[order[i - 1]].name) return false;
    }
    return true;
  }();
  return unique;
}

template <class R>
bool append_fields_text(std::string& out, const R& r) {
  if (!field_names_unique<R>()) return false;
  out += '{';
  bool ok = true;
  const auto& order = fields::fields_by_name<R>();
  for (size_t k = 0; k < order.size() && ok; ++k) {
    if (k > 0) out += ',';
    fields::visit_at(r, order[k], [&](std::string_view name, const auto& field, const auto&) {
      ok = base::append_json_string(out, name);
      out += ':';
      ok = ok && append_text(out, field);
    });
  }
  out += '}';
  return ok;
}

template <class T>
bool append_text(std::string& out, const T& v) {
  if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    return base::append_json_string(out, v);
  } else if constexpr (std::is_same_v<T, Json>) {
    return append_tree_text(out, v);
  } else if constexpr (std::is_integral_v<T>) {
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, v).ptr);
    return true;
  } else if constexpr (std::is_floating_point_v<T>) {
    out += write(v).dump();
    return true;
  } else if constexpr (IsOptional<T>::value) {
    if (!v) {
      out += "null";
      return true;
    }
    return append_text(out, *v);
  } else if constexpr (IsVector<T>::value || IsArray<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ',';
      first = false;
      if (!append_text(out, e)) return false;
    }
    out += ']';
    return true;
  } else if constexpr (IsPair<T>::value) {
    out += '[';
    if (!append_text(out, v.first)) return false;
    out += ',';
    if (!append_text(out, v.second)) return false;
    out += ']';
    return true;
  } else if constexpr (IsStringMap<T>::value) {
    // A map of its own order would list its keys unlike the tree.
    if constexpr (!std::is_same_v<typename T::key_compare, std::less<std::string>> &&
                  !std::is_same_v<typename T::key_compare, std::less<>>) {
      return false;
    } else {
      out += '{';
      bool first = true;
      for (const auto& [k, val] : v) {
        if (!first) out += ',';
        first = false;
        if (!base::append_json_string(out, k)) return false;
        out += ':';
        if (!base::append_json_string(out, val)) return false;
      }
      out += '}';
      return true;
    }
  } else if constexpr (std::is_enum_v<T>) {
    return base::append_json_string(out, protocol::enum_name(v));
  } else if constexpr (IsVariant<T>::value) {
    return std::visit(
        [&](const auto& alt) -> bool {
          using A = std::decay_t<decltype(alt)>;
          if constexpr (protocol::is_unit_variant<A>()) {
            return base::append_json_string(out, A::kName);
          } else {
            out += '{';
            if (!base::append_json_string(out, A::kName)) return false;
            out += ':';
            if (!append_fields_text(out, alt)) return false;
            out += '}';
            return true;
          }
        },
        v);
  } else if constexpr (fields::Record<T>) {
    return append_fields_text(out, v);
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

// to_json_value(value).dump(), written without the tree; none when a text
// in it is not valid UTF-8 (dump() would refuse it).
template <class T>
std::optional<std::string> to_json_text(const T& value) {
  std::string out;
  if (!json_detail::append_text(out, value)) return std::nullopt;
  return out;
}

// Reads a value of type T by the strict reader's rules (core/strict_read.hpp).
template <class T>
base::Result<T> from_json_value(const Json& j) {
  return core::read_strict<T>(core::JsonView(j));
}

// Reads one variant of an enumeration with data from its name and body
// (body none when the name stood alone).
template <class V>
base::Result<V> variant_from_name_and_body(std::string_view name, const Json* body) {
  std::optional<core::JsonView> b;
  if (body) b.emplace(*body);
  return core::read_strict_variant<V>(name, b);
}

}  // namespace vumo::net
