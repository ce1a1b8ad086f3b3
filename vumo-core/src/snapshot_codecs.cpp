#include "vumo/core/snapshot_codecs.hpp"

#include "vumo/core/sealed_text.hpp"

#include <nlohmann/json.hpp>

namespace vumo::core {
namespace {

bool is_array_of_tables(const toml::array& a) {
  if (a.empty()) return false;
  for (const auto& e : a)
    if (!e.is_table()) return false;
  return true;
}

}  // namespace

std::string describe_toml_value(const toml::node& n) {
  if (const auto* s = n.as_string()) return "string " + nlohmann::json(s->get()).dump();
  if (const auto* i = n.as_integer()) return fmt::format("integer `{}`", i->get());
  if (const auto* d = n.as_floating_point()) return fmt::format("floating point `{}`", d->get());
  if (const auto* b = n.as_boolean()) return fmt::format("boolean `{}`", b->get());
  if (n.is_array()) return "sequence";
  return "map";
}

std::string_view toml_value_kind(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
      return "datetime";
    case toml::node_type::array:
      return is_array_of_tables(*n.as_array()) ? "array of tables" : "array";
    case toml::node_type::table:
      return n.as_table()->is_inline() ? "inline table" : "table";
    default:
      return "value";
  }
}

Error invalid_type(const ReadContext& cx, const toml::node& n, std::string_view expected) {
  return toml_error(cx, &n, fmt::format("invalid type: {}, expected {}", describe_toml_value(n), expected));
}

double f32_toml_value(float v) {
  if (!std::isfinite(v)) return static_cast<double>(v);
  // The shortest f32 text, read as a double, renders as that same text.
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  return d;
}

Result<HeaderCodec::Pair> HeaderCodec::from_toml(const toml::node& n, ReadContext& cx) {
  const auto* a = n.as_array();
  if (a == nullptr) return invalid_type(cx, n, "a tuple of size 2");
  if (a->size() != 2)
    return toml_error(cx, &n, fmt::format("invalid length {}, expected a tuple of size 2", a->size()));
  Pair out;
  for (size_t i = 0; i < 2; ++i) {
    PathGuard g(cx, i);
    auto text = i == 0 ? TextCodec::from_toml(*a->get(i), cx) : SecretTextCodec::from_toml(*a->get(i), cx);
    if (!text) return std::move(text).take_error();
    (i == 0 ? out.first : out.second) = std::move(*text);
  }
  return out;
}

Result<std::string> SecretTextCodec::from_toml(const toml::node& n, ReadContext& cx) {
  auto text = TextCodec::from_toml(n, cx);
  if (!text) return text;
  return read_secret_value(std::move(*text), cx.sealing());
}

Result<void> SecretTextCodec::write_toml(TomlWriter& w, const std::string& v) {
  auto text = write_secret_value(v, w.sealing());
  if (!text) return std::move(text).take_error();
  w.string(*text);
  return base::Ok();
}

Result<RgbCodec::Rgb> RgbCodec::from_toml(const toml::node& n, ReadContext& cx) {
  const auto* a = n.as_array();
  if (a == nullptr) return invalid_type(cx, n, "an array of length 3");
  if (a->size() != 3)
    return toml_error(cx, &n, fmt::format("invalid length {}, expected an array of length 3", a->size()));
  Rgb out{};
  for (size_t i = 0; i < 3; ++i) {
    PathGuard g(cx, i);
    auto c = IntCodec<uint8_t>::from_toml(*a->get(i), cx);
    if (!c) return std::move(c).take_error();
    out[i] = *c;
  }
  return out;
}

Result<I32PairCodec::Pair> I32PairCodec::from_toml(const toml::node& n, ReadContext& cx) {
  const auto* a = n.as_array();
  if (a == nullptr) return invalid_type(cx, n, "a tuple of size 2");
  if (a->size() != 2)
    return toml_error(cx, &n, fmt::format("invalid length {}, expected a tuple of size 2", a->size()));
  int32_t v[2] = {0, 0};
  for (size_t i = 0; i < 2; ++i) {
    PathGuard g(cx, i);
    auto c = IntCodec<int32_t>::from_toml(*a->get(i), cx);
    if (!c) return std::move(c).take_error();
    v[i] = *c;
  }
  return Pair{v[0], v[1]};
}

Error unknown_variant(const ReadContext& cx, const toml::node& n, std::string_view got, const std::string_view* names,
                      size_t count) {
  std::string list;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) list += ", ";
    list += fmt::format("`{}`", names[i]);
  }
  return toml_error(cx, &n, fmt::format("unknown variant `{}`, expected one of {}", got, list));
}

namespace {

Result<void> check_empty_content(const toml::node& value, ReadContext& cx) {
  if (const auto* inner = value.as_table()) {
    if (!inner->empty()) return toml_error(cx, &value, "expected empty table");
  } else if (const auto* arr = value.as_array()) {
    if (is_array_of_tables(*arr)) return toml_error(cx, &value, "expected empty array");
    if (!arr->empty()) return toml_error(cx, &value, fmt::format("expected table, found {}", toml_value_kind(value)));
  } else {
    return toml_error(cx, &value, fmt::format("expected table, found {}", toml_value_kind(value)));
  }
  return base::Ok();
}

Result<const toml::node*> one_entry(const toml::node& n, ReadContext& cx, std::string_view* key) {
  const auto* t = n.as_table();
  if (t == nullptr) return toml_error(cx, &n, "wanted string or table");
  if (t->empty()) return toml_error(cx, &n, "wanted exactly 1 element, found 0 elements");
  if (t->size() > 1) return toml_error(cx, &n, "wanted exactly 1 element, more than 1 element");
  for (const auto& [k, v] : *t) {
    *key = k.str();
    return &v;
  }
  return toml_error(cx, &n, "wanted exactly 1 element, found 0 elements");
}

}  // namespace

Result<ReadVariant> read_data_variant(const toml::node& n, ReadContext& cx, const VariantSpec* specs, size_t count,
                                      const std::string_view* expected, size_t expected_count) {
  auto find = [&](std::string_view got) -> Result<const VariantSpec*> {
    for (size_t i = 0; i < count; ++i)
      if (specs[i].name == got) return &specs[i];
    return unknown_variant(cx, n, got, expected, expected_count);
  };
  if (const auto* s = n.as_string()) {
    auto spec = find(s->get());
    if (!spec) return std::move(spec).take_error();
    if ((*spec)->has_data) return toml_error(cx, &n, "invalid type: unit variant, expected newtype variant");
    return ReadVariant{(*spec)->index, nullptr};
  }
  std::string_view key;
  auto content = one_entry(n, cx, &key);
  if (!content) return std::move(content).take_error();
  auto spec = find(key);
  if (!spec) return std::move(spec).take_error();
  if (!(*spec)->has_data) {
    VUMO_TRY(check_empty_content(**content, cx));
    return ReadVariant{(*spec)->index, nullptr};
  }
  return ReadVariant{(*spec)->index, *content};
}

Result<size_t> read_unit_variant(const toml::node& n, ReadContext& cx, const std::string_view* names, size_t count) {
  auto find = [&](std::string_view got) -> Result<size_t> {
    for (size_t i = 0; i < count; ++i)
      if (names[i] == got) return i;
    return unknown_variant(cx, n, got, names, count);
  };
  if (const auto* s = n.as_string()) return find(s->get());
  std::string_view key;
  auto content = one_entry(n, cx, &key);
  if (!content) return std::move(content).take_error();
  auto index = find(key);
  if (!index) return index;
  VUMO_TRY(check_empty_content(**content, cx));
  return index;
}

}  // namespace vumo::core
