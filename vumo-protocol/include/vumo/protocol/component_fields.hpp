#pragma once
// The one description of a record's fields that every codec walks.
//
// A record names its fields once, in declaration order:
//
//   struct GridPos {
//     int32_t x = 0, y = 0;
//     VUMO_FIELDS(v("x", x); v("y", y);)
//   };
//
// A codec is a visitor with `operator()(std::string_view name, Field& f)`
// (optionally a third `FieldRule` argument) and calls `record.visit(visitor)`.
// The binary wire form, the JSON forms and the debug rendering all derive
// from this list, so a field is never spelled out per format.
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

namespace vumo::protocol {

// How a reader of a named-field form treats a field that is left out.
// `Required`: an error (an optional field is never required: it is absent).
// `DefaultWhenMissing`: the field keeps its default value.
enum class FieldRule : uint8_t { Required, DefaultWhenMissing };

// Three bytes: red, green, blue.
using Rgb = std::array<uint8_t, 3>;

}  // namespace vumo::protocol

// Declares `visit` (mutable and const) over the listed fields.
#define VUMO_FIELDS(...)                                      \
  using IsRecord = void;                                      \
  template <class V>                                          \
  void visit([[maybe_unused]] V& v) {                         \
    __VA_ARGS__                                               \
  }                                                           \
  template <class V>                                          \
  void visit([[maybe_unused]] V& v) const {                   \
    __VA_ARGS__                                               \
  }

namespace vumo::protocol {

// True for enum types that provide `enum_names(E)`.
template <class E>
concept NamedEnum = std::is_enum_v<E> && requires(E e) { enum_names(e); };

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

// A record (struct with fields) as opposed to a plain value.
template <class T>
concept FieldRecord = requires { typename T::IsRecord; };

// A variant alternative without fields.
template <class T>
constexpr bool is_unit_variant() {
  if constexpr (requires { T::kUnit; }) return T::kUnit;
  else return false;
}

}  // namespace vumo::protocol
