#pragma once
// The record layer: TOML reading, TOML writing (declaration order) and JSON
// reading and writing, all walking the record's one field list (vumo/fields).
//
// A record is a plain struct. Its field list stands next to the struct, or,
// when the list uses codecs private to one source file, there:
//
//   struct Pet {
//     std::string name;                     // required
//     std::optional<std::string> owner;     // optional: absent means none
//     uint32_t legs = 4;                    // defaulted
//     std::vector<std::string> tags;        // defaulted (empty)
//   };
//   VUMO_FIELDS_OF(Pet, r,
//                  v("name", r.name, fields::required().alias("title"));   // second name
//                  v("owner", r.owner);
//                  v("legs", r.legs, fields::defaulted([] { return uint32_t{4}; }));
//                  v("tags", r.tags, fields::defaulted().skip_when(
//                                        [](const std::vector<std::string>& t) { return t.empty(); }));)
//
//   Result<Pet> p = parse_toml_record<Pet>(text);     // table form or array form
//   Result<std::string> t = write_toml_record(pet);   // keys in declaration order
//   write_toml_record_table(writer, pet);             // the same, into a larger text
//   nlohmann::ordered_json j = record_to_json(pet);   // members in declaration order
//   Result<Pet> q = record_from_json<Pet>(json_value);
//
// Reading (TOML table form): keys are matched exactly (name or second names);
// unknown keys are skipped whatever their value; a field met twice (only
// possible through a second name) is a duplicate-field error; after the last
// key the first missing required field in declaration order is an error and
// every other missing field takes its default. Array form: the field values in
// declaration order; a missing required element is an error, later defaulted
// or optional fields may be left off the end, extra elements are ignored.
// JSON reading follows the same rules (a null optional member means none).
//
// Writing: fields in declaration order; an absent optional is left out (in JSON
// written as null when the field says `null_in_json()`); a field with a
// `skip_when` predicate is left out when it holds. Unsigned values above the
// largest signed 64-bit integer cannot be written to TOML (an error).
//
// Value types: texts, bool, all integer widths, float and double, std::vector,
// std::map / std::unordered_map with text keys, nested records, enumerations
// described by `enum_names` (unit variants written as their names), and
// nlohmann::json. A field may name its own codec: `fields::required<MyCodec>()`,
// where MyCodec has the static functions of `Codec<T>` below that the formats
// it goes through call.
//
// Errors are base::Error texts that carry the field path ("agents[2].gx") and,
// for TOML, the line and column of the offending value.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "vumo/base/result.hpp"
#include "vumo/core/toml_writer.hpp"
#include "vumo/fields/fields.hpp"

namespace vumo::core {

using base::Err;
using base::Error;
using base::Result;

// Tag type for the ADL hook `enum_names`.
template <class T>
struct RecordTag {};

// The path of the value being read, for error texts, and how the secret
// fields of the records read open their values (none: read as they stand).
class ReadContext {
 public:
  ReadContext() = default;
  explicit ReadContext(SecretSealing* sealing) : sealing_(sealing) {}
  void push_key(std::string_view key);
  void push_index(size_t index);
  void pop();
  std::string path() const;
  SecretSealing* sealing() const { return sealing_; }

 private:
  std::vector<std::string> segments_;
  SecretSealing* sealing_ = nullptr;
};

// Pushes a path segment for the lifetime of the guard.
class PathGuard {
 public:
  PathGuard(ReadContext& cx, std::string_view key) : cx_(cx) { cx_.push_key(key); }
  PathGuard(ReadContext& cx, size_t index) : cx_(cx) { cx_.push_index(index); }
  ~PathGuard() { cx_.pop(); }
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;

 private:
  ReadContext& cx_;
};

// "<message> for key `path` at line L, column C" (parts left out when unknown).
Error toml_error(const ReadContext& cx, const toml::node* at, std::string_view message);
Error json_error(const ReadContext& cx, std::string_view message);
// "invalid type: <what n is>, expected <expected>".
Error toml_type_error(const ReadContext& cx, const toml::node& n, std::string_view expected);
Error json_type_error(const ReadContext& cx, const nlohmann::json& j, std::string_view expected);

// The entries of a table in the order they stand in the document (toml++ keeps
// them sorted by key).
std::vector<std::pair<std::string_view, const toml::node*>> toml_entries_in_document_order(const toml::table& t);

// Parses a TOML document; the parser's error text comes back as the error.
Result<toml::table> parse_toml_document(std::string_view text);

// ---------------------------------------------------------------------------
// Enumerations.
//
// A variant without data is a string holding its name; a variant with data is a
// table (JSON: object) with exactly one entry, the name mapped to the content.
// A data variant named by a bare string is refused.

struct VariantName {
  std::string_view name;
  bool has_data = false;
};

struct TomlVariant {
  size_t index = 0;
  const toml::node* content = nullptr;  // null for a unit variant
};
struct JsonVariant {
  size_t index = 0;
  const nlohmann::json* content = nullptr;
};

// "unknown variant `x`, expected one of `A`, `B`" for an unknown name.
Result<TomlVariant> read_toml_variant(const toml::node& n, const VariantName* names, size_t count, ReadContext& cx);
Result<JsonVariant> read_json_variant(const nlohmann::json& j, const VariantName* names, size_t count, ReadContext& cx);
Error unknown_variant_error(std::string_view got, const VariantName* names, size_t count);

// ---------------------------------------------------------------------------
// Codecs: Codec<T> converts one value type.
//   static Result<T> from_toml(const toml::node&, ReadContext&);
//   static Result<void> write_toml(TomlWriter&, const T&);
//   static TomlShape toml_shape(const T&);   // only for what may be a table
//   static constexpr bool kTomlTable = true;  // only when always a table
//   static Result<T> from_json(const nlohmann::json&, ReadContext&);
//   static nlohmann::ordered_json to_json(const T&);

template <class T, class Enable = void>
struct Codec;

// A record: a type with a field list (vumo/fields).
template <class T>
concept Record = fields::Record<T>;

template <class E>
concept NamedEnum = std::is_enum_v<E> && requires {
  enum_names(RecordTag<E>{});
};

template <>
struct Codec<std::string> {
  static Result<std::string> from_toml(const toml::node& n, ReadContext& cx) {
    if (const auto* s = n.as_string()) return s->get();
    return toml_type_error(cx, n, "a string");
  }
  static Result<void> write_toml(TomlWriter& w, const std::string& v) {
    w.string(v);
    return base::Ok();
  }
  static Result<std::string> from_json(const nlohmann::json& j, ReadContext& cx) {
    if (j.is_string()) return j.get<std::string>();
    return json_type_error(cx, j, "a string");
  }
  static nlohmann::ordered_json to_json(const std::string& v) { return v; }
};

template <>
struct Codec<bool> {
  static Result<bool> from_toml(const toml::node& n, ReadContext& cx) {
    if (const auto* b = n.as_boolean()) return b->get();
    return toml_type_error(cx, n, "a boolean");
  }
  static Result<void> write_toml(TomlWriter& w, bool v) {
    w.boolean(v);
    return base::Ok();
  }
  static Result<bool> from_json(const nlohmann::json& j, ReadContext& cx) {
    if (j.is_boolean()) return j.get<bool>();
    return json_type_error(cx, j, "a boolean");
  }
  static nlohmann::ordered_json to_json(bool v) { return v; }
};

template <class I>
struct Codec<I, std::enable_if_t<std::is_integral_v<I> && !std::is_same_v<I, bool>>> {
  static Result<I> check(int64_t v, const ReadContext& cx, const toml::node* at) {
    if (!std::in_range<I>(v)) {
      return toml_error(cx, at, fmt::format("invalid value: integer `{}`, expected {}", v, kName));
    }
    return static_cast<I>(v);
  }
  static Result<I> from_toml(const toml::node& n, ReadContext& cx) {
    if (const auto* i = n.as_integer()) return check(i->get(), cx, &n);
    return toml_type_error(cx, n, "an integer");
  }
  static Result<void> write_toml(TomlWriter& w, I v) {
    if (!std::in_range<int64_t>(v)) return Error{fmt::format("out-of-range value for {} type", kName)};
    w.integer(static_cast<int64_t>(v));
    return base::Ok();
  }
  static Result<I> from_json(const nlohmann::json& j, ReadContext& cx) {
    if (j.is_number_unsigned()) {
      auto u = j.get<uint64_t>();
      if (std::in_range<I>(u)) return static_cast<I>(u);
      return json_error(cx, fmt::format("invalid value: integer `{}`, expected {}", u, kName));
    }
    if (j.is_number_integer()) {
      auto s = j.get<int64_t>();
      if (std::in_range<I>(s)) return static_cast<I>(s);
      return json_error(cx, fmt::format("invalid value: integer `{}`, expected {}", s, kName));
    }
    return json_type_error(cx, j, "an integer");
  }
  static nlohmann::ordered_json to_json(I v) { return v; }

  static constexpr const char* kName = std::is_signed_v<I> ? (sizeof(I) == 1   ? "i8"
                                                              : sizeof(I) == 2 ? "i16"
                                                              : sizeof(I) == 4 ? "i32"
                                                                               : "i64")
                                                           : (sizeof(I) == 1   ? "u8"
                                                              : sizeof(I) == 2 ? "u16"
                                                              : sizeof(I) == 4 ? "u32"
                                                                               : "u64");
};

template <class F>
struct Codec<F, std::enable_if_t<std::is_floating_point_v<F>>> {
  static Result<F> from_toml(const toml::node& n, ReadContext& cx) {
    if (const auto* d = n.as_floating_point()) return static_cast<F>(d->get());
    if (const auto* i = n.as_integer()) return static_cast<F>(i->get());
    return toml_type_error(cx, n, "a float");
  }
  static Result<void> write_toml(TomlWriter& w, F v) {
    w.floating(static_cast<double>(v));
    return base::Ok();
  }
  static Result<F> from_json(const nlohmann::json& j, ReadContext& cx) {
    if (j.is_number()) return static_cast<F>(j.get<double>());
    return json_type_error(cx, j, "a float");
  }
  static nlohmann::ordered_json to_json(F v) { return static_cast<double>(v); }
};

// Lists: one codec for every list field, the elements read and written by C.
// `Words` names what a list is in a refusal (`toml(cx, n)`, `json(cx, j)`),
// since record families word it differently ("an array", "a sequence").
template <class V, class C, class Words>
struct ListCodec {
  static Result<std::vector<V>> from_toml(const toml::node& n, ReadContext& cx) {
    const auto* a = n.as_array();
    if (a == nullptr) return Words::toml(cx, n);
    std::vector<V> out;
    out.reserve(a->size());
    for (size_t i = 0; i < a->size(); ++i) {
      PathGuard g(cx, i);
      auto r = C::from_toml(*a->get(i), cx);
      if (!r) return std::move(r).take_error();
      out.push_back(std::move(*r));
    }
    return out;
  }
  // An array of tables when it has elements and all of them are tables.
  static TomlShape toml_shape(const std::vector<V>& v) requires(toml_may_be_section<C>()) {
    if (v.empty()) return TomlShape::Inline;
    if constexpr (!toml_always_table<C>()) {
      for (const V& e : v)
        if (toml_shape_of<C>(e) != TomlShape::Table) return TomlShape::Inline;
    }
    return TomlShape::TableArray;
  }
  static Result<void> write_toml(TomlWriter& w, const std::vector<V>& v) {
    auto element = [&](size_t i) { return C::write_toml(w, v[i]); };
    if constexpr (toml_may_be_section<C>()) {
      if (!w.in_inline() && toml_shape(v) == TomlShape::TableArray) return w.table_array(v.size(), element);
    }
    return w.inline_array(v.size(), element);
  }
  static Result<std::vector<V>> from_json(const nlohmann::json& j, ReadContext& cx) {
    if (!j.is_array()) return Words::json(cx, j);
    std::vector<V> out;
    out.reserve(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      PathGuard g(cx, i);
      auto r = C::from_json(j[i], cx);
      if (!r) return std::move(r).take_error();
      out.push_back(std::move(*r));
    }
    return out;
  }
  static nlohmann::ordered_json to_json(const std::vector<V>& v) {
    auto out = nlohmann::ordered_json::array();
    for (const V& e : v) out.push_back(C::to_json(e));
    return out;
  }
};

// "invalid type: string, expected an array".
struct ArrayWords {
  static Error toml(const ReadContext& cx, const toml::node& n) { return toml_type_error(cx, n, "an array"); }
  static Error json(const ReadContext& cx, const nlohmann::json& j) { return json_type_error(cx, j, "an array"); }
};

template <class V>
struct Codec<std::vector<V>> : ListCodec<V, Codec<V>, ArrayWords> {};

// An optional value inside another value (a list element, a map value). TOML
// has no null, so a present value reads as some and none cannot be written;
// JSON uses null.
template <class V>
struct Codec<std::optional<V>> {
  static Result<std::optional<V>> from_toml(const toml::node& n, ReadContext& cx) {
    auto r = Codec<V>::from_toml(n, cx);
    if (!r) return std::move(r).take_error();
    return std::optional<V>(std::move(*r));
  }
  static TomlShape toml_shape(const std::optional<V>& v) requires(toml_may_be_section<Codec<V>>()) {
    return v ? toml_shape_of<Codec<V>>(*v) : TomlShape::Inline;
  }
  static Result<void> write_toml(TomlWriter& w, const std::optional<V>& v) {
    if (!v) return Error{"an absent value has no TOML form"};
    return Codec<V>::write_toml(w, *v);
  }
  static Result<std::optional<V>> from_json(const nlohmann::json& j, ReadContext& cx) {
    if (j.is_null()) return std::optional<V>();
    auto r = Codec<V>::from_json(j, cx);
    if (!r) return std::move(r).take_error();
    return std::optional<V>(std::move(*r));
  }
  static nlohmann::ordered_json to_json(const std::optional<V>& v) {
    return v ? Codec<V>::to_json(*v) : nlohmann::ordered_json(nullptr);
  }
};

// Maps with text keys. Written in the map's own order (no fixed order promised).
template <class M>
struct MapCodec {
  using V = typename M::mapped_type;
  static Result<M> from_toml(const toml::node& n, ReadContext& cx) {
    const auto* t = n.as_table();
    if (t == nullptr) return toml_type_error(cx, n, "a table");
    M out;
    for (const auto& [k, node] : *t) {
      PathGuard g(cx, k.str());
      auto r = Codec<V>::from_toml(node, cx);
      if (!r) return std::move(r).take_error();
      out.emplace(std::string(k.str()), std::move(*r));
    }
    return out;
  }
  static constexpr bool kTomlTable = true;
  static TomlShape toml_shape(const M&) { return TomlShape::Table; }
  static Result<void> write_toml(TomlWriter& w, const M& m) {
    return w.table(
        [&m](auto& entries) -> Result<void> {
          for (const auto& [k, v] : m) VUMO_TRY(entries.template entry<Codec<V>>(k, v));
          return base::Ok();
        },
        toml_may_be_section<Codec<V>>());
  }
  static Result<M> from_json(const nlohmann::json& j, ReadContext& cx) {
    if (!j.is_object()) return json_type_error(cx, j, "an object");
    M out;
    for (auto it = j.begin(); it != j.end(); ++it) {
      PathGuard g(cx, it.key());
      auto r = Codec<V>::from_json(it.value(), cx);
      if (!r) return std::move(r).take_error();
      out.emplace(it.key(), std::move(*r));
    }
    return out;
  }
  static nlohmann::ordered_json to_json(const M& m) {
    auto out = nlohmann::ordered_json::object();
    for (const auto& [k, v] : m) out[k] = Codec<V>::to_json(v);
    return out;
  }
};
template <class V>
struct Codec<std::map<std::string, V>> : MapCodec<std::map<std::string, V>> {};
template <class V>
struct Codec<std::unordered_map<std::string, V>> : MapCodec<std::unordered_map<std::string, V>> {};

// Any JSON value. In TOML: null is refused on writing, dates are read as text.
template <>
struct Codec<nlohmann::json> {
  static Result<nlohmann::json> from_toml(const toml::node& n, ReadContext& cx);
  static TomlShape toml_shape(const nlohmann::json& v);
  static Result<void> write_toml(TomlWriter& w, const nlohmann::json& v);
  static Result<nlohmann::json> from_json(const nlohmann::json& j, ReadContext&) { return j; }
  static nlohmann::ordered_json to_json(const nlohmann::json& v) { return nlohmann::ordered_json(v); }
};

// Enumerations without data, described by
//   constexpr std::array<std::string_view, N> enum_names(RecordTag<E>);
// the underlying values being 0 .. N-1 in that order.
template <NamedEnum E>
struct Codec<E> {
  static constexpr auto kNames = enum_names(RecordTag<E>{});
  static std::array<VariantName, kNames.size()> variants() {
    std::array<VariantName, kNames.size()> out{};
    for (size_t i = 0; i < kNames.size(); ++i) out[i] = VariantName{kNames[i], false};
    return out;
  }
  static Result<E> from_toml(const toml::node& n, ReadContext& cx) {
    auto v = variants();
    auto r = read_toml_variant(n, v.data(), v.size(), cx);
    if (!r) return std::move(r).take_error();
    if (r->content != nullptr) return toml_error(cx, &n, "invalid type: newtype variant, expected unit variant");
    return static_cast<E>(r->index);
  }
  static Result<void> write_toml(TomlWriter& w, E e) {
    w.string(name(e));
    return base::Ok();
  }
  static Result<E> from_json(const nlohmann::json& j, ReadContext& cx) {
    auto v = variants();
    auto r = read_json_variant(j, v.data(), v.size(), cx);
    if (!r) return std::move(r).take_error();
    if (r->content != nullptr) return json_error(cx, "invalid type: newtype variant, expected unit variant");
    return static_cast<E>(r->index);
  }
  static nlohmann::ordered_json to_json(E e) { return std::string(name(e)); }
  static std::string_view name(E e) {
    auto i = static_cast<size_t>(e);
    return i < kNames.size() ? kNames[i] : std::string_view{};
  }
};

// ---------------------------------------------------------------------------
// The formats over a record's field list (vumo/fields): TOML table and array
// forms, ordered JSON.

namespace detail {

// The codec of a field: the one its rule names, else Codec of its value type.
template <class M, class R>
using CodecOf = std::conditional_t<R::kHasCodec, typename R::codec, Codec<fields::ValueOf<M, R>>>;

// A field left out: none for an optional field, else its default.
template <class M, class R>
void apply_missing(M& member, const R& rule) {
  if constexpr (R::presence == fields::Presence::Optional) {
    member = std::nullopt;
  } else {
    member = rule.template default_value<M>();
  }
}

template <class M, class R>
Result<void> read_toml_field(M& member, const R&, const toml::node& n, ReadContext& cx) {
  auto v = CodecOf<M, R>::from_toml(n, cx);
  if (!v) return std::move(v).take_error();
  member = std::move(*v);
  return base::Ok();
}

template <class M, class R>
Result<void> read_json_field(M& member, const R& rule, const nlohmann::json& j, ReadContext& cx) {
  if constexpr (R::presence == fields::Presence::Optional) {
    if (j.is_null()) {
      apply_missing(member, rule);
      return base::Ok();
    }
  }
  auto v = CodecOf<M, R>::from_json(j, cx);
  if (!v) return std::move(v).take_error();
  member = std::move(*v);
  return base::Ok();
}

}  // namespace detail

// A record whose array form may not run past its last field declares
//   constexpr bool record_array_is_closed(RecordTag<T>) { return true; }
// beside its field list; its readers then refuse a longer array with
// "invalid length N, expected at most M elements". Without it, extra elements
// are ignored.
template <class T>
constexpr bool closed_record_array() {
  if constexpr (requires { record_array_is_closed(RecordTag<T>{}); }) {
    return record_array_is_closed(RecordTag<T>{});
  } else {
    return false;
  }
}

inline std::string too_many_elements(size_t got, size_t fields) {
  return fmt::format("invalid length {}, expected at most {} elements", got, fields);
}

// Index of the field that `key` names (name or second name) in declaration
// order, or the field count ("ignore") when none does.
template <Record T>
size_t record_field_index(std::string_view key) {
  return fields::field_index<T>(key);
}

// Reads the table form of a record from a TOML table.
template <Record T>
Result<T> read_toml_record_table(const toml::table& table, ReadContext& cx) {
  const size_t count = fields::field_count<T>();
  T out{};
  std::vector<bool> seen(count, false);
  for (const auto& entry : toml_entries_in_document_order(table)) {
    const std::string_view key = entry.first;
    const toml::node* node = entry.second;
    const size_t idx = fields::field_index<T>(key);
    if (idx == count) continue;
    Result<void> status;
    fields::visit_at(out, idx, [&](std::string_view name, auto& field, const auto& rule) {
      if (seen[idx]) {
        status = toml_error(cx, node, fmt::format("duplicate field `{}`", name));
        return;
      }
      seen[idx] = true;
      PathGuard g(cx, key);
      status = detail::read_toml_field(field, rule, *node, cx);
    });
    if (!status) return std::move(status).take_error();
  }
  Result<void> missing;
  size_t i = 0;
  fields::visit(out, [&](std::string_view name, auto& field, const auto& rule) {
    using R = std::decay_t<decltype(rule)>;
    if (seen[i++] || !missing.ok()) return;
    if constexpr (R::presence == fields::Presence::Required) {
      missing = toml_error(cx, &table, fmt::format("missing field `{}`", name));
    } else {
      detail::apply_missing(field, rule);
    }
  });
  if (!missing) return std::move(missing).take_error();
  return out;
}

// Reads the array form of a record.
template <Record T>
Result<T> read_toml_record_array(const toml::array& arr, ReadContext& cx) {
  if constexpr (closed_record_array<T>()) {
    if (arr.size() > fields::field_count<T>()) {
      return toml_error(cx, &arr, too_many_elements(arr.size(), fields::field_count<T>()));
    }
  }
  T out{};
  Result<void> status;
  size_t i = 0;
  fields::visit(out, [&](std::string_view name, auto& field, const auto& rule) {
    using R = std::decay_t<decltype(rule)>;
    const size_t at = i++;
    if (!status.ok()) return;
    if (at < arr.size()) {
      PathGuard g(cx, at);
      status = detail::read_toml_field(field, rule, *arr.get(at), cx);
    } else if constexpr (R::presence == fields::Presence::Required) {
      status = toml_error(cx, &arr, fmt::format("invalid length {}, expected the field `{}`", arr.size(), name));
    } else {
      detail::apply_missing(field, rule);
    }
  });
  if (!status) return std::move(status).take_error();
  return out;
}

template <Record T>
Result<T> read_toml_record(const toml::node& n, ReadContext& cx) {
  if (const auto* t = n.as_table()) return read_toml_record_table<T>(*t, cx);
  if (const auto* a = n.as_array()) return read_toml_record_array<T>(*a, cx);
  return toml_type_error(cx, n, "a table or an array");
}

// Parses a TOML document and reads its root table as the record.
template <Record T>
Result<T> parse_toml_record(std::string_view text) {
  auto doc = parse_toml_document(text);
  if (!doc) return std::move(doc).take_error();
  ReadContext cx;
  return read_toml_record_table<T>(*doc, cx);
}

// Writes the record as a table where the writer stands: its body at the
// current section, or an inline table inside an inline value. A failure names
// the field it came from ("loaders: interval_ms: ...").
template <Record T>
Result<void> write_toml_record_table(TomlWriter& w, const T& rec) {
  static const bool kSections = [] {
    bool any = false;
    T probe{};
    fields::visit(probe, [&any](std::string_view, const auto& m, const auto& rule) {
      any = any || toml_may_be_section<detail::CodecOf<std::decay_t<decltype(m)>, std::decay_t<decltype(rule)>>>();
    });
    return any;
  }();
  return w.table(
      [&rec](auto& entries) -> Result<void> {
        std::optional<Error> failed;
        fields::visit(rec, [&](std::string_view name, const auto& m, const auto& rule) {
          using R = std::decay_t<decltype(rule)>;
          using C = detail::CodecOf<std::decay_t<decltype(m)>, R>;
          if (failed || rule.skipped(m)) return;
          auto put = [&](const auto& value) {
            if (Result<void> r = entries.template entry<C>(name, value); !r)
              failed = Error{fmt::format("{}: {}", name, r.error())};
          };
          if constexpr (R::presence == fields::Presence::Optional) {
            if (m.has_value()) put(*m);
          } else {
            put(m);
          }
        });
        if (failed) return std::move(*failed);
        return base::Ok();
      },
      kSections);
}

// The record as a TOML document, keys in declaration order.
template <Record T>
Result<std::string> write_toml_record(const T& rec, TomlArrays arrays = TomlArrays::OneLine) {
  return write_toml_document([&rec](TomlWriter& w) { return write_toml_record_table(w, rec); }, arrays);
}

// One value as codec C writes it inline (tables as inline tables).
template <class C, class V>
Result<std::string> write_toml_inline(const V& value) {
  return write_toml_document(
      [&value](TomlWriter& w) { return w.inline_value([&] { return C::write_toml(w, value); }); });
}

template <Record T>
Result<T> record_from_json(const nlohmann::json& j, ReadContext& cx) {
  const size_t count = fields::field_count<T>();
  T out{};
  Result<void> status;
  if (j.is_object()) {
    std::vector<bool> seen(count, false);
    for (auto it = j.begin(); it != j.end() && status.ok(); ++it) {
      const size_t idx = fields::field_index<T>(it.key());
      if (idx == count) continue;
      fields::visit_at(out, idx, [&](std::string_view name, auto& field, const auto& rule) {
        if (seen[idx]) {
          status = json_error(cx, fmt::format("duplicate field `{}`", name));
          return;
        }
        seen[idx] = true;
        PathGuard g(cx, it.key());
        status = detail::read_json_field(field, rule, it.value(), cx);
      });
    }
    size_t i = 0;
    fields::visit(out, [&](std::string_view name, auto& field, const auto& rule) {
      using R = std::decay_t<decltype(rule)>;
      if (seen[i++] || !status.ok()) return;
      if constexpr (R::presence == fields::Presence::Required) {
        status = json_error(cx, fmt::format("missing field `{}`", name));
      } else {
        detail::apply_missing(field, rule);
      }
    });
  } else if (j.is_array()) {
    if constexpr (closed_record_array<T>()) {
      if (j.size() > count) return json_error(cx, too_many_elements(j.size(), count));
    }
    size_t i = 0;
    fields::visit(out, [&](std::string_view name, auto& field, const auto& rule) {
      using R = std::decay_t<decltype(rule)>;
      const size_t at = i++;
      if (!status.ok()) return;
      if (at < j.size()) {
        PathGuard g(cx, at);
        status = detail::read_json_field(field, rule, j[at], cx);
      } else if constexpr (R::presence == fields::Presence::Required) {
        status = json_error(cx, fmt::format("invalid length {}, expected the field `{}`", j.size(), name));
      } else {
        detail::apply_missing(field, rule);
      }
    });
  } else {
    return json_type_error(cx, j, "an object or an array");
  }
  if (!status) return std::move(status).take_error();
  return out;
}

template <Record T>
Result<T> record_from_json(const nlohmann::json& j) {
  ReadContext cx;
  return record_from_json<T>(j, cx);
}

// The record as a JSON object with members in declaration order. Dump it with
// `.dump()` for the compact text.
template <Record T>
nlohmann::ordered_json record_to_json(const T& rec) {
  auto out = nlohmann::ordered_json::object();
  fields::visit(rec, [&](std::string_view name, const auto& m, const auto& rule) {
    using R = std::decay_t<decltype(rule)>;
    using C = detail::CodecOf<std::decay_t<decltype(m)>, R>;
    if (rule.skipped(m)) return;
    if constexpr (R::presence == fields::Presence::Optional) {
      if (!m.has_value()) {
        if (rule.json_null) out[std::string(name)] = nullptr;
        return;
      }
      out[std::string(name)] = C::to_json(*m);
    } else {
      out[std::string(name)] = C::to_json(m);
    }
  });
  return out;
}

// Nested records use their table form in TOML and their object form in JSON.
template <Record T>
struct Codec<T> {
  static Result<T> from_toml(const toml::node& n, ReadContext& cx) { return read_toml_record<T>(n, cx); }
  static constexpr bool kTomlTable = true;
  static TomlShape toml_shape(const T&) { return TomlShape::Table; }
  static Result<void> write_toml(TomlWriter& w, const T& v) { return write_toml_record_table(w, v); }
  static Result<T> from_json(const nlohmann::json& j, ReadContext& cx) { return record_from_json<T>(j, cx); }
  static nlohmann::ordered_json to_json(const T& v) { return record_to_json(v); }
};

}  // namespace vumo::core
