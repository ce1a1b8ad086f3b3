#pragma once
// The one reader of ES records and folded state from parsed JSON values,
// walking the records' field lists (vumo/fields).
//
// Rules every record shares:
//   - object form: members in the value's (byte) order, keys matched exactly
//     against field names, other members skipped unread; the first value that
//     fails ends the read; then the fields not met are settled in field order
//     (required: "missing field `x`", optional: none, defaulted: default);
//   - array form: element i is field i; when the array ends, a defaulted
//     field takes its default and so does an optional one that writers leave
//     out when absent, while an optional one written as null (`null_in_json`)
//     still needs its element, like a required field ("invalid length i,
//     expected struct Name with N elements"); surplus elements fail last;
//   - any other value: "invalid type: <found>, expected struct Name".
//
// The journal path and the state path differ in two texts and one form: a
// null is "unit value" on the journal path and "null" on the state path; an
// array too long expects "N elements in sequence" on the journal path and
// "fewer elements in array" on the state path; a unit enum variant given as
// {"Name": {}} is accepted on the journal path only.
//
// Field codecs of the record layer are not used here: values are read by
// the member's type, which is what the ES forms are defined by.
#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vumo/base/result.hpp"
#include "vumo/core/es/es_record.hpp"
#include "vumo/core/record.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/core/strict_read.hpp"
#include "vumo/core/workflow_envelope_fields.hpp"
#include "vumo/fields/fields.hpp"

namespace vumo::core::es::es_json {

enum class EsPath : uint8_t { Journal, State };

using Step = base::Result<void>;
using Json = nlohmann::json;

template <class T>
struct IsDeque : std::false_type {};
template <class E, class A>
struct IsDeque<std::deque<E, A>> : std::true_type {};
template <class T>
struct IsTextMap : std::false_type {};
template <class V, class H, class E, class A>
struct IsTextMap<std::unordered_map<std::string, V, H, E, A>> : std::true_type {};
template <class T>
struct IsIKeyMap : std::false_type {};
template <class V, class C, class A>
struct IsIKeyMap<std::map<IKey, V, C, A>> : std::true_type {};

inline std::string found(const Json& j, EsPath path) {
  if (j.is_null() && path == EsPath::Journal) return "unit value";
  return describe_json(j);
}

inline Step type_error(const Json& j, EsPath path, std::string_view expected) {
  return base::Error{invalid_type(found(j, path), expected)};
}

inline std::string elements(size_t n) { return fmt::format("{} element{}", n, n == 1 ? "" : "s"); }

// The array held more than the `n` elements the form has.
inline Step too_long(size_t count, size_t n, EsPath path) {
  if (path == EsPath::Journal) return base::Error{invalid_length(count, elements(n) + " in sequence")};
  return base::Error{invalid_length(count, "fewer elements in array")};
}

template <class T>
constexpr std::string_view integer_name() {
  if constexpr (std::is_same_v<T, int32_t>)
    return "i32";
  else if constexpr (std::is_same_v<T, int64_t>)
    return "i64";
  else if constexpr (std::is_same_v<T, uint8_t>)
    return "u8";
  else if constexpr (std::is_same_v<T, uint16_t>)
    return "u16";
  else if constexpr (std::is_same_v<T, uint32_t>)
    return "u32";
  else
    return "u64";
}

template <class T>
Step read(const Json& j, T& out, EsPath path);

template <class I>
Step read_integer(const Json& j, I& out, EsPath path) {
  constexpr std::string_view expected = integer_name<I>();
  if (j.is_number_unsigned()) {
    const auto u = j.get<uint64_t>();
    if (!std::in_range<I>(u)) return base::Error{invalid_value(describe_json(j), expected)};
    out = static_cast<I>(u);
    return {};
  }
  if (j.is_number_integer()) {
    const auto s = j.get<int64_t>();
    if (!std::in_range<I>(s)) return base::Error{invalid_value(describe_json(j), expected)};
    out = static_cast<I>(s);
    return {};
  }
  return type_error(j, path, expected);
}

// A fixed-length array of elements read in order; `expected` names the form.
template <class... E>
Step read_tuple(const Json& j, EsPath path, std::string_view expected, E&... elems) {
  if (!j.is_array()) return type_error(j, path, expected);
  size_t i = 0;
  Step status;
  auto one = [&](auto& e) {
    if (!status.ok()) return;
    if (i >= j.size()) {
      status = base::Error{invalid_length(i, expected)};
      return;
    }
    status = read(j[i], e, path);
    ++i;
  };
  (one(elems), ...);
  if (!status.ok()) return status;
  if (j.size() > sizeof...(E)) return too_long(j.size(), sizeof...(E), path);
  return {};
}

inline Step read_ikey(const Json& j, IKey& out, EsPath path) {
  constexpr std::string_view expected = "an array of length 32";
  if (!j.is_array()) return type_error(j, path, expected);
  for (size_t i = 0; i < out.size(); ++i) {
    if (i >= j.size()) return base::Error{invalid_length(i, expected)};
    if (auto st = read_integer(j[i], out[i], path); !st.ok()) return st;
  }
  if (j.size() > out.size()) return too_long(j.size(), out.size(), path);
  return {};
}

// A tagged value split into its name and its body (none for a bare name).
struct Tagged {
  std::string_view name;
  const Json* body = nullptr;
};

inline base::Result<Tagged> split_tagged(const Json& j, EsPath path) {
  if (j.is_string()) return Tagged{j.get_ref<const std::string&>(), nullptr};
  if (j.is_object()) {
    if (j.size() != 1) return base::Error{invalid_value("map", "map with a single key")};
    return Tagged{j.begin().key(), &j.begin().value()};
  }
  return base::Error{invalid_type(found(j, path), "string or map")};
}

// The body of a variant that carries nothing.
inline Step check_unit_body(const Json* body, EsPath path) {
  if (body == nullptr || body->is_null()) return {};
  if (path == EsPath::Journal && body->is_object() && body->empty()) return {};
  return type_error(*body, path, "unit");
}

template <class E>
Step read_enum(const Json& j, E& out, EsPath path) {
  auto tagged = split_tagged(j, path);
  if (!tagged.ok()) return std::move(tagged).take_error();
  constexpr auto names = enum_names(RecordTag<E>{});
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] != tagged->name) continue;
    if (auto st = check_unit_body(tagged->body, path); !st.ok()) return st;
    out = static_cast<E>(i);
    return {};
  }
  return base::Error{unknown_variant(tagged->name, names)};
}

template <class V, size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> alternative_names(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, V>::kName...};
}

template <class R>
constexpr std::string_view name_of() {
  return fields::record_name<R>();
}

template <class T>
Step read_object_fields(const Json& obj, T& out, EsPath path);

// A variant whose alternatives have a `kName`; those without a field list
// carry nothing, the others a body read as a record (object form only).
template <class V, size_t I = 0>
Step read_alternative(std::string_view name, const Json* body, V& out, EsPath path) {
  if constexpr (I == std::variant_size_v<V>) {
    constexpr auto names = alternative_names<V>(std::make_index_sequence<std::variant_size_v<V>>());
    return base::Error{unknown_variant(name, names)};
  } else {
    using A = std::variant_alternative_t<I, V>;
    if (A::kName != name) return read_alternative<V, I + 1>(name, body, out, path);
    A alt{};
    if constexpr (fields::Record<A>) {
      if (body == nullptr) return base::Error{invalid_type("unit variant", "struct variant")};
      if (!body->is_object()) return type_error(*body, path, "struct variant");
      if (auto st = read_object_fields(*body, alt, path); !st.ok()) return st;
    } else {
      if (auto st = check_unit_body(body, path); !st.ok()) return st;
    }
    out = std::move(alt);
    return {};
  }
}

template <class T>
Step read_object_fields(const Json& obj, T& out, EsPath path) {
  const size_t count = fields::field_count<T>();
  std::vector<bool> seen(count, false);
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const size_t idx = fields::field_index<T>(it.key());
    if (idx == count) continue;
    Step status;
    fields::visit_at(out, idx, [&](std::string_view name, auto& field, const auto&) {
      if (seen[idx]) {
        status = base::Error{duplicate_field(name)};
        return;
      }
      seen[idx] = true;
      status = read(it.value(), field, path);
    });
    if (!status.ok()) return status;
  }
  Step status;
  size_t i = 0;
  fields::visit(out, [&](std::string_view name, auto& field, const auto& rule) {
    using R = std::decay_t<decltype(rule)>;
    if (seen[i++] || !status.ok()) return;
    if constexpr (R::presence == fields::Presence::Optional) {
      field.reset();
    } else if constexpr (R::presence == fields::Presence::Defaulted) {
      field = rule.template default_value<std::decay_t<decltype(field)>>();
    } else {
      status = base::Error{missing_field(name)};
    }
  });
  return status;
}

// Elements `first` .. of `arr` as the fields in order; `expected` is the
// form's name for a short array ("struct Name with N elements").
template <class T>
Step read_array_fields(const Json& arr, size_t first, T& out, std::string_view expected, EsPath path) {
  const size_t total = fields::field_count<T>();
  const size_t given = arr.size() - first;
  size_t i = 0;
  Step status;
  fields::visit(out, [&](std::string_view, auto& field, const auto& rule) {
    using R = std::decay_t<decltype(rule)>;
    const size_t at = i++;
    if (!status.ok()) return;
    if (at < given) {
      status = read(arr[first + at], field, path);
    } else if constexpr (R::presence == fields::Presence::Defaulted) {
      field = rule.template default_value<std::decay_t<decltype(field)>>();
    } else if constexpr (R::presence == fields::Presence::Optional) {
      if (rule.json_null)
        status = base::Error{invalid_length(at, expected)};
      else
        field.reset();
    } else {
      status = base::Error{invalid_length(at, expected)};
    }
  });
  if (!status.ok()) return status;
  if (given > total) return too_long(given, total, path);
  return {};
}

template <class T>
std::string struct_with_elements(std::string_view prefix, std::string_view name) {
  return fmt::format("{}{} with {}", prefix, name, elements(fields::field_count<T>()));
}

template <class T>
Step read_record(const Json& j, T& out, EsPath path) {
  constexpr std::string_view name = name_of<T>();
  if (j.is_object()) return read_object_fields(j, out, path);
  if (j.is_array()) return read_array_fields(j, 0, out, struct_with_elements<T>("struct ", name), path);
  return type_error(j, path, fmt::format("struct {}", name));
}

template <class L>
Step read_list(const Json& j, L& out, EsPath path) {
  if (!j.is_array()) return type_error(j, path, "a sequence");
  L items;
  for (const Json& e : j) {
    typename L::value_type item{};
    if (auto st = read(e, item, path); !st.ok()) return st;
    items.push_back(std::move(item));
  }
  out = std::move(items);
  return {};
}

template <class T>
Step read(const Json& j, T& out, EsPath path) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return type_error(j, path, "a string");
    out = j.get_ref<const std::string&>();
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_boolean()) return type_error(j, path, "a boolean");
    out = j.get<bool>();
    return {};
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer(j, out, path);
  } else if constexpr (std::is_same_v<T, float>) {
    if (j.is_number_float())
      out = strict_detail::narrow_to_f32(j.get<double>());
    else if (j.is_number_unsigned())
      out = static_cast<float>(j.get<uint64_t>());
    else if (j.is_number_integer())
      out = static_cast<float>(j.get<int64_t>());
    else
      return type_error(j, path, "f32");
    return {};
  } else if constexpr (std::is_same_v<T, Json>) {
    out = j;
    return {};
  } else if constexpr (fields::IsOptional<T>::value) {
    if (j.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (auto st = read(j, inner, path); !st.ok()) return st;
    out = std::move(inner);
    return {};
  } else if constexpr (std::is_same_v<T, IKey>) {
    return read_ikey(j, out, path);
  } else if constexpr (std::is_same_v<T, GridCell>) {
    return read_tuple(j, path, "a tuple of size 2", out.x, out.y);
  } else if constexpr (fields::IsPair<T>::value) {
    return read_tuple(j, path, "a tuple of size 2", out.first, out.second);
  } else if constexpr (fields::IsVector<T>::value || IsDeque<T>::value) {
    return read_list(j, out, path);
  } else if constexpr (IsTextMap<T>::value) {
    if (!j.is_object()) return type_error(j, path, "a map");
    T map;
    for (auto it = j.begin(); it != j.end(); ++it) {
      typename T::mapped_type value{};
      if (auto st = read(it.value(), value, path); !st.ok()) return st;
      map.emplace(it.key(), std::move(value));
    }
    out = std::move(map);
    return {};
  } else if constexpr (IsIKeyMap<T>::value) {
    // Written as [[ikey, value], ...]; a later pair replaces an earlier one.
    std::vector<std::pair<IKey, typename T::mapped_type>> pairs;
    if (auto st = read_list(j, pairs, path); !st.ok()) return st;
    T map;
    for (auto& [k, v] : pairs) map.insert_or_assign(k, std::move(v));
    out = std::move(map);
    return {};
  } else if constexpr (std::is_enum_v<T>) {
    return read_enum(j, out, path);
  } else if constexpr (fields::IsVariant<T>::value) {
    auto tagged = split_tagged(j, path);
    if (!tagged.ok()) return std::move(tagged).take_error();
    return read_alternative(tagged->name, tagged->body, out, path);
  } else if constexpr (fields::Record<T>) {
    return read_record(j, out, path);
  } else {
    static_assert(sizeof(T) == 0, "no ES JSON form for this type");
  }
}

// Reads a whole value of type T.
template <class T>
base::Result<T> read_value(const Json& j, EsPath path) {
  base::Result<T> result{T{}};
  if (auto st = read(j, result.value(), path); !st.ok()) return std::move(st).take_error();
  return result;
}

}  // namespace vumo::core::es::es_json
