#pragma once
// Value codecs for the board's records on top of the record layer
// (record.hpp). Their refusals name what was found and what was expected the
// way the board's readers document them:
//
//   invalid type: string "x", expected i32
//   invalid value: integer `-1`, expected u64
//   invalid length 2, expected struct PipeNode with 4 elements
//   unknown variant `up`, expected one of `Up`, `Down`, `Left`, `Right`
//   wanted string or table / wanted exactly 1 element, found 0 elements
//
// A record that wants the named array-form and type errors ("struct T") is
// read through NamedRecordCodec<T>; the name is its field list's
// (fields::record_name).
#include <cmath>
#include <charconv>
#include <map>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/core/record.hpp"

namespace vumo::core {

// "string \"x\"", "integer `5`", "floating point `1.5`", "boolean `true`",
// "sequence" or "map".
std::string describe_toml_value(const toml::node& n);
// The kind of a value as TOML names it ("string", "inline table", ...).
std::string_view toml_value_kind(const toml::node& n);

// "invalid type: <found>, expected <expected>", with path and position.
Error invalid_type(const ReadContext& cx, const toml::node& n, std::string_view expected);

// The double whose shortest text is the shortest text that reads back to the
// same f32 (0.1f is written as 0.1, not 0.10000000149011612).
double f32_toml_value(float v);

// With kOptionalInArray, optional fields count as required in the array form
// (only defaulted fields may be left off its end).
template <Record T, bool kOptionalInArray = false>
struct NamedRecordCodec {
  static constexpr std::string_view kName = fields::record_name<T>();

  static Result<T> from_toml(const toml::node& n, ReadContext& cx) {
    if (const auto* t = n.as_table()) return read_toml_record_table<T>(*t, cx);
    if (const auto* a = n.as_array()) {
      // The first required field past the end decides the length error.
      const auto& infos = fields::field_infos<T>();
      const size_t count = infos.size();
      size_t short_at = count;
      for (size_t i = a->size(); i < count && short_at == count; ++i) {
        const auto presence = infos[i].presence;
        if (presence == fields::Presence::Required || (kOptionalInArray && presence == fields::Presence::Optional))
          short_at = i;
      }
      if (short_at != count) {
        return toml_error(
            cx, &n, fmt::format("invalid length {}, expected struct {} with {} elements", short_at, kName, count));
      }
      return read_toml_record_array<T>(*a, cx);
    }
    return invalid_type(cx, n, fmt::format("struct {}", kName));
  }
  static constexpr bool kTomlTable = true;
  static TomlShape toml_shape(const T&) { return TomlShape::Table; }
  static Result<void> write_toml(TomlWriter& w, const T& v) { return write_toml_record_table(w, v); }
  static Result<T> from_json(const nlohmann::json& j, ReadContext& cx) { return record_from_json<T>(j, cx); }
  static nlohmann::ordered_json to_json(const T& v) { return record_to_json(v); }
};

struct TextCodec {
  static Result<std::string> from_toml(const toml::node& n, ReadContext& cx) {
    if (const auto* s = n.as_string()) return s->get();
    return invalid_type(cx, n, "a string");
  }
  static Result<void> write_toml(TomlWriter& w, const std::string& v) {
    w.string(v);
    return base::Ok();
  }
  static Result<std::string> from_json(const nlohmann::json& j, ReadContext& cx) {
    return Codec<std::string>::from_json(j, cx);
  }
  static nlohmann::ordered_json to_json(const std::string& v) { return v; }
};

struct BoolCodec {
  static Result<bool> from_toml(const toml::node& n, ReadContext& cx) {
    if (const auto* b = n.as_boolean()) return b->get();
    return invalid_type(cx, n, "a boolean");
  }
  static Result<void> write_toml(TomlWriter& w, bool v) {
    w.boolean(v);
    return base::Ok();
  }
  static Result<bool> from_json(const nlohmann::json& j, ReadContext& cx) { return Codec<bool>::from_json(j, cx); }
  static nlohmann::ordered_json to_json(bool v) { return v; }
};

template <class I>
struct IntCodec {
  static Result<I> from_toml(const toml::node& n, ReadContext& cx) {
    const auto* i = n.as_integer();
    if (i == nullptr) return invalid_type(cx, n, Codec<I>::kName);
    if (!std::in_range<I>(i->get())) {
      return toml_error(cx, &n, fmt::format("invalid value: integer `{}`, expected {}", i->get(), Codec<I>::kName));
    }
    return static_cast<I>(i->get());
  }
  static Result<void> write_toml(TomlWriter& w, I v) { return Codec<I>::write_toml(w, v); }
  static Result<I> from_json(const nlohmann::json& j, ReadContext& cx) { return Codec<I>::from_json(j, cx); }
  static nlohmann::ordered_json to_json(I v) { return v; }
};

struct F32Codec {
  static Result<float> from_toml(const toml::node& n, ReadContext& cx) {
    if (const auto* d = n.as_floating_point()) return static_cast<float>(d->get());
    if (const auto* i = n.as_integer()) return static_cast<float>(i->get());
    return invalid_type(cx, n, "f32");
  }
  static Result<void> write_toml(TomlWriter& w, float v) {
    w.floating(f32_toml_value(v));
    return base::Ok();
  }
  static Result<float> from_json(const nlohmann::json& j, ReadContext& cx) { return Codec<float>::from_json(j, cx); }
  static nlohmann::ordered_json to_json(float v) { return static_cast<double>(v); }
};

// `invalid type: string "x", expected a sequence`.
struct SequenceWords {
  static Error toml(const ReadContext& cx, const toml::node& n) { return invalid_type(cx, n, "a sequence"); }
  static Error json(const ReadContext& cx, const nlohmann::json& j) { return json_type_error(cx, j, "a sequence"); }
};

template <class V, class C = Codec<V>>
using SeqCodec = ListCodec<V, C, SequenceWords>;

// A table (inline or not) whose keys are taken as they stand.
template <class V, class C = Codec<V>>
struct TextKeyMapCodec {
  using M = std::map<std::string, V>;
  static Result<M> from_toml(const toml::node& n, ReadContext& cx) {
    const auto* t = n.as_table();
    if (t == nullptr) return invalid_type(cx, n, "a map");
    M out;
    for (const auto& [key, node] : toml_entries_in_document_order(*t)) {
      PathGuard g(cx, key);
      auto r = C::from_toml(*node, cx);
      if (!r) return std::move(r).take_error();
      out.emplace(std::string(key), std::move(*r));
    }
    return out;
  }
  static constexpr bool kTomlTable = true;
  static TomlShape toml_shape(const M&) { return TomlShape::Table; }
  static Result<void> write_toml(TomlWriter& w, const M& m) {
    return w.table(
        [&m](auto& entries) -> Result<void> {
          for (const auto& [k, v] : m) VUMO_TRY(entries.template entry<C>(k, v));
          return base::Ok();
        },
        toml_may_be_section<C>());
  }
  static Result<M> from_json(const nlohmann::json& j, ReadContext& cx) { return Codec<M>::from_json(j, cx); }
  static nlohmann::ordered_json to_json(const M& m) { return Codec<M>::to_json(m); }
};

// The two enumeration forms for variants without data: the name as a string,
// or a one-entry table whose value is an empty table or empty array.
// Returns the index of the variant in `names`, or the refusal.
Result<size_t> read_unit_variant(const toml::node& n, ReadContext& cx, const std::string_view* names, size_t count);
// "unknown variant `x`, expected one of `A`, `B`" with path and position.
Error unknown_variant(const ReadContext& cx, const toml::node& n, std::string_view got, const std::string_view* names,
                      size_t count);

template <NamedEnum E>
struct UnitEnumCodec {
  static constexpr auto kNames = enum_names(RecordTag<E>{});
  static Result<E> from_toml(const toml::node& n, ReadContext& cx) {
    auto i = read_unit_variant(n, cx, kNames.data(), kNames.size());
    if (!i) return std::move(i).take_error();
    return static_cast<E>(*i);
  }
  static Result<void> write_toml(TomlWriter& w, E e) { return Codec<E>::write_toml(w, e); }
  static Result<E> from_json(const nlohmann::json& j, ReadContext& cx) { return Codec<E>::from_json(j, cx); }
  static nlohmann::ordered_json to_json(E e) { return Codec<E>::to_json(e); }
};

// A nested record read and written through its own reader and writer
// functions (which keep the record's field list private to its file). Write
// is write_toml_record_table over that list.
template <class T, Result<T> (*Read)(const toml::node&, ReadContext&), Result<void> (*Write)(TomlWriter&, const T&)>
struct FnRecordCodec {
  static Result<T> from_toml(const toml::node& n, ReadContext& cx) { return Read(n, cx); }
  static constexpr bool kTomlTable = true;
  static TomlShape toml_shape(const T&) { return TomlShape::Table; }
  static Result<void> write_toml(TomlWriter& w, const T& v) { return Write(w, v); }
};

// A text that is a secret (a webhook's secret, a fetch header's value):
// sealed and opened as the reader's or writer's SecretSealing says
// (sealed_text.hpp), a plain string without one.
struct SecretTextCodec {
  static Result<std::string> from_toml(const toml::node& n, ReadContext& cx);
  static Result<void> write_toml(TomlWriter& w, const std::string& v);
  // JSON carries no key: plain texts.
  static Result<std::string> from_json(const nlohmann::json& j, ReadContext& cx) { return TextCodec::from_json(j, cx); }
  static nlohmann::ordered_json to_json(const std::string& v) { return v; }
};

// One HTTP header: an array of exactly two strings, name first; the value
// is a secret.
struct HeaderCodec {
  using Pair = std::pair<std::string, std::string>;
  static Result<Pair> from_toml(const toml::node& n, ReadContext& cx);
  static Result<void> write_toml(TomlWriter& w, const Pair& p) {
    return w.inline_array(2, [&](size_t i) {
      if (i == 1) return SecretTextCodec::write_toml(w, p.second);
      w.string(p.first);
      return base::Ok();
    });
  }
};
using HeaderListCodec = SeqCodec<std::pair<std::string, std::string>, HeaderCodec>;

// Enumerations whose variants may carry data. `names` lists each accepted
// name (second names included) with the variant index it selects;
// `expected` the names an unknown-variant error lists.
struct VariantSpec {
  std::string_view name;
  size_t index = 0;
  bool has_data = false;
};

struct ReadVariant {
  size_t index = 0;
  const toml::node* content = nullptr;  // null for a variant without data
};

// A bare string names a variant without data (one with data is refused:
// its content is missing); a one-entry table names any variant, a variant
// without data then holding an empty table or empty array.
Result<ReadVariant> read_data_variant(const toml::node& n, ReadContext& cx, const VariantSpec* specs, size_t count,
                                      const std::string_view* expected, size_t expected_count);

// Red, green, blue: exactly three integers from 0 to 255.
struct RgbCodec {
  using Rgb = std::array<uint8_t, 3>;
  static Result<Rgb> from_toml(const toml::node& n, ReadContext& cx);
  static Result<void> write_toml(TomlWriter& w, const Rgb& c) {
    return w.inline_array(3, [&](size_t i) {
      w.integer(c[i]);
      return base::Ok();
    });
  }
};

// Two signed 32-bit integers (width, height).
struct I32PairCodec {
  using Pair = std::pair<int32_t, int32_t>;
  static Result<Pair> from_toml(const toml::node& n, ReadContext& cx);
  static Result<void> write_toml(TomlWriter& w, const Pair& p) {
    return w.inline_array(2, [&](size_t i) {
      w.integer(i == 0 ? p.first : p.second);
      return base::Ok();
    });
  }
};

}  // namespace vumo::core
