#include "catalog.hpp"

#include <cmath>

#include "codec.hpp"
#include "parser.hpp"

namespace vumo::db {
namespace {

Array to_array(const std::vector<std::string>& v) {
  Array a;
  for (const auto& s : v) a.emplace_back(s);
  return a;
}

std::vector<std::string> strings(const Value& v) {
  std::vector<std::string> out;
  if (!v.is_array()) return out;
  for (const auto& e : v.as_array()) {
    if (e.is_string()) out.push_back(e.as_string());
  }
  return out;
}

std::string text_of(const Value& v) { return v.is_string() ? v.as_string() : std::string(); }

base::Result<Value> read_value(std::string_view bytes) { return codec::deserialize(bytes); }

// Splits a type at its top-level "|".
std::vector<std::string_view> alternatives(std::string_view type) {
  std::vector<std::string_view> out;
  int depth = 0;
  size_t b = 0;
  for (size_t i = 0; i < type.size(); ++i) {
    if (type[i] == '<')
      ++depth;
    else if (type[i] == '>')
      --depth;
    else if (type[i] == '|' && depth == 0) {
      out.push_back(type.substr(b, i - b));
      b = i + 1;
    }
  }
  out.push_back(type.substr(b));
  return out;
}

// "option<int>" -> ("option", "int"); "int" -> ("int", "").
std::pair<std::string_view, std::string_view> split_generic(std::string_view t) {
  const auto lt = t.find('<');
  if (lt == std::string_view::npos || t.back() != '>') return {t, {}};
  return {t.substr(0, lt), t.substr(lt + 1, t.size() - lt - 2)};
}

std::optional<Value> coerce_one(std::string_view type, const Value& v) {
  auto [head, inner] = split_generic(type);
  if (head == "any") return v;
  if (head == "option") {
    if (v.is_nullish()) return Value();
    return coerce_to_type(inner, v);
  }
  if (head == "string" || head == "datetime" || head == "uuid") {
    if (v.is_string()) return v;
    return std::nullopt;
  }
  if (head == "int") {
    if (v.is_int()) return v;
    if (v.is_float() && std::trunc(v.as_float()) == v.as_float() && std::fabs(v.as_float()) < 9.2e18) {
      return Value(static_cast<int64_t>(v.as_float()));
    }
    return std::nullopt;
  }
  if (head == "float") {
    if (v.is_float()) return v;
    if (v.is_int()) return Value(static_cast<double>(v.as_int()));
    return std::nullopt;
  }
  if (head == "number") return v.is_number() ? std::optional<Value>(v) : std::nullopt;
  if (head == "bool") return v.is_bool() ? std::optional<Value>(v) : std::nullopt;
  if (head == "null") return v.is_null() ? std::optional<Value>(v) : std::nullopt;
  if (head == "object") return v.is_object() ? std::optional<Value>(v) : std::nullopt;
  if (head == "array" || head == "set") {
    if (!v.is_array()) return std::nullopt;
    if (inner.empty()) return v;
    Array out;
    for (const auto& e : v.as_array()) {
      auto c = coerce_to_type(inner, e);
      if (!c) return std::nullopt;
      out.push_back(std::move(*c));
    }
    return Value(std::move(out));
  }
  if (head == "record") {
    if (!v.is_record()) return std::nullopt;
    if (inner.empty()) return v;
    for (auto t : alternatives(inner)) {
      if (v.as_record().table == t) return v;
    }
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool is_known_type(std::string_view type) {
  for (auto alt : alternatives(type)) {
    auto [head, inner] = split_generic(alt);
    static constexpr std::string_view kKnown[] = {"any",    "option", "string", "datetime", "uuid",  "int", "float",
                                                  "number", "bool",   "null",   "object",   "array", "set", "record"};
    bool known = false;
    for (auto k : kKnown) known = known || head == k;
    if (!known) return false;
    if (head == "option" && (inner.empty() || !is_known_type(inner))) return false;
    if ((head == "array" || head == "set") && !inner.empty() && !is_known_type(inner)) return false;
  }
  return true;
}

bool fits_type_as_is(std::string_view type, const Value& v) {
  if (type.empty() || type == "any") return true;
  if (type == "string" || type == "datetime" || type == "uuid") return v.is_string();
  if (type == "int") return v.is_int();
  if (type == "float") return v.is_float();
  if (type == "number") return v.is_number();
  if (type == "bool") return v.is_bool();
  if (type == "object") return v.is_object();
  if (type == "array" || type == "set") return v.is_array();
  if (type == "record") return v.is_record();
  return false;  // not said here; coerce_to_type decides
}

std::optional<Value> coerce_to_type(std::string_view type, const Value& v) {
  if (type.empty()) return v;
  if (type.find('|') == std::string_view::npos) return coerce_one(type, v);
  for (auto alt : alternatives(type)) {
    if (auto c = coerce_one(alt, v)) return c;
  }
  return std::nullopt;
}

Value to_value(const TableDef& t) {
  Object o;
  o["name"] = t.name;
  o["schemafull"] = t.schemafull;
  o["relation"] = t.relation;
  o["from"] = to_array(t.from);
  o["to"] = to_array(t.to);
  o["changefeed"] = t.changefeed;
  o["view"] = t.view_text;
  return Value(std::move(o));
}

Value to_value(const FieldDef& f) {
  Object o;
  o["name"] = f.name;
  o["type"] = f.type;
  o["seq"] = f.seq;
  return Value(std::move(o));
}

Value to_value(const IndexDef& i) {
  Object o;
  o["name"] = i.name;
  o["fields"] = to_array(i.fields);
  o["unique"] = i.unique;
  return Value(std::move(o));
}

base::Result<void> store_table(Txn& txn, const Scope& scope, const TableDef& t) {
  return txn.put(scope.table_def(t.name), codec::serialize(to_value(t)));
}

base::Result<void> store_field(Txn& txn, const Scope& scope, const std::string& table, const FieldDef& f) {
  return txn.put(scope.field_def(table, f.name), codec::serialize(to_value(f)));
}

base::Result<void> store_index(Txn& txn, const Scope& scope, const std::string& table, const IndexDef& i) {
  return txn.put(scope.index_def(table, i.name), codec::serialize(to_value(i)));
}

base::Result<std::shared_ptr<const TableInfo>> load_table(Txn& txn, const Scope& scope, const std::string& name) {
  auto raw = txn.get(scope.table_def(name));
  if (!raw) return std::move(raw).take_error();
  if (!*raw) return std::shared_ptr<const TableInfo>();
  auto v = read_value(**raw);
  if (!v) return base::Err("definition of table '{}' is corrupt", name);
  auto info = std::make_shared<TableInfo>();
  info->def.name = name;
  info->def.schemafull = v->get("schemafull").truthy();
  info->def.relation = v->get("relation").truthy();
  info->def.from = strings(v->get("from"));
  info->def.to = strings(v->get("to"));
  info->def.changefeed = text_of(v->get("changefeed"));
  info->def.view_text = text_of(v->get("view"));
  if (!info->def.view_text.empty()) {
    auto stmts = parse(info->def.view_text);
    if (!stmts || stmts->size() != 1 || !std::holds_alternative<SelectStmt>(stmts->front())) {
      return base::Err("definition of view '{}' is corrupt", name);
    }
    info->view = std::make_shared<const SelectStmt>(std::get<SelectStmt>(std::move(stmts->front())));
  }
  VUMO_TRY(txn.scan(scope.field_defs(name), [&](std::string_view, std::string_view bytes) -> base::Result<bool> {
    auto f = read_value(bytes);
    if (!f) return std::move(f).take_error();
    FieldDef def;
    def.name = text_of(f->get("name"));
    def.type = text_of(f->get("type"));
    def.seq = f->get("seq").is_int() ? f->get("seq").as_int() : 0;
    info->fields.push_back(std::move(def));
    return true;
  }));
  std::stable_sort(info->fields.begin(), info->fields.end(),
                   [](const FieldDef& a, const FieldDef& b) { return a.seq < b.seq; });
  VUMO_TRY(txn.scan(scope.index_defs(name), [&](std::string_view, std::string_view bytes) -> base::Result<bool> {
    auto i = read_value(bytes);
    if (!i) return std::move(i).take_error();
    IndexDef def;
    def.name = text_of(i->get("name"));
    def.fields = strings(i->get("fields"));
    def.unique = i->get("unique").truthy();
    info->indexes.push_back(std::move(def));
    return true;
  }));
  return std::shared_ptr<const TableInfo>(std::move(info));
}

base::Result<std::vector<std::string>> list_tables(Txn& txn, const Scope& scope) {
  std::vector<std::string> out;
  VUMO_TRY(txn.scan(scope.table_defs(), [&](std::string_view, std::string_view bytes) -> base::Result<bool> {
    auto v = read_value(bytes);
    if (!v) return std::move(v).take_error();
    out.push_back(text_of(v->get("name")));
    return true;
  }));
  return out;
}

}  // namespace vumo::db
