// Which records a filtered read walks: one record, a key-prefix range, the
// edges of a record, an index range, or (when nothing narrows it) the table.
// Candidates are a superset of the matches; the caller applies the filter.

#include "codec.hpp"
#include "engine.hpp"

namespace vumo::db {
namespace {

void conjuncts(const Expr* e, std::vector<const Expr*>& out) {
  if (!e) return;
  if (e->kind == Expr::Kind::kBinary && e->op == BinOp::kAnd) {
    conjuncts(e->args[0].get(), out);
    conjuncts(e->args[1].get(), out);
    return;
  }
  out.push_back(e);
}

// "name" when e is a plain top-level field reference.
const std::string* plain_field(const Expr& e) {
  if (e.kind != Expr::Kind::kIdiom || e.base || e.parts.size() != 1 || e.parts[0].kind != Part::Kind::kField) {
    return nullptr;
  }
  return &e.parts[0].name;
}

struct Equality {
  std::string field;
  const Expr* value;
};

std::vector<Equality> equalities(const std::vector<const Expr*>& cs) {
  std::vector<Equality> out;
  for (const Expr* c : cs) {
    if (c->kind != Expr::Kind::kBinary || c->op != BinOp::kEq) continue;
    const Expr& a = *c->args[0];
    const Expr& b = *c->args[1];
    if (const auto* f = plain_field(a); f && is_constant(b))
      out.push_back({*f, &b});
    else if (const auto* g = plain_field(b); g && is_constant(a))
      out.push_back({*g, &a});
  }
  return out;
}

// string::starts_with(record::id(id), <constant>)
const Expr* id_prefix(const std::vector<const Expr*>& cs) {
  for (const Expr* c : cs) {
    if (c->kind != Expr::Kind::kCall || c->name != "string::starts_with" || c->args.size() != 2) continue;
    const Expr& subject = *c->args[0];
    if (subject.kind != Expr::Kind::kCall || subject.name != "record::id" || subject.args.size() != 1) continue;
    const auto* f = plain_field(*subject.args[0]);
    if (f && *f == "id" && is_constant(*c->args[1])) return c->args[1].get();
  }
  return nullptr;
}

base::Result<Value> constant(Session& s, const Expr& e) {
  EvalCtx ctx{s, nullptr, nullptr};
  return eval(e, ctx);
}

// Visits the records whose ids are stored as the values under `prefix`, or
// only at `prefix` itself when `exact` (a unique index entry, whose key
// holds every indexed value and no record key).
base::Result<void> visit_ids(Session& s, const std::string& prefix, const RecordVisit& fn, bool exact = false) {
  std::vector<RecordId> ids;
  if (exact) {
    auto held = s.txn->get(prefix);
    if (!held) return std::move(held).take_error();
    if (!*held) return base::Ok();
    auto id = codec::deserialize(**held);
    if (id && id->is_record()) ids.push_back(id->as_record());
  } else {
    VUMO_TRY(s.txn->scan(prefix, [&](std::string_view, std::string_view v) -> base::Result<bool> {
      auto id = codec::deserialize(v);
      if (id && id->is_record()) ids.push_back(id->as_record());
      return true;
    }));
  }
  for (const auto& id : ids) {
    auto rec = get_record(s, id);
    if (!rec) return std::move(rec).take_error();
    if (!*rec) continue;
    auto more = fn(std::move(**rec));
    if (!more) return std::move(more).take_error();
    if (!*more) break;
  }
  return base::Ok();
}

base::Result<void> visit_records(Session& s, const std::string& prefix, const RecordVisit& fn) {
  return s.txn->scan(prefix, [&](std::string_view, std::string_view bytes) -> base::Result<bool> {
    if (s.records_read) ++*s.records_read;
    auto v = codec::deserialize(bytes);
    if (!v) return base::Err("a record of the table is corrupt");
    return fn(std::move(*v));
  });
}

}  // namespace

base::Result<void> scan_candidates(Session& s, const TableInfo& t, const Expr* where, const RecordVisit& fn) {
  const std::string& table = t.def.name;
  std::vector<const Expr*> cs;
  conjuncts(where, cs);
  const auto eqs = equalities(cs);

  for (const auto& eq : eqs) {
    if (eq.field != "id") continue;
    auto v = constant(s, *eq.value);
    if (!v) return std::move(v).take_error();
    if (!v->is_record() || v->as_record().table != table) return base::Ok();
    auto rec = get_record(s, v->as_record());
    if (!rec) return std::move(rec).take_error();
    if (*rec) VUMO_TRY(fn(std::move(**rec)));
    return base::Ok();
  }

  if (const Expr* p = id_prefix(cs)) {
    auto v = constant(s, *p);
    if (!v) return std::move(v).take_error();
    if (!v->is_string()) return base::Ok();
    std::string prefix = s.scope.records(table);
    prefix.push_back('S');
    codec::key_text(prefix, v->as_string());
    prefix.resize(prefix.size() - 2);  // without the terminator: every key that extends it
    return visit_records(s, prefix, fn);
  }

  std::optional<Value> in, out;
  for (const auto& eq : eqs) {
    if (eq.field != "in" && eq.field != "out") continue;
    auto v = constant(s, *eq.value);
    if (!v) return std::move(v).take_error();
    if (!v->is_record()) continue;
    (eq.field == "in" ? in : out) = std::move(*v);
  }
  if (in) {
    return visit_ids(s, s.scope.edge_prefix(table, true, &in->as_record(), out ? &out->as_record() : nullptr), fn);
  }
  if (out) return visit_ids(s, s.scope.edge_prefix(table, false, &out->as_record()), fn);

  // The index whose leading fields are most covered by equalities.
  const IndexDef* best = nullptr;
  size_t best_covered = 0;
  for (const auto& ix : t.indexes) {
    size_t covered = 0;
    for (const auto& f : ix.fields) {
      bool found = false;
      for (const auto& eq : eqs) found = found || eq.field == f;
      if (!found) break;
      ++covered;
    }
    const bool full_unique = ix.unique && covered == ix.fields.size();
    if (covered > best_covered || (covered == best_covered && covered > 0 && full_unique)) {
      best = &ix;
      best_covered = covered;
    }
  }
  if (best) {
    std::string prefix = s.scope.index_prefix(table, best->name);
    for (size_t i = 0; i < best_covered; ++i) {
      for (const auto& eq : eqs) {
        if (eq.field != best->fields[i]) continue;
        auto v = constant(s, *eq.value);
        if (!v) return std::move(v).take_error();
        codec::key_value(prefix, *v);
        break;
      }
    }
    return visit_ids(s, prefix, fn, best->unique && best_covered == best->fields.size());
  }

  return visit_records(s, s.scope.records(table), fn);
}

}  // namespace vumo::db
