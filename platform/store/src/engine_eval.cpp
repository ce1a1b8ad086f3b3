// Expression evaluation over one record (or one group of records).

#include <cmath>

#include "engine.hpp"

namespace vumo::db {
namespace {

base::Result<Value> arith(BinOp op, const Value& a, const Value& b) {
  if (op == BinOp::kAdd) {
    if (a.is_string() && b.is_string()) return Value(a.as_string() + b.as_string());
    if (a.is_array()) {
      Array out = a.as_array();
      if (b.is_array())
        out.insert(out.end(), b.as_array().begin(), b.as_array().end());
      else
        out.push_back(b);
      return Value(std::move(out));
    }
  }
  // A missing number counts as nothing added, so sums over sparse rows work.
  const Value& x = a.is_nullish() && b.is_number() ? Value(int64_t{0}) : a;
  const Value& y = b.is_nullish() && a.is_number() ? Value(int64_t{0}) : b;
  if (!x.is_number() || !y.is_number()) {
    if (a.is_nullish() && b.is_nullish()) return Value();
    return base::Err("Cannot perform arithmetic on {} and {}", display(a), display(b));
  }
  if (x.is_int() && y.is_int()) {
    const int64_t p = x.as_int(), q = y.as_int();
    int64_t r = 0;
    switch (op) {
      case BinOp::kAdd:
        if (!__builtin_add_overflow(p, q, &r)) return Value(r);
        break;
      case BinOp::kSub:
        if (!__builtin_sub_overflow(p, q, &r)) return Value(r);
        break;
      case BinOp::kMul:
        if (!__builtin_mul_overflow(p, q, &r)) return Value(r);
        break;
      case BinOp::kDiv:
        if (q == 0) return Value(std::nan(""));
        if (p % q == 0 && !(p == INT64_MIN && q == -1)) return Value(p / q);
        break;
      default:
        break;
    }
  }
  const double p = x.as_number(), q = y.as_number();
  switch (op) {
    case BinOp::kAdd:
      return Value(p + q);
    case BinOp::kSub:
      return Value(p - q);
    case BinOp::kMul:
      return Value(p * q);
    case BinOp::kDiv:
      return Value(q == 0 ? std::nan("") : p / q);
    default:
      return Value();
  }
}

bool contains(const Value& hay, const Value& needle) {
  if (hay.is_array()) {
    for (const auto& e : hay.as_array()) {
      if (e == needle) return true;
    }
    return false;
  }
  if (hay.is_string() && needle.is_string()) return hay.as_string().find(needle.as_string()) != std::string::npos;
  if (hay.is_object() && needle.is_string()) return !hay.get(needle.as_string()).is_none();
  return false;
}

base::Result<Value> binary(const Expr& e, EvalCtx& ctx) {
  auto a = eval(*e.args[0], ctx);
  if (!a) return a;
  if (e.op == BinOp::kAnd && !a->truthy()) return Value(false);
  if (e.op == BinOp::kOr && a->truthy()) return Value(true);
  if (e.op == BinOp::kNullCoalesce && !a->is_nullish()) return a;
  auto b = eval(*e.args[1], ctx);
  if (!b) return b;
  switch (e.op) {
    case BinOp::kAnd:
    case BinOp::kOr:
      return Value(b->truthy());
    case BinOp::kNullCoalesce:
      return b;
    case BinOp::kEq:
      return Value(*a == *b);
    case BinOp::kNe:
      return Value(!(*a == *b));
    case BinOp::kLt:
      return Value(compare(*a, *b) < 0);
    case BinOp::kLe:
      return Value(compare(*a, *b) <= 0);
    case BinOp::kGt:
      return Value(compare(*a, *b) > 0);
    case BinOp::kGe:
      return Value(compare(*a, *b) >= 0);
    case BinOp::kContains:
      return Value(contains(*a, *b));
    case BinOp::kContainsNot:
      return Value(!contains(*a, *b));
    case BinOp::kInside:
      return Value(contains(*b, *a));
    case BinOp::kNotInside:
      return Value(!contains(*b, *a));
    default:
      return arith(e.op, *a, *b);
  }
}

// Record ids held by a value: a record id, a record (its id), or an array of them.
void collect_ids(const Value& v, std::vector<RecordId>& out) {
  if (v.is_record()) {
    out.push_back(v.as_record());
  } else if (v.is_object() && v.get("id").is_record()) {
    out.push_back(v.get("id").as_record());
  } else if (v.is_array()) {
    for (const auto& e : v.as_array()) collect_ids(e, out);
  }
}

base::Result<Value> graph_step(const Part& p, const Value& cur, bool edge_step, EvalCtx& ctx) {
  std::vector<RecordId> from;
  collect_ids(cur, from);
  Array out;
  for (const auto& rid : from) {
    if (edge_step) {
      if (p.tables.empty()) return base::Err("a graph step needs an edge table name");
      for (const auto& t : p.tables) {
        VUMO_TRY(ctx.s.check_table_allowed(t));
        auto edges = edges_of(ctx.s, t, p.out, rid);
        if (!edges) return std::move(edges).take_error();
        for (auto& id : *edges) out.emplace_back(std::move(id));
      }
    } else {
      auto edge = fetch(ctx.s, rid);
      if (!edge) return edge;
      const Value& end = edge->get(p.out ? "out" : "in");
      if (!end.is_record()) continue;
      bool match = p.tables.empty();
      for (const auto& t : p.tables) match = match || end.as_record().table == t;
      if (match) out.push_back(end);
    }
  }
  return Value(std::move(out));
}

base::Result<Value> field_of(const Value& cur, const std::string& name, EvalCtx& ctx) {
  if (cur.is_record()) {
    auto rec = fetch(ctx.s, cur.as_record());
    if (!rec) return rec;
    return rec->get(name);
  }
  if (cur.is_array()) {
    Array out;
    for (const auto& e : cur.as_array()) {
      auto v = field_of(e, name, ctx);
      if (!v) return v;
      out.push_back(std::move(*v));
    }
    return Value(std::move(out));
  }
  return cur.get(name);
}

base::Result<Value> all_of(const Value& cur, EvalCtx& ctx) {
  if (cur.is_record()) return fetch(ctx.s, cur.as_record());
  if (cur.is_array()) {
    Array out;
    for (const auto& e : cur.as_array()) {
      auto v = all_of(e, ctx);
      if (!v) return v;
      if (!v->is_none()) out.push_back(std::move(*v));
    }
    return Value(std::move(out));
  }
  return cur;
}

base::Result<Value> idiom(const Expr& e, EvalCtx& ctx) {
  const Value* doc = ctx.group && !ctx.group->empty() ? &ctx.group->front() : ctx.doc;
  // `cur` points into the document while the path walks its members, and at
  // `owned` once a step made a new value: the document is never copied whole.
  Value owned;
  const Value* cur = &owned;
  if (e.base) {
    auto b = eval(*e.base, ctx);
    if (!b) return b;
    owned = std::move(*b);
  } else if (doc) {
    cur = doc;
  }
  const auto own = [&](Value v) {
    owned = std::move(v);
    cur = &owned;
  };
  bool at_doc = !e.base;
  int graph_steps = 0;
  for (const auto& p : e.parts) {
    switch (p.kind) {
      case Part::Kind::kField: {
        if (at_doc) {
          cur = &cur->get(p.name);
          break;
        }
        auto v = field_of(*cur, p.name, ctx);
        if (!v) return v;
        own(std::move(*v));
        break;
      }
      case Part::Kind::kIndex: {
        auto i = eval(*p.index, ctx);
        if (!i) return i;
        if (cur->is_array() && i->is_number()) {
          const auto n = static_cast<int64_t>(i->as_number());
          const auto& a = cur->as_array();
          own(n >= 0 && static_cast<size_t>(n) < a.size() ? Value(a[n]) : Value());
        } else if (i->is_string()) {
          auto v = field_of(*cur, i->as_string(), ctx);
          if (!v) return v;
          own(std::move(*v));
        } else {
          own(Value());
        }
        break;
      }
      case Part::Kind::kAll: {
        auto v = all_of(*cur, ctx);
        if (!v) return v;
        own(std::move(*v));
        break;
      }
      case Part::Kind::kGraph: {
        auto v = graph_step(p, *cur, graph_steps % 2 == 0, ctx);
        if (!v) return v;
        own(std::move(*v));
        ++graph_steps;
        break;
      }
    }
    at_doc = false;
  }
  if (cur == &owned) return owned;
  return *cur;
}

base::Result<Value> call(const Expr& e, EvalCtx& ctx) {
  std::vector<Value> args;
  if (ctx.group && is_aggregate(e.name)) {
    if (e.name == "count" && e.args.empty()) return Value(static_cast<int64_t>(ctx.group->size()));
    // An aggregate over a group sees each argument as the array of its
    // values across the group's rows.
    for (const auto& a : e.args) {
      Array column;
      for (const auto& row : *ctx.group) {
        EvalCtx row_ctx{ctx.s, &row, nullptr};
        auto v = eval(*a, row_ctx);
        if (!v) return v;
        column.push_back(std::move(*v));
      }
      args.emplace_back(std::move(column));
    }
    return call_function(e.name, std::move(args), ctx);
  }
  for (const auto& a : e.args) {
    auto v = eval(*a, ctx);
    if (!v) return v;
    args.push_back(std::move(*v));
  }
  return call_function(e.name, std::move(args), ctx);
}

}  // namespace

base::Result<Value> fetch(Session& s, const RecordId& id) {
  VUMO_TRY(s.check_table_allowed(id.table));
  auto t = s.table(id.table);
  if (!t) return std::move(t).take_error();
  if (!*t) return Value();
  auto r = get_record(s, id);
  if (!r) return std::move(r).take_error();
  return *r ? std::move(**r) : Value();
}

bool is_constant(const Expr& e) {
  switch (e.kind) {
    case Expr::Kind::kLiteral:
    case Expr::Kind::kParam:
      return true;
    case Expr::Kind::kIdiom:
    case Expr::Kind::kTable:
    case Expr::Kind::kSubquery:
      return false;
    case Expr::Kind::kCall:
      if (is_aggregate(e.name)) return false;
      [[fallthrough]];
    default:
      for (const auto& a : e.args) {
        if (!is_constant(*a)) return false;
      }
      return true;
  }
}

base::Result<Value> eval(const Expr& e, EvalCtx& ctx) {
  switch (e.kind) {
    case Expr::Kind::kLiteral:
      return e.value;
    case Expr::Kind::kParam: {
      const Value* v = ctx.s.var(e.name);
      return v ? *v : Value();
    }
    case Expr::Kind::kIdiom:
      return idiom(e, ctx);
    case Expr::Kind::kTable:
      return Value(e.name);
    case Expr::Kind::kBinary:
      return binary(e, ctx);
    case Expr::Kind::kNot: {
      auto v = eval(*e.args[0], ctx);
      if (!v) return v;
      return Value(!v->truthy());
    }
    case Expr::Kind::kNeg: {
      auto v = eval(*e.args[0], ctx);
      if (!v) return v;
      if (v->is_int() && v->as_int() != INT64_MIN) return Value(-v->as_int());
      if (v->is_number()) return Value(-v->as_number());
      return base::Err("Cannot negate {}", display(*v));
    }
    case Expr::Kind::kCall:
      return call(e, ctx);
    case Expr::Kind::kCast: {
      auto v = eval(*e.args[0], ctx);
      if (!v) return v;
      return cast_value(e.name, *v);
    }
    case Expr::Kind::kArray: {
      Array out;
      for (const auto& a : e.args) {
        auto v = eval(*a, ctx);
        if (!v) return v;
        out.push_back(std::move(*v));
      }
      return Value(std::move(out));
    }
    case Expr::Kind::kObject: {
      Object out;
      for (size_t i = 0; i < e.args.size(); ++i) {
        auto v = eval(*e.args[i], ctx);
        if (!v) return v;
        out[e.keys[i]] = std::move(*v);
      }
      return Value(std::move(out));
    }
    case Expr::Kind::kSubquery: {
      const Value* doc = ctx.group && !ctx.group->empty() ? &ctx.group->front() : ctx.doc;
      return run_select(ctx.s, *e.select, doc);
    }
  }
  return Value();
}

}  // namespace vumo::db
