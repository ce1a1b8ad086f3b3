// Statements other than SELECT: writes, relations, definitions, INFO.

#include <fmt/format.h>

#include <span>

#include "codec.hpp"
#include "engine.hpp"

namespace vumo::db {
namespace {

base::Result<Value> apply_op(char op, const Value& cur, const Value& v) {
  if (op == '=') return v;
  if (op == '+') {
    if (cur.is_none()) return v;
    if (cur.is_array()) {
      Array out = cur.as_array();
      if (v.is_array())
        out.insert(out.end(), v.as_array().begin(), v.as_array().end());
      else
        out.push_back(v);
      return Value(std::move(out));
    }
  }
  if (op == '-' && cur.is_array()) {
    Array out;
    for (const auto& e : cur.as_array()) {
      if (!(e == v)) out.push_back(e);
    }
    return Value(std::move(out));
  }
  return base::Err("Cannot apply {}= to {}", op, display(cur));
}

bool is_system_member(const std::string& k) { return k == "id" || k == "in" || k == "out"; }

// The record a write produces from `before` and the statement's data clause.
// CONTENT reads only the edge ends of `before`, so it is not copied for it.
base::Result<Value> build(Session& s, const Data& d, const Value& before) {
  Value empty;
  if (!before.is_object()) empty = Value(Object{});
  const Value& current = before.is_object() ? before : empty;
  switch (d.kind) {
    case Data::Kind::kNone:
      return current;
    case Data::Kind::kContent:
    case Data::Kind::kMerge: {
      EvalCtx ctx{s, &current, nullptr};
      auto v = eval(*d.content, ctx);
      if (!v) return v;
      Object out;
      if (d.kind == Data::Kind::kMerge) {
        if (!v->is_object()) return base::Err("Can not use {} in a CONTENT clause", display(*v));
        out = current.as_object();
        for (auto& [k, e] : v->as_object()) {
          if (is_system_member(k)) continue;
          if (e.is_none())
            out.erase(k);
          else
            out[k] = std::move(e);
        }
      } else {
        auto members = content_record(std::move(*v));
        if (!members) return members;
        out = std::move(members->as_object());
      }
      if (const auto& id = current.get("id"); !id.is_none()) out["id"] = id;
      for (const char* edge_end : {"in", "out"}) {
        if (const auto& end = current.get(edge_end); end.is_record()) out[edge_end] = end;
      }
      return Value(std::move(out));
    }
    case Data::Kind::kSet: {
      Value doc = current;
      for (const auto& a : d.sets) {
        EvalCtx ctx{s, &doc, nullptr};
        auto v = eval(*a.value, ctx);
        if (!v) return v;
        const Value* old = &doc;
        for (const auto& p : a.path) old = &old->get(p);
        Value next;
        if (a.op == '=') {
          next = std::move(*v);
        } else if (old->is_array() || (a.op == '+' && old->is_none())) {
          auto r = apply_op(a.op, *old, *v);
          if (!r) return r;
          next = std::move(*r);
        } else {
          Expr e;
          e.kind = Expr::Kind::kBinary;
          e.op = a.op == '+' ? BinOp::kAdd : BinOp::kSub;
          Expr x, y;
          x.value = *old;
          y.value = *v;
          e.args = {std::make_shared<const Expr>(std::move(x)), std::make_shared<const Expr>(std::move(y))};
          EvalCtx none{s, nullptr, nullptr};
          auto r = eval(e, none);
          if (!r) return r;
          next = std::move(*r);
        }
        if (a.path.size() == 1 && (a.path[0] == "id" || a.path[0] == "in" || a.path[0] == "out")) continue;
        set_path(doc.as_object(), a.path, std::move(next));
      }
      return doc;
    }
  }
  return current;
}

Value returned(ReturnMode mode, Array after, Array before) {
  switch (mode) {
    case ReturnMode::kNone:
      return Value(Array{});
    case ReturnMode::kBefore:
      return Value(std::move(before));
    case ReturnMode::kAfter:
      return Value(std::move(after));
  }
  return Value(Array{});
}

base::Result<std::vector<RecordId>> record_ids(Session& s, const Expr& target, const Data& data) {
  std::vector<RecordId> out;
  if (target.kind == Expr::Kind::kTable) {
    // CREATE table CONTENT {id: ...} keeps the given key.
    if (data.kind == Data::Kind::kContent) {
      EvalCtx ctx{s, nullptr, nullptr};
      auto c = eval(*data.content, ctx);
      if (!c) return std::move(c).take_error();
      const Value& id = c->get("id");
      if (id.is_string()) return std::vector<RecordId>{RecordId{target.name, id.as_string()}};
      if (id.is_int()) return std::vector<RecordId>{RecordId{target.name, id.as_int()}};
      if (id.is_record()) return std::vector<RecordId>{RecordId{target.name, id.as_record().key}};
    }
    out.push_back(generate_id(target.name));
    return out;
  }
  EvalCtx ctx{s, nullptr, nullptr};
  auto v = eval(target, ctx);
  if (!v) return std::move(v).take_error();
  const Array items = v->is_array() ? v->as_array() : Array{*v};
  for (const auto& item : items) {
    if (!item.is_record()) return base::Err("Can not execute the statement using the value {}", display(item));
    out.push_back(item.as_record());
  }
  return out;
}

base::Result<Value> create(Session& s, const CreateStmt& c) {
  auto ids = record_ids(s, *c.target, c.data);
  if (!ids) return std::move(ids).take_error();
  Array after;
  for (const auto& id : *ids) {
    VUMO_TRY(s.check_table_allowed(id.table));
    auto t = s.table_for_write(id.table);
    if (!t) return std::move(t).take_error();
    auto existing = get_record(s, id, true);
    if (!existing) return std::move(existing).take_error();
    if (*existing) return base::Err("Database record `{}` already exists", id.to_string());
    auto doc = build(s, c.data, Value(Object{}));
    if (!doc) return doc;
    auto stored = write_record(s, **t, id, std::nullopt, std::move(*doc));
    if (!stored) return stored;
    after.push_back(std::move(*stored));
  }
  return returned(c.ret, std::move(after), Array{});
}

base::Result<void> update_found(Session& s, const Data& data, const RecordId& id, Value before, Array& after_out,
                                Array& before_out) {
  auto t = s.table(id.table);
  if (!t) return std::move(t).take_error();
  auto doc = build(s, data, before);
  if (!doc) return std::move(doc).take_error();
  std::optional<Value> prior(std::move(before));
  auto stored = write_record(s, **t, id, prior, std::move(*doc));
  if (!stored) return std::move(stored).take_error();
  before_out.push_back(std::move(*prior));
  after_out.push_back(std::move(*stored));
  return base::Ok();
}

// A CONTENT that reads nothing of the record replaces it whole. When the old
// record is not returned, keeps no index entries and can carry no edge ends,
// all that matters of it is that it is there, so it is only looked up (for
// update: a concurrent change still conflicts), never decoded. False, with
// nothing written, when some target needs the full road.
base::Result<bool> update_unread(Session& s, const Expr& target, const Data& data, const Expr* where, ReturnMode ret,
                                 Array& after) {
  if (target.kind == Expr::Kind::kTable || where || ret == ReturnMode::kBefore || data.kind != Data::Kind::kContent ||
      !is_constant(*data.content)) {
    return false;
  }
  EvalCtx ctx{s, nullptr, nullptr};
  auto v = eval(target, ctx);
  if (!v) return std::move(v).take_error();
  const std::span<const Value> items =
      v->is_array() ? std::span<const Value>(v->as_array()) : std::span<const Value>(&*v, 1);
  std::vector<std::pair<RecordId, std::shared_ptr<const TableInfo>>> found;
  for (const auto& item : items) {
    if (!item.is_record()) return false;
    const RecordId& id = item.as_record();
    VUMO_TRY(s.check_table_allowed(id.table));
    auto t = s.table(id.table);
    if (!t) return std::move(t).take_error();
    if (!*t) continue;
    const TableInfo& info = **t;
    if (info.is_view() || info.def.relation || !info.indexes.empty() || may_carry_edge_ends(id.key)) return false;
    auto raw = s.txn->get(s.scope.record(id.table, id.key), true);
    if (!raw) return std::move(raw).take_error();
    if (!*raw) continue;
    if (s.records_read) ++*s.records_read;
    found.emplace_back(id, std::move(*t));
  }
  for (const auto& [id, t] : found) {
    auto doc = build(s, data, Value(Object{}));
    if (!doc) return std::move(doc).take_error();
    auto stored = write_record(s, *t, id, std::nullopt, std::move(*doc));
    if (!stored) return std::move(stored).take_error();
    after.push_back(std::move(*stored));
  }
  return true;
}

base::Result<Value> update(Session& s, const Expr& target, const Data& data, const Expr* where, ReturnMode ret,
                           bool upsert) {
  Array after, before;
  auto unread = update_unread(s, target, data, where, ret, after);
  if (!unread) return std::move(unread).take_error();
  if (!*unread) {
    VUMO_TRY(for_each_target(s, target, where, true, [&](const RecordId& id, Value doc) -> base::Result<bool> {
      VUMO_TRY(update_found(s, data, id, std::move(doc), after, before));
      return true;
    }));
  }
  if (upsert && after.empty()) {
    auto ids = record_ids(s, target, data);
    if (!ids) return std::move(ids).take_error();
    for (const auto& id : *ids) {
      VUMO_TRY(s.check_table_allowed(id.table));
      auto t = s.table_for_write(id.table);
      if (!t) return std::move(t).take_error();
      auto existing = get_record(s, id, true);
      if (!existing) return std::move(existing).take_error();
      if (*existing) continue;  // present but filtered out by WHERE
      auto doc = build(s, data, Value(Object{}));
      if (!doc) return doc;
      auto stored = write_record(s, **t, id, std::nullopt, std::move(*doc));
      if (!stored) return stored;
      after.push_back(std::move(*stored));
    }
  }
  return returned(ret, std::move(after), std::move(before));
}

base::Result<Value> remove_records(Session& s, const DeleteStmt& d) {
  VUMO_TRY(for_each_target(s, *d.target, d.where.get(), true, [&](const RecordId& id, Value doc) -> base::Result<bool> {
    auto t = s.table(id.table);
    if (!t) return std::move(t).take_error();
    VUMO_TRY(delete_record(s, **t, id, doc));
    return true;
  }));
  return Value(Array{});
}

base::Result<Value> relate(Session& s, const RelateStmt& r) {
  EvalCtx ctx{s, nullptr, nullptr};
  auto from = eval(*r.from, ctx);
  if (!from) return from;
  auto to = eval(*r.to, ctx);
  if (!to) return to;
  std::vector<RecordId> ins, outs;
  for (auto [v, list] : {std::pair{&*from, &ins}, std::pair{&*to, &outs}}) {
    const Array items = v->is_array() ? v->as_array() : Array{*v};
    for (const auto& item : items) {
      if (!item.is_record()) return base::Err("Can not relate the value {}: it is not a record id", display(item));
      list->push_back(item.as_record());
    }
  }
  VUMO_TRY(s.check_table_allowed(r.edge));
  if (!is_identifier(r.edge)) return base::Err("invalid edge table name '{}'", r.edge);
  auto t = s.table_for_write(r.edge);
  if (!t) return std::move(t).take_error();
  Array after;
  for (const auto& in : ins) {
    for (const auto& out : outs) {
      Object base;
      base["in"] = Value(in);
      base["out"] = Value(out);
      auto doc = build(s, r.data, Value(std::move(base)));
      if (!doc) return doc;
      doc->as_object()["in"] = Value(in);
      doc->as_object()["out"] = Value(out);
      auto stored = write_record(s, **t, generate_id(r.edge), std::nullopt, std::move(*doc));
      if (!stored) return stored;
      after.push_back(std::move(*stored));
    }
  }
  return returned(r.ret, std::move(after), Array{});
}

}  // namespace

base::Result<Value> content_record(Value content) {
  if (content.is_nullish()) return Value(Object{});
  if (!content.is_object()) return base::Err("Can not use {} in a CONTENT clause", display(content));
  std::erase_if(content.as_object(),
                [](const auto& member) { return is_system_member(member.first) || member.second.is_none(); });
  return content;
}

bool may_write_directly(const Statement& st) {
  if (const auto* u = std::get_if<UpsertStmt>(&st)) {
    return !u->where && u->ret != ReturnMode::kBefore && u->target->kind != Expr::Kind::kTable &&
           u->data.kind == Data::Kind::kContent && is_constant(*u->data.content);
  }
  // The target must read nothing either: all the write depends on is then
  // whether the record is there, which the held key settles.
  const auto* u = std::get_if<UpdateStmt>(&st);
  return u && !u->where && u->ret != ReturnMode::kBefore && is_constant(*u->target) &&
         u->data.kind == Data::Kind::kContent && is_constant(*u->data.content);
}

namespace {

// UPDATE of one record by a CONTENT that reads nothing of it: the record's key
// is held from before the lookup until the commit, so no other writer can
// delete or create it in between, and an optimistic transaction that read it
// before fails its commit. Only plain records qualify, as in update_unread.
base::Result<std::optional<Value>> update_directly(Session& s, const UpdateStmt& u) {
  EvalCtx ctx{s, nullptr, nullptr};
  auto target = eval(*u.target, ctx);
  if (!target) return std::move(target).take_error();
  if (!target->is_record()) return std::optional<Value>();
  const RecordId& id = target->as_record();
  VUMO_TRY(s.check_table_allowed(id.table));
  auto t = s.table(id.table);
  if (!t) return std::move(t).take_error();
  const TableInfo* info = t->get();
  if (!info || info->is_view() || info->def.relation || !info->indexes.empty() || may_carry_edge_ends(id.key)) {
    return std::optional<Value>();
  }
  const std::string key = s.scope.record(id.table, id.key);
  VUMO_TRY(s.txn->hold(key));
  auto raw = s.txn->get(key);
  if (!raw) return std::move(raw).take_error();
  Array after;
  if (*raw) {
    if (s.records_read) ++*s.records_read;
    auto doc = build(s, u.data, Value(Object{}));
    if (!doc) return std::move(doc).take_error();
    auto stored = write_record(s, *info, id, std::nullopt, std::move(*doc));
    if (!stored) return std::move(stored).take_error();
    after.push_back(std::move(*stored));
  }
  return std::optional<Value>(returned(u.ret, std::move(after), Array{}));
}

}  // namespace

base::Result<std::optional<Value>> write_directly(Session& s, const Statement& st) {
  if (const auto* u = std::get_if<UpdateStmt>(&st)) return update_directly(s, *u);
  const auto& u = std::get<UpsertStmt>(st);
  EvalCtx ctx{s, nullptr, nullptr};
  auto target = eval(*u.target, ctx);
  if (!target) return std::move(target).take_error();
  if (!target->is_record()) return std::optional<Value>();
  auto stored = write_whole_record(s, target->as_record(), [&] { return build(s, u.data, Value(Object{})); });
  if (!stored) return std::move(stored).take_error();
  if (!*stored) return std::optional<Value>();
  Array after;
  after.push_back(std::move(**stored));
  return std::optional<Value>(returned(u.ret, std::move(after), Array{}));
}

base::Result<std::optional<Value>> write_whole_record(Session& s, const RecordId& id,
                                                      const std::function<base::Result<Value>()>& record) {
  VUMO_TRY(s.check_table_allowed(id.table));
  auto t = s.table(id.table);
  if (!t) return std::move(t).take_error();
  const TableInfo* info = t->get();
  if (!info || info->is_view() || info->def.relation || !info->indexes.empty()) return std::optional<Value>();
  // CONTENT replaces everything but the edge ends, so only a record that may
  // have them needs reading, and one that does have them keeps its edges in step
  // through the transaction.
  std::optional<Value> before;
  if (may_carry_edge_ends(id.key)) {
    auto stored = get_record(s, id);
    if (!stored) return std::move(stored).take_error();
    before = std::move(*stored);
    if (before && (before->get("in").is_record() || before->get("out").is_record())) return std::optional<Value>();
  }
  auto doc = record();
  if (!doc) return std::move(doc).take_error();
  auto stored = write_record(s, *info, id, before, std::move(*doc));
  if (!stored) return std::move(stored).take_error();
  return std::optional<Value>(std::move(*stored));
}

namespace {

// SET of top-level members over a record read in this transaction.
base::Result<void> set_on(Session& s, const TableInfo& t, const RecordId& id, Value before, const Vars& fields) {
  Value doc = before.is_object() ? before : Value(Object{});
  for (const auto& [name, v] : fields) {
    if (!is_system_member(name)) set_path(doc.as_object(), {name}, v);
  }
  std::optional<Value> prior(std::move(before));
  auto stored = write_record(s, t, id, prior, std::move(doc));
  if (!stored) return std::move(stored).take_error();
  return base::Ok();
}

}  // namespace

base::Result<void> set_fields(Session& s, const std::string& table, const std::vector<std::string>& keys,
                              const Vars& fields) {
  VUMO_TRY(s.check_table_allowed(table));
  auto t = s.table(table);
  if (!t) return std::move(t).take_error();
  if (!*t) return base::Ok();
  std::vector<std::pair<RecordId, Value>> found;
  for (const auto& key : keys) {
    RecordId id{table, key};
    auto rec = get_record(s, id, true);
    if (!rec) return std::move(rec).take_error();
    if (*rec) found.emplace_back(std::move(id), std::move(**rec));
  }
  for (auto& [id, before] : found) VUMO_TRY(set_on(s, **t, id, std::move(before), fields));
  return base::Ok();
}

base::Result<void> set_chosen_fields(Session& s, const std::string& table, const PickSets& choose) {
  VUMO_TRY(s.check_table_allowed(table));
  auto t = s.table(table);
  if (!t) return std::move(t).take_error();
  if (!*t) return base::Err("The table '{}' does not exist", table);
  // The whole table is read before anything is written: the records handed
  // to `choose` are then what a read of each one just before its write gives.
  const std::string prefix = s.scope.records(table);
  std::vector<RecordId> ids;
  std::vector<Value> records;
  VUMO_TRY(s.txn->scan(prefix, [&](std::string_view key, std::string_view bytes) -> base::Result<bool> {
    if (s.records_read) ++*s.records_read;
    RecordId id{table, {}};
    std::string_view rest = key.substr(prefix.size());
    auto v = codec::deserialize(bytes);
    if (!codec::read_key_record_key(rest, id.key) || !v) return base::Err("a record of the table is corrupt");
    ids.push_back(std::move(id));
    records.push_back(std::move(*v));
    return true;
  }));
  auto chosen = choose(records);
  if (!chosen) return std::move(chosen).take_error();
  if (chosen->per_record.size() != records.size()) return base::Err("a field choice must name one per record");
  for (size_t i = 0; i < records.size(); ++i) {
    const auto set = chosen->per_record[i];
    if (!set) continue;
    if (*set >= chosen->sets.size()) return base::Err("a field choice names a field set that is not there");
    VUMO_TRY(set_on(s, **t, ids[i], std::move(records[i]), chosen->sets[*set]));
  }
  return base::Ok();
}

base::Result<Value> run_statement(Session& s, const Statement& st) {
  if (s.options.read_only && !std::holds_alternative<SelectStmt>(st) && !std::holds_alternative<LetStmt>(st) &&
      !std::holds_alternative<ReturnStmt>(st) && !std::holds_alternative<ExprStmt>(st)) {
    return base::Err("Only SELECT, LET and RETURN statements may run in this query");
  }
  EvalCtx ctx{s, nullptr, nullptr};
  if (const auto* q = std::get_if<SelectStmt>(&st)) return run_select(s, *q, nullptr);
  if (const auto* c = std::get_if<CreateStmt>(&st)) return create(s, *c);
  if (const auto* u = std::get_if<UpsertStmt>(&st)) return update(s, *u->target, u->data, u->where.get(), u->ret, true);
  if (const auto* u = std::get_if<UpdateStmt>(&st))
    return update(s, *u->target, u->data, u->where.get(), u->ret, false);
  if (const auto* d = std::get_if<DeleteStmt>(&st)) return remove_records(s, *d);
  if (const auto* r = std::get_if<RelateStmt>(&st)) return relate(s, *r);
  if (const auto* l = std::get_if<LetStmt>(&st)) {
    auto v = eval(*l->value, ctx);
    if (!v) return v;
    if (!nests_within(*v, kMaxVariableNesting)) {
      return base::Err("The value of ${} nests deeper than {} levels", l->name, kMaxVariableNesting);
    }
    s.vars[l->name] = std::move(*v);
    return Value();
  }
  if (const auto* r = std::get_if<ReturnStmt>(&st)) return eval(*r->value, ctx);
  if (const auto* e = std::get_if<ExprStmt>(&st)) return eval(*e->value, ctx);
  return run_definition(s, st);
}

}  // namespace vumo::db
