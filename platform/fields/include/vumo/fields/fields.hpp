#pragma once
// One description of a record's fields that every format walks.
//
// A record names its fields once, in declaration order, inside the struct:
//
//   struct Pet {
//     std::string name;
//     std::optional<std::string> owner;   // optional: absent means none
//     uint32_t legs = 4;
//     std::vector<std::string> tags;
//     VUMO_FIELDS(v("name", name, fields::required().alias("title"));
//                 v("owner", owner);
//                 v("legs", legs, fields::defaulted([] { return uint32_t{4}; }));
//                 v("tags", tags, fields::defaulted().skip_when([](const auto& t) { return t.empty(); }));)
//   };
//
// or, when the list belongs to one source file (its codecs private there),
// next to the code that reads it, in the record's namespace:
//
//   VUMO_FIELDS_OF(Pet, p, v("name", p.name); v("owner", p.owner);)
//
// A format is a visitor: an object with
//   template <class F, class R> void operator()(std::string_view name, F& field, const R& rule);
// handed to `fields::visit(record, visitor)`. Every field reaches it with its
// rule, in list order; a const record gives const fields. The binary wire,
// JSON (sorted and declaration order), strict JSON reading, TOML and store
// rows are such visitors, so a field is never spelled out per format, and a
// format takes from the rule only what it needs.
//
// A rule says:
//   - presence: `required()` (a reader refuses a record without it),
//     `optional()` (a std::optional member: absent means none; the rule of any
//     std::optional member given without one), or `defaulted()` (absent takes
//     the default: `defaulted(make)` calls `make()`, otherwise a
//     value-initialised member);
//   - `.alias("x")`: a second name a reader accepts (up to three; never written);
//   - `.skip_when(pred)`: writers of named forms leave the field out when
//     `pred(member)` holds;
//   - `.null_in_json()`: an absent optional is written to JSON as null
//     instead of being left out;
//   - `required<Codec>()` (and the other two): the field's value goes through
//     `Codec` instead of the format's own rules for its type; a format calls
//     the functions it needs on it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vumo/fields/shape.hpp"

namespace vumo::fields {

enum class Presence : uint8_t { Required, Optional, Defaulted };

// No default maker, skip predicate or codec.
struct Unset {};

// A field's rule. Presence and codec are part of the type, so a format can
// choose its code for them at compile time.
template <Presence P, class Codec = Unset, class MakeDefault = Unset, class Skip = Unset>
struct Rule {
  using codec = Codec;
  static constexpr Presence presence = P;
  static constexpr bool kHasCodec = !std::is_same_v<Codec, Unset>;
  static constexpr bool kHasDefault = !std::is_same_v<MakeDefault, Unset>;

  std::array<std::string_view, 3> aliases{};
  MakeDefault make_default{};
  Skip skip{};
  bool json_null = false;

  constexpr Rule alias(std::string_view second) const {
    Rule r = *this;
    for (auto& a : r.aliases) {
      if (a.empty()) {
        a = second;
        break;
      }
    }
    return r;
  }
  template <class Pred>
  constexpr Rule<P, Codec, MakeDefault, Pred> skip_when(Pred pred) const {
    return {aliases, make_default, pred, json_null};
  }
  constexpr Rule null_in_json() const {
    Rule r = *this;
    r.json_null = true;
    return r;
  }
  // True when `key` is the field's name or one of its second names.
  constexpr bool matches(std::string_view name, std::string_view key) const {
    if (key == name) return true;
    for (auto a : aliases)
      if (!a.empty() && key == a) return true;
    return false;
  }
  template <class M>
  M default_value() const {
    if constexpr (std::is_same_v<MakeDefault, Unset>) {
      return M{};
    } else {
      return make_default();
    }
  }
  template <class M>
  bool skipped(const M& member) const {
    if constexpr (std::is_same_v<Skip, Unset>) {
      return false;
    } else {
      return skip(member);
    }
  }
};

template <class C = Unset>
constexpr Rule<Presence::Required, C> required() {
  return {};
}
template <class C = Unset>
constexpr Rule<Presence::Optional, C> optional() {
  return {};
}
template <class C = Unset>
constexpr Rule<Presence::Defaulted, C> defaulted() {
  return {};
}
template <class C = Unset, class D>
constexpr Rule<Presence::Defaulted, C, D> defaulted(D make_default) {
  return {{}, make_default};
}

// The value type a field's codec reads and writes: the member's own type, or
// V for an optional field (a std::optional<V> member).
namespace detail {
template <class M, bool kOptional>
struct ValueOf {
  using type = M;
};
template <class M>
struct ValueOf<M, true> {
  using type = typename M::value_type;
};
}  // namespace detail
template <class M, class R>
using ValueOf = typename detail::ValueOf<std::remove_const_t<M>, R::presence == Presence::Optional>::type;

// Hands each entry of a field list to a format with its rule; an entry
// without a rule gets `optional()` for a std::optional member, otherwise
// `required()`.
template <class V>
struct Lister {
  V& visitor;
  template <class F>
  void operator()(std::string_view name, F& field) {
    if constexpr (IsOptional<std::remove_const_t<F>>::value) {
      visitor(name, field, optional());
    } else {
      visitor(name, field, required());
    }
  }
  template <class F, Presence P, class C, class D, class S>
  void operator()(std::string_view name, F& field, const Rule<P, C, D, S>& rule) {
    static_assert(P != Presence::Optional || IsOptional<std::remove_const_t<F>>::value,
                  "an optional field is a std::optional member");
    visitor(name, field, rule);
  }
};

template <class T>
struct Tag {};

// A type with a field list, in the struct or beside it.
template <class T>
concept Record = requires {
  typename T::IsRecord;
}
|| requires { vumo_record_fields(Tag<T>{}); };

// Walks the record's fields in list order.
template <class T, class V>
void visit(T& record, V&& visitor) {
  if constexpr (requires { typename std::remove_const_t<T>::IsRecord; }) {
    record.visit(visitor);
  } else {
    visit_fields(record, visitor);
  }
}

// What a record's list says about one field, without its value.
struct FieldInfo {
  std::string_view name;
  std::array<std::string_view, 3> aliases;
  Presence presence;
};

// The record's fields in list order (collected once per type).
template <Record T>
const std::vector<FieldInfo>& field_infos() {
  static const std::vector<FieldInfo> infos = [] {
    std::vector<FieldInfo> out;
    T probe{};
    fields::visit(probe, [&out](std::string_view name, auto&, const auto& rule) {
      out.push_back(FieldInfo{name, rule.aliases, rule.presence});
    });
    return out;
  }();
  return infos;
}

// The record's field positions in the byte order of their names, the order
// a JSON object (a std::map) lists its keys in; fields of one name keep
// their list order.
template <Record T>
const std::vector<size_t>& fields_by_name() {
  static const std::vector<size_t> order = [] {
    const auto& infos = field_infos<T>();
    std::vector<size_t> out(infos.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = i;
    std::stable_sort(out.begin(), out.end(), [&](size_t a, size_t b) { return infos[a].name < infos[b].name; });
    return out;
  }();
  return order;
}

template <Record T>
size_t field_count() {
  return field_infos<T>().size();
}

// The position of the field that `key` names (name or second name), or
// field_count<T>() when none does.
template <Record T>
size_t field_index(std::string_view key) {
  const auto& infos = field_infos<T>();
  for (size_t i = 0; i < infos.size(); ++i) {
    if (infos[i].name == key) return i;
    for (auto a : infos[i].aliases)
      if (!a.empty() && a == key) return i;
  }
  return infos.size();
}

// The record's name for messages: its `kName`, else the name its list beside
// it gives (the type's own, or the one VUMO_FIELDS_OF_NAMED states).
template <Record T>
constexpr std::string_view record_name() {
  if constexpr (requires { T::kName; }) {
    return T::kName;
  } else {
    return vumo_record_name(Tag<T>{});
  }
}

// Runs fn(name, field, rule) on the field at `index` only.
template <class T, class Fn>
void visit_at(T& record, size_t index, Fn&& fn) {
  size_t i = 0;
  auto pick = [&](std::string_view name, auto& field, const auto& rule) {
    if (i++ == index) fn(name, field, rule);
  };
  fields::visit(record, pick);
}

}  // namespace vumo::fields

// Declares `visit` (mutable and const) over the listed fields, inside a struct.
#define VUMO_FIELDS(...)                                    \
  using IsRecord = void;                                    \
  template <class V>                                        \
  void visit(V& visitor_) {                                 \
    [[maybe_unused]] ::vumo::fields::Lister<V> v{visitor_}; \
    __VA_ARGS__                                             \
  }                                                         \
  template <class V>                                        \
  void visit(V& visitor_) const {                           \
    [[maybe_unused]] ::vumo::fields::Lister<V> v{visitor_}; \
    __VA_ARGS__                                             \
  }

// Declares the field list of `Type` beside it; the entries name the record `r`.
#define VUMO_FIELDS_OF(Type, r, ...) VUMO_FIELDS_OF_NAMED(Type, #Type, r, __VA_ARGS__)

// The same, for a record whose messages call it by another name (the name of
// the stored row it is read from, say).
#define VUMO_FIELDS_OF_NAMED(Type, name, r, ...)                                                           \
  [[maybe_unused]] constexpr bool vumo_record_fields(::vumo::fields::Tag<Type>) { return true; }           \
  [[maybe_unused]] constexpr std::string_view vumo_record_name(::vumo::fields::Tag<Type>) { return name; } \
  template <class V>                                                                                       \
  void visit_fields(Type& r, V& visitor_) {                                                                \
    [[maybe_unused]] ::vumo::fields::Lister<V> v{visitor_};                                                \
    __VA_ARGS__                                                                                            \
  }                                                                                                        \
  template <class V>                                                                                       \
  void visit_fields(const Type& r, V& visitor_) {                                                          \
    [[maybe_unused]] ::vumo::fields::Lister<V> v{visitor_};                                                \
    __VA_ARGS__                                                                                            \
  }
