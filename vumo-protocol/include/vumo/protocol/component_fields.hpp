#pragma once
// Enumerations and small value types of the protocol's records. The records
// themselves name their fields with VUMO_FIELDS (vumo/fields/fields.hpp),
// in wire order:
//
//   struct GridPos {
//     int32_t x = 0, y = 0;
//     VUMO_FIELDS(v("x", x); v("y", y);)
//   };
//
// Enumerations without data are `enum class` values numbered from 0 with an
// `enum_names(E)` overload found by argument-dependent lookup. Enumerations
// with data are `std::variant`s of records, each alternative carrying its
// variant name in `kName`; `kUnit` marks an alternative without fields.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "vumo/fields/fields.hpp"

namespace vumo::protocol {

// Three bytes: red, green, blue.
using Rgb = std::array<uint8_t, 3>;

// True for enum types that provide `enum_names(E)`.
template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) {
  enum_names(e);
};

template <NamedEnum E>
constexpr size_t enum_count() {
  return enum_names(E{}).size();
}

template <NamedEnum E>
constexpr std::string_view enum_name(E e) {
  auto names = enum_names(E{});
  auto i = static_cast<size_t>(e);
  return i < names.size() ? names[i] : std::string_view{};
}

// A variant alternative without fields.
template <class T>
constexpr bool is_unit_variant() {
  if constexpr (requires { T::kUnit; })
    return T::kUnit;
  else
    return false;
}

}  // namespace vumo::protocol
