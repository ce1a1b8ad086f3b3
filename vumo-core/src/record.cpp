#include "vumo/core/record.hpp"

#include <algorithm>
#include <sstream>

#include "vumo/core/strict_json.hpp"
#include "toml_chunks.hpp"

namespace vumo::core {
namespace {

std::string_view toml_kind_name(const toml::node& n) {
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
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "datetime";
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    default:
      return "value";
  }
}

std::string with_path(const ReadContext& cx, std::string_view message) {
  std::string out(message);
  std::string p = cx.path();
  if (!p.empty()) out += fmt::format(" for key `{}`", p);
  return out;
}

std::string names_list(const VariantName* names, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += (i + 1 == count) ? " or " : ", ";
    out += fmt::format("`{}`", names[i].name);
  }
  return out;
}

std::optional<size_t> find_variant(std::string_view name, const VariantName* names, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (names[i].name == name) return i;
  }
  return std::nullopt;
}

}  // namespace

void ReadContext::push_key(std::string_view key) {
  std::string segment;
  segment.reserve(key.size() + 1);
  segment += '.';
  segment += key;
  segments_.push_back(std::move(segment));
}
void ReadContext::push_index(size_t index) { segments_.push_back(fmt::format("[{}]", index)); }
void ReadContext::pop() {
  if (!segments_.empty()) segments_.pop_back();
}
std::string ReadContext::path() const {
  std::string out;
  for (const std::string& s : segments_) out += s;
  if (!out.empty() && out.front() == '.') out.erase(0, 1);
  return out;
}

Error toml_error(const ReadContext& cx, const toml::node* at, std::string_view message) {
  std::string out = with_path(cx, message);
  if (at != nullptr && at->source().begin) {
    out += fmt::format(" at line {}, column {}", at->source().begin.line, at->source().begin.column);
  }
  return Error{std::move(out)};
}

Error json_error(const ReadContext& cx, std::string_view message) { return Error{with_path(cx, message)}; }

Error toml_type_error(const ReadContext& cx, const toml::node& n, std::string_view expected) {
  return toml_error(cx, &n, fmt::format("invalid type: {}, expected {}", toml_kind_name(n), expected));
}

Error json_type_error(const ReadContext& cx, const nlohmann::json& j, std::string_view expected) {
  return json_error(cx, fmt::format("invalid type: {}, expected {}", j.type_name(), expected));
}

std::vector<std::pair<std::string_view, const toml::node*>> toml_entries_in_document_order(const toml::table& t) {
  struct Item {
    toml::source_position pos;
    std::string_view key;
    const toml::node* node;
  };
  std::vector<Item> items;
  items.reserve(t.size());
  for (const auto& [k, v] : t) items.push_back(Item{k.source().begin, k.str(), &v});
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.pos < b.pos; });
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  out.reserve(items.size());
  for (const Item& i : items) out.emplace_back(i.key, i.node);
  return out;
}

namespace {

// toml++ caps how deep arrays and inline tables nest, but not how deep the
// tables that dotted keys and table headers ([a.b.c]) build go, and it walks
// the finished tree recursively, as the readers here do: a few hundred KB of
// "a.a.a..." would overflow the stack. So the text is scanned first for the
// deepest a value can sit and refused past the cap JSON documents have. The
// scan counts generously and never below what toml++ builds: a level per key
// segment, two per header segment (it may name an array of tables, whose last
// table it means), and one per open array or inline table.
class TomlDepthScan {
 public:
  explicit TomlDepthScan(std::string_view text) : s_(text) {}

  Result<void> run() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '#') {
        while (i_ < s_.size() && s_[i_] != '\n') advance();
      } else if (c == '"' || c == '\'') {
        skip_string();
        line_start_ = false;
      } else if (c == '\n') {
        if (open_.empty()) start_statement();
        advance();
      } else if (c == ' ' || c == '\t' || c == '\r') {
        advance();
      } else if (line_start_ && open_.empty() && c == '[') {
        if (!header()) return too_deep();
      } else {
        line_start_ = false;
        if (!(in_key_ ? key_char(c) : value_char(c))) return too_deep();
      }
    }
    return base::Ok();
  }

 private:
  static constexpr size_t kMaxDepth = kMaxJsonDepth;

  Error too_deep() const { return Err("recursion limit exceeded at line {}, column {}", line_, column_); }

  void advance(size_t n = 1) {
    for (; n > 0 && i_ < s_.size(); --n, ++i_) {
      if (s_[i_] == '\n') {
        ++line_;
        column_ = 1;
      } else {
        ++column_;
      }
    }
  }
  bool starts(std::string_view p) const { return s_.substr(i_, p.size()) == p; }

  // Any of the four string forms; a multi-line one may hold up to two more
  // quotes just before its closing three.
  void skip_string() {
    const char q = s_[i_];
    const bool escapes = q == '"';
    const std::string triple(3, q);
    if (starts(triple)) {
      advance(3);
      while (i_ < s_.size() && !starts(triple)) advance(escapes && s_[i_] == '\\' ? 2 : 1);
      for (int n = 0; n < 5 && i_ < s_.size() && s_[i_] == q; ++n) advance();
      return;
    }
    advance();
    while (i_ < s_.size() && s_[i_] != q && s_[i_] != '\n') advance(escapes && s_[i_] == '\\' ? 2 : 1);
    if (i_ < s_.size() && s_[i_] == q) advance();
  }

  void start_statement() {
    line_start_ = true;
    in_key_ = true;
    segments_ = 1;
    depth_ -= key_depth_;
    key_depth_ = 0;
  }

  // "[a.b]" or "[[a.b]]": sets the depth every following key starts from.
  bool header() {
    size_t segments = 1;
    while (i_ < s_.size() && s_[i_] != ']' && s_[i_] != '\n') {
      if (s_[i_] == '"' || s_[i_] == '\'') {
        skip_string();
        continue;
      }
      if (s_[i_] == '.' && 2 * ++segments + 1 > kMaxDepth) return false;
      advance();
    }
    depth_ = 2 * segments + 1;
    while (i_ < s_.size() && s_[i_] != '\n') {
      if (s_[i_] == '"' || s_[i_] == '\'')
        skip_string();
      else if (s_[i_] == '#')
        break;
      else
        advance();
    }
    line_start_ = false;
    return true;
  }

  bool key_char(char c) {
    if (c == '.') {
      if (depth_ + ++segments_ > kMaxDepth) return false;
    } else if (c == '=') {
      in_key_ = false;
      const size_t added = segments_;
      depth_ += added;
      if (open_.empty())
        key_depth_ = added;
      else
        open_.back().key_depth = added;
      if (depth_ > kMaxDepth) return false;
    } else if (c == '}' && !open_.empty()) {
      close();
    }
    advance();
    return true;
  }

  bool value_char(char c) {
    if (c == '[' || c == '{') {
      open_.push_back(Open{c, 0});
      ++depth_;
      if (depth_ > kMaxDepth) return false;
      if (c == '{') begin_key();
    } else if ((c == ']' || c == '}') && !open_.empty()) {
      close();
    } else if (c == ',' && !open_.empty() && open_.back().bracket == '{') {
      depth_ -= open_.back().key_depth;
      open_.back().key_depth = 0;
      begin_key();
    }
    advance();
    return true;
  }

  void begin_key() {
    in_key_ = true;
    segments_ = 1;
  }

  void close() {
    depth_ -= open_.back().key_depth + 1;
    open_.pop_back();
    in_key_ = false;
  }

  struct Open {
    char bracket;      // '[' array, '{' inline table
    size_t key_depth;  // what the key being set inside an inline table adds
  };

  std::string_view s_;
  size_t i_ = 0;
  size_t line_ = 1;
  size_t column_ = 1;
  bool line_start_ = true;
  bool in_key_ = true;
  size_t segments_ = 1;
  size_t depth_ = 1;      // the current header's depth plus the open levels and keys
  size_t key_depth_ = 0;  // what the top-level key being set adds
  std::vector<Open> open_;
};

}  // namespace

Result<void> check_toml_depth(std::string_view text) { return TomlDepthScan(text).run(); }

Result<toml::table> parse_toml_document(std::string_view text) {
  VUMO_TRY(check_toml_depth(text));
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& e) {
    const auto& b = e.source().begin;
    if (b) return Err("{} at line {}, column {}", e.description(), b.line, b.column);
    return Err("{}", e.description());
  }
}

Error unknown_variant_error(std::string_view got, const VariantName* names, size_t count) {
  return Err("unknown variant `{}`, expected {}", got,
             count == 1 ? fmt::format("`{}`", names[0].name) : "one of " + names_list(names, count));
}

Result<TomlVariant> read_toml_variant(const toml::node& n, const VariantName* names, size_t count, ReadContext& cx) {
  if (const auto* s = n.as_string()) {
    auto idx = find_variant(s->get(), names, count);
    if (!idx) return toml_error(cx, &n, unknown_variant_error(s->get(), names, count).message);
    if (names[*idx].has_data) {
      return toml_error(cx, &n, "invalid type: unit variant, expected newtype variant");
    }
    return TomlVariant{*idx, nullptr};
  }
  if (const auto* t = n.as_table()) {
    if (t->size() != 1) {
      return toml_error(cx, &n, "wanted exactly 1 element, more than 1 element");
    }
    for (const auto& [k, v] : *t) {
      auto idx = find_variant(k.str(), names, count);
      if (!idx) return toml_error(cx, &n, unknown_variant_error(k.str(), names, count).message);
      return TomlVariant{*idx, &v};
    }
  }
  return toml_type_error(cx, n, "a string or a table");
}

Result<JsonVariant> read_json_variant(const nlohmann::json& j, const VariantName* names, size_t count,
                                      ReadContext& cx) {
  if (j.is_string()) {
    const auto& s = j.get_ref<const std::string&>();
    auto idx = find_variant(s, names, count);
    if (!idx) return json_error(cx, unknown_variant_error(s, names, count).message);
    if (names[*idx].has_data) {
      return json_error(cx, "invalid type: unit variant, expected newtype variant");
    }
    return JsonVariant{*idx, nullptr};
  }
  if (j.is_object()) {
    if (j.size() != 1) return json_error(cx, "expected an object with exactly one entry");
    auto it = j.begin();
    auto idx = find_variant(it.key(), names, count);
    if (!idx) return json_error(cx, unknown_variant_error(it.key(), names, count).message);
    return JsonVariant{*idx, &it.value()};
  }
  return json_type_error(cx, j, "a string or an object");
}

Result<nlohmann::json> Codec<nlohmann::json>::from_toml(const toml::node& n, ReadContext& cx) {
  if (const auto* s = n.as_string()) return nlohmann::json(s->get());
  if (const auto* i = n.as_integer()) return nlohmann::json(i->get());
  if (const auto* d = n.as_floating_point()) return nlohmann::json(d->get());
  if (const auto* b = n.as_boolean()) return nlohmann::json(b->get());
  if (const auto* a = n.as_array()) {
    auto out = nlohmann::json::array();
    for (size_t i = 0; i < a->size(); ++i) {
      PathGuard g(cx, i);
      auto r = from_toml(*a->get(i), cx);
      if (!r) return std::move(r).take_error();
      out.push_back(std::move(*r));
    }
    return out;
  }
  if (const auto* t = n.as_table()) {
    auto out = nlohmann::json::object();
    for (const auto& [k, v] : *t) {
      PathGuard g(cx, k.str());
      auto r = from_toml(v, cx);
      if (!r) return std::move(r).take_error();
      out[std::string(k.str())] = std::move(*r);
    }
    return out;
  }
  // Dates and times have no JSON form; keep their TOML text.
  std::ostringstream os;
  if (const auto* d = n.as_date()) os << *d;
  if (const auto* t = n.as_time()) os << *t;
  if (const auto* dt = n.as_date_time()) os << *dt;
  return nlohmann::json(os.str());
}

TomlShape Codec<nlohmann::json>::toml_shape(const nlohmann::json& v) {
  if (v.is_object()) return TomlShape::Table;
  if (!v.is_array() || v.empty()) return TomlShape::Inline;
  for (const auto& e : v)
    if (!e.is_object()) return TomlShape::Inline;
  return TomlShape::TableArray;
}

Result<void> Codec<nlohmann::json>::write_toml(TomlWriter& w, const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::string:
      w.string(v.get_ref<const std::string&>());
      break;
    case nlohmann::json::value_t::boolean:
      w.boolean(v.get<bool>());
      break;
    case nlohmann::json::value_t::number_integer:
      w.integer(v.get<int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned: {
      auto u = v.get<uint64_t>();
      if (!std::in_range<int64_t>(u)) return Err("integer {} is out of range for TOML", u);
      w.integer(static_cast<int64_t>(u));
      break;
    }
    case nlohmann::json::value_t::number_float:
      w.floating(v.get<double>());
      break;
    case nlohmann::json::value_t::array: {
      auto element = [&](size_t i) { return write_toml(w, v[i]); };
      if (!w.in_inline() && toml_shape(v) == TomlShape::TableArray) return w.table_array(v.size(), element);
      return w.inline_array(v.size(), element);
    }
    case nlohmann::json::value_t::object:
      return w.table([&v](auto& entries) -> Result<void> {
        for (auto it = v.begin(); it != v.end(); ++it)
          VUMO_TRY(entries.template entry<Codec<nlohmann::json>>(it.key(), it.value()));
        return base::Ok();
      });
    default:
      return Err("{} has no TOML form", v.type_name());
  }
  return base::Ok();
}

}  // namespace vumo::core
