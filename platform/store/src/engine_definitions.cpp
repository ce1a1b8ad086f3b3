// DEFINE, REMOVE and INFO: changes to and reports of the catalog.

#include <fmt/format.h>

#include "codec.hpp"
#include "engine.hpp"

namespace vumo::db {
namespace {

std::string join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) out += (i ? std::string(sep) : "") + v[i];
  return out;
}

std::string table_text(const TableInfo& t) {
  std::string out = "DEFINE TABLE " + t.def.name;
  if (t.def.relation) {
    out += " TYPE RELATION";
    if (!t.def.from.empty()) out += " FROM " + join(t.def.from, " | ");
    if (!t.def.to.empty()) out += " TO " + join(t.def.to, " | ");
  }
  out += t.def.schemafull ? " SCHEMAFULL" : " SCHEMALESS";
  if (!t.def.changefeed.empty()) out += " CHANGEFEED " + t.def.changefeed;
  if (t.is_view()) out += " AS " + t.def.view_text;
  return out;
}

std::string field_text(const std::string& table, const FieldDef& f) {
  return fmt::format("DEFINE FIELD {} ON {}{}", f.name, table, f.type.empty() ? "" : " TYPE " + f.type);
}

std::string index_text(const std::string& table, const IndexDef& i) {
  return fmt::format("DEFINE INDEX {} ON {} FIELDS {}{}", i.name, table, join(i.fields, ", "),
                     i.unique ? " UNIQUE" : "");
}

base::Result<std::shared_ptr<const TableInfo>> defined_table(Session& s, const std::string& name) {
  if (!is_identifier(name)) return base::Err("invalid table name '{}'", name);
  return s.table_for_write(name);
}

base::Result<Value> define_table(Session& s, const DefineTableStmt& d) {
  if (!is_identifier(d.name)) return base::Err("invalid table name '{}'", d.name);
  auto existing = s.table(d.name);
  if (!existing) return std::move(existing).take_error();
  if (*existing && d.if_not_exists) return Value();
  if (*existing && !d.overwrite) return base::Err("The table '{}' already exists", d.name);
  if (d.view) {
    for (const auto& from : d.view->from) {
      if (from->kind != Expr::Kind::kTable) return base::Err("A view may only select from tables");
      if (from->name == d.name) return base::Err("The view '{}' cannot select from itself", d.name);
      auto t = s.table(from->name);
      if (!t) return std::move(t).take_error();
      if (!*t) return base::Err("The table '{}' does not exist", from->name);
    }
  }
  TableDef def;
  def.name = d.name;
  def.schemafull = d.schemafull;
  def.relation = d.relation;
  def.from = d.from;
  def.to = d.to;
  def.changefeed = d.changefeed;
  if (d.view) def.view_text = d.view->text;
  VUMO_TRY(store_table(*s.txn, s.scope, def));
  VUMO_TRY(s.definitions_changed());
  return Value();
}

base::Result<Value> define_field(Session& s, const DefineFieldStmt& d) {
  if (!d.type.empty() && !is_known_type(d.type)) return base::Err("Unknown type '{}' for field `{}`", d.type, d.name);
  auto t = defined_table(s, d.table);
  if (!t) return std::move(t).take_error();
  int64_t next_seq = 0;
  for (const auto& f : (*t)->fields) {
    if (f.name == d.name) {
      if (d.if_not_exists) return Value();
      if (!d.overwrite) return base::Err("The field '{}' already exists on table '{}'", d.name, d.table);
    }
    next_seq = std::max(next_seq, f.seq + 1);
  }
  VUMO_TRY(store_field(*s.txn, s.scope, d.table, FieldDef{d.name, d.type, next_seq}));
  VUMO_TRY(s.definitions_changed());
  return Value();
}

base::Result<Value> define_index(Session& s, const DefineIndexStmt& d) {
  auto t = defined_table(s, d.table);
  if (!t) return std::move(t).take_error();
  for (const auto& i : (*t)->indexes) {
    if (i.name != d.name) continue;
    if (d.if_not_exists) return Value();
    if (!d.overwrite) return base::Err("The index '{}' already exists on table '{}'", d.name, d.table);
  }
  VUMO_TRY(s.txn->del_prefix(s.scope.index_prefix(d.table, d.name)));
  VUMO_TRY(store_index(*s.txn, s.scope, d.table, IndexDef{d.name, d.fields, d.unique}));
  VUMO_TRY(s.definitions_changed());
  // Existing records enter the new index now; rewriting each one adds its
  // entry and refuses a duplicate under a unique index.
  auto info = s.table(d.table);
  if (!info) return std::move(info).take_error();
  TableInfo only_new = **info;
  only_new.indexes.clear();
  for (const auto& i : (*info)->indexes) {
    if (i.name == d.name) only_new.indexes.push_back(i);
  }
  only_new.def.schemafull = false;
  only_new.fields.clear();
  only_new.def.relation = false;
  std::vector<Value> records;
  VUMO_TRY(s.txn->scan(s.scope.records(d.table), [&](std::string_view, std::string_view bytes) -> base::Result<bool> {
    auto v = codec::deserialize(bytes);
    if (!v) return std::move(v).take_error();
    records.push_back(std::move(*v));
    return true;
  }));
  for (auto& r : records) {
    if (!r.get("id").is_record()) continue;
    const RecordId id = r.get("id").as_record();
    auto w = write_record(s, only_new, id, std::nullopt, std::move(r));
    if (!w) return std::move(w).take_error();
  }
  return Value();
}

base::Result<Value> remove(Session& s, const RemoveStmt& r) {
  const std::string& table = r.what == RemoveStmt::What::kTable ? r.name : r.table;
  auto t = s.table(table);
  if (!t) return std::move(t).take_error();
  auto missing = [&](std::string_view what) -> base::Result<Value> {
    if (r.if_exists) return Value();
    return base::Err("The {} '{}' does not exist", what, r.name);
  };
  if (!*t)
    return missing(r.what == RemoveStmt::What::kTable   ? "table"
                   : r.what == RemoveStmt::What::kField ? "field"
                                                        : "index");
  switch (r.what) {
    case RemoveStmt::What::kTable:
      for (char kind : {'t', 'f', 'i', 'r', 'x', 'e'}) {
        if (kind == 't')
          VUMO_TRY(s.txn->del(s.scope.table_def(table)));
        else
          VUMO_TRY(s.txn->del_prefix(s.scope.with(kind, table)));
      }
      break;
    case RemoveStmt::What::kField: {
      bool found = false;
      for (const auto& f : (*t)->fields) found = found || f.name == r.name;
      if (!found) return missing("field");
      VUMO_TRY(s.txn->del(s.scope.field_def(table, r.name)));
      break;
    }
    case RemoveStmt::What::kIndex: {
      bool found = false;
      for (const auto& i : (*t)->indexes) found = found || i.name == r.name;
      if (!found) return missing("index");
      VUMO_TRY(s.txn->del(s.scope.index_def(table, r.name)));
      VUMO_TRY(s.txn->del_prefix(s.scope.index_prefix(table, r.name)));
      break;
    }
  }
  VUMO_TRY(s.definitions_changed());
  return Value();
}

base::Result<Value> info(Session& s, const InfoStmt& i) {
  Object out;
  if (i.table.empty()) {
    auto names = list_tables(*s.txn, s.scope);
    if (!names) return std::move(names).take_error();
    Object tables;
    for (const auto& n : *names) {
      auto t = s.table(n);
      if (!t) return std::move(t).take_error();
      if (*t) tables[n] = table_text(**t);
    }
    out["tables"] = Value(std::move(tables));
    return Value(std::move(out));
  }
  auto t = s.table(i.table);
  if (!t) return std::move(t).take_error();
  if (!*t) return base::Err("The table '{}' does not exist", i.table);
  Object fields, indexes;
  for (const auto& f : (*t)->fields) fields[f.name] = field_text(i.table, f);
  for (const auto& x : (*t)->indexes) indexes[x.name] = index_text(i.table, x);
  out["fields"] = Value(std::move(fields));
  out["indexes"] = Value(std::move(indexes));
  out["table"] = table_text(**t);
  return Value(std::move(out));
}

}  // namespace

bool is_identifier(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(s[0])) return false;
  for (char c : s) {
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  }
  return true;
}

base::Result<Value> run_definition(Session& s, const Statement& st) {
  // Definitions name their tables directly; the user-visible rule covers them too.
  std::string_view table;
  if (const auto* d = std::get_if<DefineTableStmt>(&st)) table = d->name;
  if (const auto* d = std::get_if<DefineFieldStmt>(&st)) table = d->table;
  if (const auto* d = std::get_if<DefineIndexStmt>(&st)) table = d->table;
  if (const auto* r = std::get_if<RemoveStmt>(&st)) table = r->what == RemoveStmt::What::kTable ? r->name : r->table;
  if (const auto* i = std::get_if<InfoStmt>(&st)) table = i->table;
  if (!table.empty()) VUMO_TRY(s.check_table_allowed(std::string(table)));
  if (const auto* d = std::get_if<DefineTableStmt>(&st)) return define_table(s, *d);
  if (const auto* d = std::get_if<DefineFieldStmt>(&st)) return define_field(s, *d);
  if (const auto* d = std::get_if<DefineIndexStmt>(&st)) return define_index(s, *d);
  if (const auto* r = std::get_if<RemoveStmt>(&st)) return remove(s, *r);
  if (const auto* i = std::get_if<InfoStmt>(&st)) return info(s, *i);
  if (const auto* u = std::get_if<UseStmt>(&st)) {
    s.scope = Scope(u->ns.value_or(s.scope.ns), u->db.value_or(s.scope.db));
    s.local.clear();
    return Value();
  }
  return base::Err("This statement cannot run here");
}

}  // namespace vumo::db
