#pragma once
// The one writer of ES records and folded state as JSON, walking the
// records' field lists (vumo/fields). J is nlohmann::ordered_json for the text
// form (members in field order) or nlohmann::json for the value form (members
// by name).
//
// An absent optional field is written as null when its rule says
// `null_in_json`, else left out (the package records leave `eval` out); an
// optional value elsewhere is null. An f32 that is not finite is null; a
// finite one is the shortest decimal that reads back to it (text form) or its
// f64 widening (value form). Maps keyed by text are objects; maps keyed by an
// ikey are arrays of [ikey, value] pairs.
#include <charconv>
#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "es_json_read.hpp"
#include "vumo/core/es/es_record.hpp"
#include "vumo/core/workflow_envelope_fields.hpp"
#include "vumo/fields/fields.hpp"

namespace vumo::core::es::es_json {

template <class J>
inline constexpr bool kWiden = std::is_same_v<J, nlohmann::json>;

inline double shortest_f32(float v) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  return d;
}

template <class J, class T>
J write(const T& v);

template <class J, class T>
J write_fields(const T& rec) {
  J out = J::object();
  fields::visit(rec, [&](std::string_view name, const auto& m, const auto& rule) {
    using R = std::decay_t<decltype(rule)>;
    if (rule.skipped(m)) return;
    if constexpr (R::presence == fields::Presence::Optional) {
      if (!m.has_value()) {
        if (rule.json_null) out[std::string(name)] = nullptr;
        return;
      }
    }
    out[std::string(name)] = write<J>(m);
  });
  return out;
}

template <class J, class L>
J write_list(const L& items) {
  J out = J::array();
  for (const auto& e : items) out.push_back(write<J>(e));
  return out;
}

template <class J, class T>
J write(const T& v) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_integral_v<T>) {
    return J(v);
  } else if constexpr (std::is_same_v<T, float>) {
    if (!std::isfinite(v)) return J(nullptr);
    if constexpr (kWiden<J>) {
      return J(static_cast<double>(v));
    } else {
      return J(shortest_f32(v));
    }
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    return J(v);
  } else if constexpr (fields::IsOptional<T>::value) {
    return v ? write<J>(*v) : J(nullptr);
  } else if constexpr (std::is_same_v<T, IKey>) {
    J out = J::array();
    for (uint8_t b : v) out.push_back(b);
    return out;
  } else if constexpr (std::is_same_v<T, GridCell>) {
    return J::array({v.x, v.y});
  } else if constexpr (fields::IsPair<T>::value) {
    J out = J::array();
    out.push_back(write<J>(v.first));
    out.push_back(write<J>(v.second));
    return out;
  } else if constexpr (fields::IsVector<T>::value || IsDeque<T>::value) {
    return write_list<J>(v);
  } else if constexpr (IsTextMap<T>::value) {
    J out = J::object();
    for (const auto& [k, e] : v) out[k] = write<J>(e);
    return out;
  } else if constexpr (IsIKeyMap<T>::value) {
    J out = J::array();
    for (const auto& [k, e] : v) {
      J pair = J::array();
      pair.push_back(write<J>(k));
      pair.push_back(write<J>(e));
      out.push_back(std::move(pair));
    }
    return out;
  } else if constexpr (std::is_enum_v<T>) {
    constexpr auto names = enum_names(RecordTag<T>{});
    return J(std::string(names[static_cast<size_t>(v)]));
  } else if constexpr (fields::IsVariant<T>::value) {
    return std::visit(
        [](const auto& alt) -> J {
          using A = std::decay_t<decltype(alt)>;
          if constexpr (fields::Record<A>) {
            J out = J::object();
            out[std::string(A::kName)] = write_fields<J>(alt);
            return out;
          } else {
            return J(std::string(A::kName));
          }
        },
        v);
  } else if constexpr (fields::Record<T>) {
    return write_fields<J>(v);
  } else {
    static_assert(sizeof(T) == 0, "no ES JSON form for this type");
  }
}

}  // namespace vumo::core::es::es_json
