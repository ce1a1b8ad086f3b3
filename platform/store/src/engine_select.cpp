// SELECT: sources (tables, views, records), filter, grouping, projection,
// order, start and limit.

#include <algorithm>
#include <span>

#include "engine.hpp"

namespace vumo::db {
namespace {

constexpr int kMaxViewDepth = 16;

const Value& get_path(const Value& v, const std::vector<std::string>& path) {
  const Value* cur = &v;
  for (const auto& p : path) cur = &cur->get(p);
  return *cur;
}

base::Result<bool> matches(Session& s, const Expr* where, const Value& doc) {
  if (!where) return true;
  EvalCtx ctx{s, &doc, nullptr};
  auto v = eval(*where, ctx);
  if (!v) return std::move(v).take_error();
  return v->truthy();
}

base::Result<std::optional<size_t>> count_clause(Session& s, const ExprPtr& e, std::string_view what) {
  if (!e) return std::optional<size_t>();
  EvalCtx ctx{s, nullptr, nullptr};
  auto v = eval(*e, ctx);
  if (!v) return std::move(v).take_error();
  if (v->is_float() && v->as_float() == static_cast<double>(static_cast<int64_t>(v->as_float()))) {
    *v = Value(static_cast<int64_t>(v->as_float()));
  }
  if (!v->is_int() || v->as_int() < 0) {
    return base::Err("Found {} but the {} clause needs a non-negative integer", display(*v), what);
  }
  return std::optional<size_t>(static_cast<size_t>(v->as_int()));
}

base::Result<Value> project(Session& s, const SelectStmt& q, const Value* doc, const std::vector<Value>* group) {
  EvalCtx ctx{s, doc, group};
  if (q.value_mode) return eval(*q.fields.front().expr, ctx);
  Object out;
  const Value* base = group && !group->empty() ? &group->front() : doc;
  for (const auto& f : q.fields) {
    if (f.all) {
      if (base && base->is_object()) {
        for (const auto& [k, v] : base->as_object()) out[k] = v;
      }
      continue;
    }
    auto v = eval(*f.expr, ctx);
    if (!v) return v;
    set_path(out, f.path, std::move(*v));
  }
  return Value(std::move(out));
}

// The expression a GROUP BY key stands for: a projected alias or itself.
const Expr& group_expr(const SelectStmt& q, size_t i) {
  const auto& path = q.group_paths[i];
  if (!path.empty()) {
    for (const auto& f : q.fields) {
      if (!f.all && f.path == path) return *f.expr;
    }
  }
  return *q.group_by[i];
}

struct Row {
  Value out;
  Value src;
};

base::Result<std::vector<Value>> source_rows(Session& s, const SelectStmt& q, const Value* parent, size_t stop_after) {
  std::vector<Value> rows;
  auto keep = [&](Value doc) -> base::Result<bool> {
    auto m = matches(s, q.where.get(), doc);
    if (!m) return std::move(m).take_error();
    if (*m) rows.push_back(std::move(doc));
    return rows.size() < stop_after;
  };
  for (const auto& from : q.from) {
    if (rows.size() >= stop_after) break;
    if (from->kind == Expr::Kind::kTable) {
      VUMO_TRY(s.check_table_allowed(from->name));
      auto t = s.table(from->name);
      if (!t) return std::move(t).take_error();
      if (!*t) return base::Err("The table '{}' does not exist", from->name);
      if ((*t)->is_view()) {
        // Views can be redefined to read each other; a cycle ends here instead of the stack.
        if (s.view_depth >= kMaxViewDepth) return base::Err("The view '{}' reads views nested too deeply", from->name);
        ++s.view_depth;
        auto view_rows = run_select(s, *(*t)->view, nullptr);
        --s.view_depth;
        if (!view_rows) return std::move(view_rows).take_error();
        if (!view_rows->is_array()) continue;
        for (auto& r : view_rows->as_array()) {
          auto more = keep(std::move(r));
          if (!more) return std::move(more).take_error();
          if (!*more) break;
        }
        continue;
      }
      VUMO_TRY(scan_candidates(s, **t, q.where.get(), keep));
      continue;
    }
    EvalCtx ctx{s, parent, nullptr};
    auto v = eval(*from, ctx);
    if (!v) return std::move(v).take_error();
    Array items = v->is_array() ? v->as_array() : Array{*v};
    for (auto& item : items) {
      Value doc;
      if (item.is_record()) {
        auto rec = fetch(s, item.as_record());
        if (!rec) return std::move(rec).take_error();
        if (rec->is_none()) continue;
        doc = std::move(*rec);
      } else if (item.is_object()) {
        doc = std::move(item);
      } else {
        continue;
      }
      auto more = keep(std::move(doc));
      if (!more) return std::move(more).take_error();
      if (!*more) break;
    }
  }
  return rows;
}

base::Result<std::vector<Row>> grouped(Session& s, const SelectStmt& q, std::vector<Value> rows) {
  std::vector<Row> out;
  if (q.group_all) {
    if (rows.empty()) return out;  // no rows, no group
    auto p = project(s, q, nullptr, &rows);
    if (!p) return std::move(p).take_error();
    out.push_back({std::move(*p), rows.front()});
    return out;
  }
  auto less = [](const Array& a, const Array& b) { return compare(Value(a), Value(b)) < 0; };
  std::map<Array, std::vector<Value>, decltype(less)> groups(less);
  for (auto& row : rows) {
    Array key;
    for (size_t i = 0; i < q.group_by.size(); ++i) {
      EvalCtx ctx{s, &row, nullptr};
      auto k = eval(group_expr(q, i), ctx);
      if (!k) return std::move(k).take_error();
      key.push_back(std::move(*k));
    }
    groups[std::move(key)].push_back(std::move(row));
  }
  for (auto& [key, members] : groups) {
    auto p = project(s, q, nullptr, &members);
    if (!p) return std::move(p).take_error();
    out.push_back({std::move(*p), members.front()});
  }
  return out;
}

base::Result<void> order_rows(Session& s, const SelectStmt& q, std::vector<Row>& rows) {
  if (q.order.empty()) return base::Ok();
  // Keys are taken from the output row (aliases), else from the source record.
  std::vector<std::pair<Array, size_t>> keyed;
  for (size_t i = 0; i < rows.size(); ++i) {
    Array key;
    for (const auto& k : q.order) {
      Value v;
      if (!k.path.empty()) v = get_path(rows[i].out, k.path);
      if (v.is_none()) {
        EvalCtx ctx{s, &rows[i].src, nullptr};
        auto e = eval(*k.expr, ctx);
        if (!e) return std::move(e).take_error();
        v = std::move(*e);
      }
      key.push_back(std::move(v));
    }
    keyed.emplace_back(std::move(key), i);
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
    for (size_t k = 0; k < q.order.size(); ++k) {
      auto c = compare(a.first[k], b.first[k]);
      if (c != 0) return q.order[k].desc ? c > 0 : c < 0;
    }
    return false;
  });
  std::vector<Row> sorted;
  sorted.reserve(rows.size());
  for (auto& [key, i] : keyed) sorted.push_back(std::move(rows[i]));
  rows = std::move(sorted);
  return base::Ok();
}

// Replaces the record ids at `path` (or in the array there) with their records.
base::Result<void> fetch_path(Session& s, Value& row, const std::vector<std::string>& path, size_t i = 0) {
  if (i == path.size()) {
    if (row.is_record()) {
      auto rec = fetch(s, row.as_record());
      if (!rec) return std::move(rec).take_error();
      if (!rec->is_none()) row = std::move(*rec);
    } else if (row.is_array()) {
      for (auto& e : row.as_array()) VUMO_TRY(fetch_path(s, e, path, i));
    }
    return base::Ok();
  }
  if (row.is_array()) {
    for (auto& e : row.as_array()) VUMO_TRY(fetch_path(s, e, path, i));
    return base::Ok();
  }
  if (!row.is_object()) return base::Ok();
  auto it = row.as_object().find(path[i]);
  if (it == row.as_object().end()) return base::Ok();
  return fetch_path(s, it->second, path, i + 1);
}

}  // namespace

void set_path(Object& o, const std::vector<std::string>& path, Value v, size_t i) {
  if (i + 1 == path.size()) {
    if (v.is_none())
      o.erase(path[i]);
    else
      o[path[i]] = std::move(v);
    return;
  }
  if (v.is_none()) {
    // Removing a value never creates the objects on its path.
    auto it = o.find(path[i]);
    if (it != o.end() && it->second.is_object()) set_path(it->second.as_object(), path, std::move(v), i + 1);
    return;
  }
  Value& child = o[path[i]];
  if (!child.is_object()) child = Value(Object{});
  set_path(child.as_object(), path, std::move(v), i + 1);
}

base::Result<Value> run_select(Session& s, const SelectStmt& q, const Value* parent) {
  auto limit = count_clause(s, q.limit, "LIMIT");
  if (!limit) return std::move(limit).take_error();
  auto start = count_clause(s, q.start, "START");
  if (!start) return std::move(start).take_error();
  const bool grouping = q.group_all || !q.group_by.empty();
  size_t stop_after = SIZE_MAX;
  if (*limit && !grouping && q.order.empty()) stop_after = start->value_or(0) + **limit;
  if (q.only) stop_after = std::min<size_t>(stop_after, 1);

  auto rows = source_rows(s, q, parent, stop_after);
  if (!rows) return std::move(rows).take_error();
  std::vector<Row> out;
  if (grouping) {
    auto g = grouped(s, q, std::move(*rows));
    if (!g) return std::move(g).take_error();
    out = std::move(*g);
  } else {
    // SELECT * of records in the order found hands each record on as it is.
    const bool whole = !q.value_mode && q.fields.size() == 1 && q.fields[0].all && q.order.empty();
    out.reserve(rows->size());
    for (auto& src : *rows) {
      if (whole && src.is_object()) {
        out.push_back({std::move(src), Value()});
        continue;
      }
      auto p = project(s, q, &src, nullptr);
      if (!p) return std::move(p).take_error();
      out.push_back({std::move(*p), std::move(src)});
    }
  }
  VUMO_TRY(order_rows(s, q, out));
  Array result;
  const size_t first = std::min(start->value_or(0), out.size());
  const size_t last = *limit ? std::min(out.size(), first + **limit) : out.size();
  for (size_t i = first; i < last; ++i) {
    for (const auto& path : q.fetch) VUMO_TRY(fetch_path(s, out[i].out, path));
    result.push_back(std::move(out[i].out));
  }
  if (q.only) return result.empty() ? Value() : std::move(result.front());
  return Value(std::move(result));
}

base::Result<void> for_each_target(Session& s, const Expr& target, const Expr* where, bool for_write,
                                   const std::function<base::Result<bool>(const RecordId&, Value)>& fn) {
  std::vector<std::pair<RecordId, Value>> found;
  if (target.kind == Expr::Kind::kTable) {
    VUMO_TRY(s.check_table_allowed(target.name));
    auto t = s.table(target.name);
    if (!t) return std::move(t).take_error();
    if (!*t) return base::Ok();  // nothing to change in a table that does not exist
    if ((*t)->is_view() && for_write) return base::Err("Unable to write to the view table '{}'", target.name);
    VUMO_TRY(scan_candidates(s, **t, where, [&](Value doc) -> base::Result<bool> {
      auto m = matches(s, where, doc);
      if (!m) return std::move(m).take_error();
      if (*m && doc.get("id").is_record()) found.emplace_back(doc.get("id").as_record(), std::move(doc));
      return true;
    }));
  } else {
    EvalCtx ctx{s, nullptr, nullptr};
    auto v = eval(target, ctx);
    if (!v) return std::move(v).take_error();
    // A single target is by far the most common: it is not copied into a list.
    const std::span<const Value> items =
        v->is_array() ? std::span<const Value>(v->as_array()) : std::span<const Value>(&*v, 1);
    for (const auto& item : items) {
      if (!item.is_record()) return base::Err("Can not execute the statement using the value {}", display(item));
      VUMO_TRY(s.check_table_allowed(item.as_record().table));
      auto t = s.table(item.as_record().table);
      if (!t) return std::move(t).take_error();
      if (!*t) continue;
      auto rec = get_record(s, item.as_record(), for_write);
      if (!rec) return std::move(rec).take_error();
      if (!*rec) continue;
      auto m = matches(s, where, **rec);
      if (!m) return std::move(m).take_error();
      if (*m) found.emplace_back(item.as_record(), std::move(**rec));
    }
  }
  for (auto& [id, doc] : found) {
    auto more = fn(id, std::move(doc));
    if (!more) return std::move(more).take_error();
    if (!*more) break;
  }
  return base::Ok();
}

}  // namespace vumo::db
