#pragma once
// The strict JSON reader of records: one set of rules over a record's field
// list (vumo/fields), reading either a positioned value from the strict
// parser (JNode: errors end " at line L column C") or an nlohmann value
// (errors without a place). It stops at the first error and gives no partial
// record.
//
//   - texts, booleans, integers (range-checked for the field's width), f32;
//   - std::optional: null is none; std::vector, std::array, std::pair,
//     std::map<std::string, std::string>; nlohmann::json takes any value
//     (a repeated key keeps its last value);
//   - enumerations without data (`enum_names(E)`): a name string, or
//     {"Name": null};
//   - enumerations with data (variants of records with `kName`): {"Name":
//     {body}}; a unit variant (`kUnit`) may be a bare name; the body of a
//     variant with fields must be an object;
//   - records (`kName`): an object keyed by field name (members in the value's
//     order, unknown keys skipped unread, a field met twice refused, then the
//     first missing required field), or an array of the field values in field
//     order (only defaulted fields may be left off its end);
//   - a field whose rule names a codec is read by `Codec::read_strict(view,
//     field)`, which returns a StrictStep.
//
// Error texts are those of strict_json.hpp. The place of an error is the end
// of the value it is about; a missing field's is the end of its object, a
// repeated field's the end of its name (a reader of text stops there, before
// the value).
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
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

namespace vumo::core {

// An error text and, for positioned values, where it applies.
struct StrictFailure {
  std::string message;
  std::optional<TextPos> pos;
};
using StrictStep = base::Result<void, StrictFailure>;

// A value from the strict parser.
class JNodeView {
 public:
  explicit JNodeView(const JNode& n) : n_(&n) {}
  bool is_null() const { return n_->kind == JNode::Kind::Null; }
  bool is_bool() const { return n_->kind == JNode::Kind::Bool; }
  bool is_string() const { return n_->kind == JNode::Kind::String; }
  bool is_array() const { return n_->kind == JNode::Kind::Array; }
  bool is_object() const { return n_->kind == JNode::Kind::Object; }
  bool is_unsigned() const { return n_->kind == JNode::Kind::Unsigned; }
  bool is_signed() const { return n_->kind == JNode::Kind::Signed; }
  bool is_float() const { return n_->kind == JNode::Kind::Float; }
  bool boolean() const { return n_->boolean; }
  const std::string& text() const { return n_->text; }
  uint64_t unsigned_value() const { return n_->unsigned_value; }
  int64_t signed_value() const { return n_->signed_value; }
  double float_value() const { return n_->float_value; }
  size_t size() const { return is_object() ? n_->members.size() : n_->items.size(); }
  JNodeView item(size_t i) const { return JNodeView(n_->items[i]); }
  std::string_view key(size_t i) const { return n_->members[i].key; }
  std::optional<TextPos> key_pos(size_t i) const { return n_->members[i].key_end; }
  JNodeView member(size_t i) const { return JNodeView(n_->members[i].value); }
  std::string describe() const { return describe_json(*n_); }
  std::optional<TextPos> pos() const { return n_->end; }
  nlohmann::json generic() const { return generic_json(*n_); }
  const JNode& node() const { return *n_; }

 private:
  const JNode* n_;
};

// An nlohmann value; its members come in its own (key) order.
class JsonView {
 public:
  explicit JsonView(const nlohmann::json& j) : j_(&j) {
    if (j.is_object()) {
      members_.reserve(j.size());
      for (auto it = j.begin(); it != j.end(); ++it) members_.push_back(&*it);
      keys_.reserve(j.size());
      for (auto it = j.begin(); it != j.end(); ++it) keys_.push_back(&it.key());
    }
  }
  bool is_null() const { return j_->is_null(); }
  bool is_bool() const { return j_->is_boolean(); }
  bool is_string() const { return j_->is_string(); }
  bool is_array() const { return j_->is_array(); }
  bool is_object() const { return j_->is_object(); }
  bool is_unsigned() const { return j_->is_number_unsigned(); }
  bool is_signed() const { return j_->is_number_integer() && !j_->is_number_unsigned(); }
  bool is_float() const { return j_->is_number_float(); }
  bool boolean() const { return j_->get<bool>(); }
  const std::string& text() const { return j_->get_ref<const std::string&>(); }
  uint64_t unsigned_value() const { return j_->get<uint64_t>(); }
  int64_t signed_value() const { return j_->get<int64_t>(); }
  double float_value() const { return j_->get<double>(); }
  size_t size() const { return j_->size(); }
  JsonView item(size_t i) const { return JsonView((*j_)[i]); }
  std::string_view key(size_t i) const { return *keys_[i]; }
  std::optional<TextPos> key_pos(size_t) const { return std::nullopt; }
  JsonView member(size_t i) const { return JsonView(*members_[i]); }
  std::string describe() const { return describe_json(*j_); }
  std::optional<TextPos> pos() const { return std::nullopt; }
  nlohmann::json generic() const { return *j_; }

 private:
  const nlohmann::json* j_;
  std::vector<const nlohmann::json*> members_;
  std::vector<const std::string*> keys_;
};

namespace strict_detail {

using fields::IsArray;
using fields::IsOptional;
using fields::IsPair;
using fields::IsStringMap;
using fields::IsVariant;
using fields::IsVector;

template <class View>
StrictStep fail(const View& at, std::string message) {
  return StrictFailure{std::move(message), at.pos()};
}

// Leaves a defaulted field that was not given as the record was built, unless
// its rule makes a default.
template <class M, class R>
void apply_default(M& field, const R& rule) {
  if constexpr (R::kHasDefault) field = rule.template default_value<M>();
}

template <class V, size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> variant_names_impl(std::index_sequence<I...>) {
  return {std::variant_alternative_t<I, V>::kName...};
}
template <class V>
constexpr auto variant_names() {
  return variant_names_impl<V>(std::make_index_sequence<std::variant_size_v<V>>());
}

template <class View, class T>
StrictStep read(const View& j, T& out);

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

template <class View, class I>
StrictStep read_integer(const View& j, I& out) {
  constexpr std::string_view expected = integer_name<I>();
  if (j.is_unsigned()) {
    const uint64_t u = j.unsigned_value();
    if (u > static_cast<uint64_t>(std::numeric_limits<I>::max())) return fail(j, invalid_value(j.describe(), expected));
    out = static_cast<I>(u);
    return StrictStep{};
  }
  if (j.is_signed()) {
    const int64_t s = j.signed_value();
    if constexpr (std::is_unsigned_v<I>) {
      return fail(j, invalid_value(j.describe(), expected));  // negative
    } else {
      if (s < std::numeric_limits<I>::min() || s > std::numeric_limits<I>::max())
        return fail(j, invalid_value(j.describe(), expected));
      out = static_cast<I>(s);
      return StrictStep{};
    }
  }
  return fail(j, invalid_type(j.describe(), expected));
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

// Elements of a fixed-size form, in order; `expected` names the form.
template <class View, class... E>
StrictStep read_fixed(const View& j, std::string_view expected, E&... elems) {
  if (!j.is_array()) return fail(j, invalid_type(j.describe(), expected));
  size_t i = 0;
  StrictStep status;
  auto one = [&](auto& e) {
    if (!status) return;
    if (i >= j.size()) {
      status = fail(j, invalid_length(i, expected));
      return;
    }
    status = read(j.item(i), e);
    ++i;
  };
  (one(elems), ...);
  if (!status) return status;
  if (j.size() > sizeof...(E)) return fail(j, invalid_length(j.size(), "fewer elements in array"));
  return status;
}

template <class View, class A, size_t... I>
StrictStep read_array(const View& j, A& out, std::index_sequence<I...>) {
  const std::string expected = "an array of length " + std::to_string(sizeof...(I));
  return read_fixed(j, expected, out[I]...);
}

// The split of an externally tagged value into its variant name and body: a
// string is a name without body; an object with one member is name and body;
// other objects fail with "map with a single key", other values with "string
// or map".
template <class View>
struct Tagged {
  std::string_view name;
  std::optional<View> body;
};
template <class View>
base::Result<Tagged<View>, StrictFailure> split_tagged(const View& v) {
  if (v.is_string()) return Tagged<View>{v.text(), std::nullopt};
  if (v.is_object()) {
    if (v.size() != 1) return StrictFailure{invalid_value("map", "map with a single key"), v.pos()};
    return Tagged<View>{v.key(0), v.member(0)};
  }
  return StrictFailure{invalid_type(v.describe(), "string or map"), v.pos()};
}

template <class View, class E>
StrictStep read_enum(const View& j, E& out) {
  auto tagged = split_tagged(j);
  if (!tagged) return std::move(tagged).take_error();
  constexpr auto names = enum_names(E{});  // found by argument-dependent lookup
  size_t index = names.size();
  for (size_t i = 0; i < names.size() && index == names.size(); ++i)
    if (names[i] == tagged->name) index = i;
  if (index == names.size()) return fail(j, unknown_variant(tagged->name, names));
  if (tagged->body && !tagged->body->is_null())
    return fail(*tagged->body, invalid_type(tagged->body->describe(), "unit"));
  out = static_cast<E>(index);
  return StrictStep{};
}

template <class View, class M, class R>
StrictStep read_field(const View& j, M& field, const R&) {
  if constexpr (R::kHasCodec) {
    return R::codec::read_strict(j, field);
  } else {
    return read(j, field);
  }
}

// A record body in object form: members in the value's order, unknown keys
// skipped, a field met twice refused, then the first missing required field
// in declaration order.
template <class View, class T>
StrictStep read_object_fields(const View& obj, T& out) {
  const size_t count = fields::field_count<T>();
  std::vector<bool> seen(count, false);
  for (size_t m = 0; m < obj.size(); ++m) {
    const std::string_view key = obj.key(m);
    const size_t idx = fields::field_index<T>(key);
    if (idx == count) continue;
    const View value = obj.member(m);
    StrictStep status;
    fields::visit_at(out, idx, [&](std::string_view name, auto& field, const auto& rule) {
      if (seen[idx]) {
        status = StrictFailure{duplicate_field(name), obj.key_pos(m)};
        return;
      }
      seen[idx] = true;
      status = read_field(value, field, rule);
    });
    if (!status) return status;
  }
  StrictStep status;
  size_t i = 0;
  fields::visit(out, [&](std::string_view name, auto& field, const auto& rule) {
    using R = std::decay_t<decltype(rule)>;
    if (seen[i++] || !status) return;
    if constexpr (R::presence == fields::Presence::Optional) {
      field.reset();
    } else if constexpr (R::presence == fields::Presence::Defaulted) {
      apply_default(field, rule);
    } else {
      status = fail(obj, missing_field(name));
    }
  });
  return status;
}

// A record in array form: the field values in field order; only defaulted
// fields may be left off its end.
template <class View, class T>
StrictStep read_array_fields(const View& arr, T& out, std::string_view struct_name) {
  const size_t total = fields::field_count<T>();
  size_t i = 0;
  StrictStep status;
  fields::visit(out, [&](std::string_view, auto& field, const auto& rule) {
    using R = std::decay_t<decltype(rule)>;
    const size_t at = i++;
    if (!status) return;
    if (at < arr.size()) {
      status = read_field(arr.item(at), field, rule);
    } else if constexpr (R::presence == fields::Presence::Defaulted) {
      apply_default(field, rule);
    } else {
      status = fail(arr, invalid_length(at, std::string("struct ") + std::string(struct_name) + " with " +
                                                std::to_string(total) + (total == 1 ? " element" : " elements")));
    }
  });
  if (!status) return status;
  if (arr.size() > total) return fail(arr, invalid_length(arr.size(), "fewer elements in array"));
  return status;
}

// `at` places an unknown name: the tagged value's end.
template <class View, class V, size_t I = 0>
StrictStep read_variant_body(std::optional<TextPos> at, std::string_view name, const std::optional<View>& body,
                             V& out) {
  if constexpr (I == std::variant_size_v<V>) {
    return StrictFailure{unknown_variant(name, variant_names<V>()), at};
  } else {
    using A = std::variant_alternative_t<I, V>;
    if (A::kName != name) return read_variant_body<View, V, I + 1>(at, name, body, out);
    A alt{};
    if constexpr (protocol::is_unit_variant<A>()) {
      if (body && !body->is_null()) return fail(*body, invalid_type(body->describe(), "unit"));
    } else {
      if (!body) return StrictFailure{invalid_type("unit variant", "struct variant"), at};
      if (!body->is_object()) return fail(*body, invalid_type(body->describe(), "struct variant"));
      if (auto st = read_object_fields(*body, alt); !st) return st;
    }
    out = std::move(alt);
    return StrictStep{};
  }
}

template <class View, class T>
StrictStep read(const View& j, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (!j.is_string()) return fail(j, invalid_type(j.describe(), "a string"));
    out = j.text();
    return StrictStep{};
  } else if constexpr (std::is_same_v<T, bool>) {
    if (!j.is_bool()) return fail(j, invalid_type(j.describe(), "a boolean"));
    out = j.boolean();
    return StrictStep{};
  } else if constexpr (std::is_integral_v<T>) {
    return read_integer(j, out);
  } else if constexpr (std::is_same_v<T, float>) {
    if (j.is_float())
      out = narrow_to_f32(j.float_value());
    else if (j.is_unsigned())
      out = static_cast<float>(j.unsigned_value());
    else if (j.is_signed())
      out = static_cast<float>(j.signed_value());
    else
      return fail(j, invalid_type(j.describe(), "f32"));
    return StrictStep{};
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    out = j.generic();
    return StrictStep{};
  } else if constexpr (IsOptional<T>::value) {
    if (j.is_null()) {
      out.reset();
      return StrictStep{};
    }
    typename T::value_type inner{};
    if (auto st = read(j, inner); !st) return st;
    out = std::move(inner);
    return StrictStep{};
  } else if constexpr (IsVector<T>::value) {
    if (!j.is_array()) return fail(j, invalid_type(j.describe(), "a sequence"));
    T items;
    items.reserve(j.size());
    for (size_t i = 0; i < j.size(); ++i) {
      typename T::value_type item{};
      if (auto st = read(j.item(i), item); !st) return st;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return StrictStep{};
  } else if constexpr (IsArray<T>::value) {
    return read_array(j, out, std::make_index_sequence<std::tuple_size_v<T>>());
  } else if constexpr (IsPair<T>::value) {
    return read_fixed(j, "a tuple of size 2", out.first, out.second);
  } else if constexpr (IsStringMap<T>::value) {
    if (!j.is_object()) return fail(j, invalid_type(j.describe(), "a map"));
    T map;
    for (size_t m = 0; m < j.size(); ++m) {
      std::string value;
      if (auto st = read(j.member(m), value); !st) return st;
      map[std::string(j.key(m))] = std::move(value);
    }
    out = std::move(map);
    return StrictStep{};
  } else if constexpr (std::is_enum_v<T>) {
    return read_enum(j, out);
  } else if constexpr (IsVariant<T>::value) {
    auto tagged = split_tagged(j);
    if (!tagged) return std::move(tagged).take_error();
    return read_variant_body(j.pos(), tagged->name, tagged->body, out);
  } else if constexpr (fields::Record<T>) {
    if (j.is_object()) return read_object_fields(j, out);
    if (j.is_array()) return read_array_fields(j, out, T::kName);
    return fail(j, invalid_type(j.describe(), std::string("struct ") + std::string(T::kName)));
  } else {
    static_assert(sizeof(T) == 0, "no strict JSON form for this type");
  }
}

// The error text, with its place when it has one.
inline base::Error strict_error(const StrictFailure& f) {
  return base::Error{f.pos ? at_position(f.message, *f.pos) : f.message};
}

}  // namespace strict_detail

// Reads a value of type T by the rules above.
template <class T, class View>
base::Result<T> read_strict(const View& view) {
  base::Result<T> result{T{}};  // read in place: no moved-from temporaries
  if (auto st = strict_detail::read(view, result.value()); !st) return strict_detail::strict_error(st.error());
  return result;
}

// Reads one variant of an enumeration with data from its name and body (none
// when the name stood alone).
template <class V, class View>
base::Result<V> read_strict_variant(std::string_view name, const std::optional<View>& body) {
  base::Result<V> result{V{}};
  const std::optional<TextPos> at = body ? body->pos() : std::nullopt;
  if (auto st = strict_detail::read_variant_body(at, name, body, result.value()); !st)
    return strict_detail::strict_error(st.error());
  return result;
}

}  // namespace vumo::core
