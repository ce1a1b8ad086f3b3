// Statements: USE, DEFINE, REMOVE, INFO, SELECT, CREATE, UPSERT, UPDATE,
// DELETE, RELATE, LET, RETURN and transaction control.

#include "parser.hpp"

namespace vumo::db {
namespace {

// The output path of a projected expression that is a plain field path.
std::vector<std::string> field_path(const ExprPtr& e) {
  std::vector<std::string> path;
  if (!e || e->kind != Expr::Kind::kIdiom || e->base || e->parts.empty()) return {};
  for (const auto& p : e->parts) {
    if (p.kind != Part::Kind::kField) return {};
    path.push_back(p.name);
  }
  return path;
}

// "3d", "1h30m": one or more numbers, each with a unit.
bool is_duration(std::string_view s) {
  static constexpr std::string_view kUnits[] = {"ns", "us", "ms", "s", "m", "h", "d", "w", "y"};
  if (s.empty()) return false;
  while (!s.empty()) {
    size_t digits = 0;
    while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
    if (digits == 0) return false;
    s.remove_prefix(digits);
    size_t letters = 0;
    while (letters < s.size() && !(s[letters] >= '0' && s[letters] <= '9')) ++letters;
    bool known = false;
    for (auto u : kUnits) known = known || s.substr(0, letters) == u;
    if (!known) return false;
    s.remove_prefix(letters);
  }
  return true;
}

std::string join_dots(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += out.empty() ? p : "." + p;
  return out;
}

std::vector<std::string> split_dots(const std::string& s) {
  std::vector<std::string> out;
  size_t b = 0;
  for (;;) {
    const auto d = s.find('.', b);
    out.push_back(s.substr(b, d == std::string::npos ? std::string::npos : d - b));
    if (d == std::string::npos) return out;
    b = d + 1;
  }
}

}  // namespace

base::Result<std::vector<Statement>> parse(std::string_view text) {
  auto toks = tokenize(text);
  if (!toks) return std::move(toks).take_error();
  return Parser(text, std::move(*toks)).statements();
}

base::Result<std::vector<Statement>> Parser::statements() {
  std::vector<Statement> out;
  for (;;) {
    while (eat_sym(";")) {
    }
    if (peek().kind == Tok::kEnd) return out;
    auto s = statement();
    if (!s) return std::move(s).take_error();
    out.push_back(std::move(*s));
    if (peek().kind == Tok::kEnd) return out;
    if (!is_sym(";")) return fail("expected ';' after the statement");
  }
}

base::Result<Statement> Parser::statement() {
  if (eat_kw("USE")) {
    UseStmt u;
    for (;;) {
      if (eat_kw("NS") || eat_kw("NAMESPACE")) {
        auto n = ident("a namespace name");
        if (!n) return std::move(n).take_error();
        u.ns = *n;
      } else if (eat_kw("DB") || eat_kw("DATABASE")) {
        auto n = ident("a database name");
        if (!n) return std::move(n).take_error();
        u.db = *n;
      } else {
        break;
      }
    }
    if (!u.ns && !u.db) return fail("expected NS or DB");
    return Statement(std::move(u));
  }
  if (eat_kw("DEFINE")) return define();
  if (eat_kw("REMOVE")) return remove();
  if (eat_kw("INFO")) {
    VUMO_TRY(expect_kw("FOR"));
    InfoStmt i;
    if (eat_kw("TABLE") || eat_kw("TB")) {
      auto n = ident("a table name");
      if (!n) return std::move(n).take_error();
      i.table = *n;
    } else if (!(eat_kw("DB") || eat_kw("DATABASE") || eat_kw("NS") || eat_kw("NAMESPACE"))) {
      return fail("expected DB or TABLE");
    }
    return Statement(std::move(i));
  }
  if (is_kw("SELECT")) {
    auto s = select();
    if (!s) return std::move(s).take_error();
    return Statement(std::move(*s));
  }
  if (eat_kw("CREATE")) {
    eat_kw("ONLY");
    CreateStmt c;
    auto t = target();
    if (!t) return std::move(t).take_error();
    c.target = std::move(*t);
    auto d = data();
    if (!d) return std::move(d).take_error();
    c.data = std::move(*d);
    auto r = return_clause();
    if (!r) return std::move(r).take_error();
    c.ret = *r;
    return Statement(std::move(c));
  }
  if (is_kw("UPSERT") || is_kw("UPDATE")) {
    const bool upsert = is_kw("UPSERT");
    take();
    eat_kw("ONLY");
    auto t = target();
    if (!t) return std::move(t).take_error();
    auto d = data();
    if (!d) return std::move(d).take_error();
    ExprPtr where;
    if (eat_kw("WHERE")) {
      auto w = expr();
      if (!w) return std::move(w).take_error();
      where = std::move(*w);
    }
    auto r = return_clause();
    if (!r) return std::move(r).take_error();
    if (upsert) return Statement(UpsertStmt{std::move(*t), std::move(*d), std::move(where), *r});
    return Statement(UpdateStmt{std::move(*t), std::move(*d), std::move(where), *r});
  }
  if (eat_kw("DELETE")) {
    eat_kw("FROM");
    eat_kw("ONLY");
    auto t = target();
    if (!t) return std::move(t).take_error();
    DeleteStmt d{std::move(*t), nullptr};
    if (eat_kw("WHERE")) {
      auto w = expr();
      if (!w) return std::move(w).take_error();
      d.where = std::move(*w);
    }
    auto r = return_clause();
    if (!r) return std::move(r).take_error();
    return Statement(std::move(d));
  }
  if (eat_kw("RELATE")) {
    eat_kw("ONLY");
    RelateStmt r;
    auto from = primary();
    if (!from) return std::move(from).take_error();
    r.from = std::move(*from);
    VUMO_TRY(expect_sym("->"));
    auto edge = ident("an edge table name");
    if (!edge) return std::move(edge).take_error();
    r.edge = *edge;
    VUMO_TRY(expect_sym("->"));
    auto to = primary();
    if (!to) return std::move(to).take_error();
    r.to = std::move(*to);
    auto d = data();
    if (!d) return std::move(d).take_error();
    r.data = std::move(*d);
    auto ret = return_clause();
    if (!ret) return std::move(ret).take_error();
    r.ret = *ret;
    return Statement(std::move(r));
  }
  if (eat_kw("LET")) {
    if (peek().kind != Tok::kParam) return fail("expected a $parameter");
    LetStmt l;
    l.name = take().text;
    VUMO_TRY(expect_sym("="));
    auto v = expr();
    if (!v) return std::move(v).take_error();
    l.value = std::move(*v);
    return Statement(std::move(l));
  }
  if (eat_kw("RETURN")) {
    auto v = expr();
    if (!v) return std::move(v).take_error();
    return Statement(ReturnStmt{std::move(*v)});
  }
  if (eat_kw("BEGIN")) {
    eat_kw("TRANSACTION");
    return Statement(BeginStmt{});
  }
  if (eat_kw("COMMIT")) {
    eat_kw("TRANSACTION");
    return Statement(CommitStmt{});
  }
  if (eat_kw("CANCEL")) {
    eat_kw("TRANSACTION");
    return Statement(CancelStmt{});
  }
  auto v = expr();
  if (!v) return std::move(v).take_error();
  return Statement(ExprStmt{std::move(*v)});
}

base::Result<SelectStmt> Parser::select() {
  const size_t begin = peek().begin;
  // A sub-query in a FROM clause nests without passing through expr().
  const Nesting nest(*this);
  if (nest.too_deep()) return too_deep();
  VUMO_TRY(expect_kw("SELECT"));
  SelectStmt s;
  if (is_kw("VALUE") && !is_kw("FROM", 1) && !is_sym(",", 1) && !is_kw("AS", 1)) {
    take();
    s.value_mode = true;
  }
  do {
    Projection p;
    if (eat_sym("*")) {
      p.all = true;
    } else {
      const size_t fb = peek().begin;
      auto e = expr();
      if (!e) return std::move(e).take_error();
      p.expr = std::move(*e);
      const size_t fe = toks_[pos_ - 1].end;
      if (eat_kw("AS")) {
        auto alias = dotted("an alias");
        if (!alias) return std::move(alias).take_error();
        p.alias = join_dots(*alias);
        p.path = split_dots(p.alias);
      } else {
        p.path = field_path(p.expr);
        p.alias = p.path.empty() ? std::string(text_.substr(fb, fe - fb)) : "";
        if (p.path.empty()) p.path = {p.alias};
      }
    }
    s.fields.push_back(std::move(p));
  } while (eat_sym(","));
  VUMO_TRY(expect_kw("FROM"));
  s.only = eat_kw("ONLY");
  do {
    auto t = target();
    if (!t) return std::move(t).take_error();
    s.from.push_back(std::move(*t));
  } while (eat_sym(","));
  for (;;) {
    if (eat_kw("WHERE")) {
      auto w = expr();
      if (!w) return std::move(w).take_error();
      s.where = std::move(*w);
    } else if (eat_kw("GROUP")) {
      eat_kw("BY");
      if (eat_kw("ALL")) {
        s.group_all = true;
        continue;
      }
      do {
        auto g = expr();
        if (!g) return std::move(g).take_error();
        s.group_paths.push_back(field_path(*g));
        s.group_by.push_back(std::move(*g));
      } while (eat_sym(","));
    } else if (eat_kw("ORDER")) {
      eat_kw("BY");
      do {
        OrderKey k;
        auto e = expr();
        if (!e) return std::move(e).take_error();
        k.path = field_path(*e);
        k.expr = std::move(*e);
        if (eat_kw("DESC"))
          k.desc = true;
        else
          eat_kw("ASC");
        s.order.push_back(std::move(k));
      } while (eat_sym(","));
    } else if (eat_kw("LIMIT")) {
      eat_kw("BY");
      auto e = expr();
      if (!e) return std::move(e).take_error();
      s.limit = std::move(*e);
    } else if (eat_kw("FETCH")) {
      do {
        auto path = dotted("a field name");
        if (!path) return std::move(path).take_error();
        s.fetch.push_back(std::move(*path));
      } while (eat_sym(","));
    } else if (eat_kw("START")) {
      eat_kw("AT");
      auto e = expr();
      if (!e) return std::move(e).take_error();
      s.start = std::move(*e);
    } else {
      break;
    }
  }
  s.text = std::string(text_.substr(begin, toks_[pos_ - 1].end - begin));
  return s;
}

// A written path builds one object per segment, so segments count as nesting.
base::Result<std::vector<std::string>> Parser::dotted(std::string_view what) {
  Nesting nest(*this, 0);
  std::vector<std::string> out;
  do {
    nest.deeper();
    if (nest.too_deep()) return too_deep();
    auto n = ident(what);
    if (!n) return std::move(n).take_error();
    out.push_back(std::move(*n));
  } while (eat_sym("."));
  return out;
}

base::Result<Data> Parser::data() {
  Data d;
  if (eat_kw("CONTENT") || eat_kw("REPLACE")) {
    d.kind = Data::Kind::kContent;
  } else if (eat_kw("MERGE")) {
    d.kind = Data::Kind::kMerge;
  } else if (eat_kw("SET")) {
    d.kind = Data::Kind::kSet;
    do {
      Assignment a;
      auto path = dotted("a field name");
      if (!path) return std::move(path).take_error();
      a.path = std::move(*path);
      if (eat_sym("+="))
        a.op = '+';
      else if (eat_sym("-="))
        a.op = '-';
      else
        VUMO_TRY(expect_sym("="));
      auto v = expr();
      if (!v) return std::move(v).take_error();
      a.value = std::move(*v);
      d.sets.push_back(std::move(a));
    } while (eat_sym(","));
    return d;
  } else {
    return d;
  }
  auto v = expr();
  if (!v) return std::move(v).take_error();
  d.content = std::move(*v);
  return d;
}

base::Result<ReturnMode> Parser::return_clause() {
  if (!eat_kw("RETURN")) return ReturnMode::kAfter;
  if (eat_kw("NONE")) return ReturnMode::kNone;
  if (eat_kw("BEFORE")) return ReturnMode::kBefore;
  if (eat_kw("AFTER")) return ReturnMode::kAfter;
  return fail("expected NONE, BEFORE or AFTER");
}

base::Result<Statement> Parser::define() {
  auto guards = [&](bool& if_not_exists, bool& overwrite) -> base::Result<void> {
    if (eat_kw("OVERWRITE")) {
      overwrite = true;
    } else if (eat_kw("IF")) {
      VUMO_TRY(expect_kw("NOT"));
      VUMO_TRY(expect_kw("EXISTS"));
      if_not_exists = true;
    }
    return base::Ok();
  };
  auto on_table = [&]() -> base::Result<std::string> {
    VUMO_TRY(expect_kw("ON"));
    eat_kw("TABLE");
    return ident("a table name");
  };
  if (eat_kw("TABLE")) {
    DefineTableStmt t;
    VUMO_TRY(guards(t.if_not_exists, t.overwrite));
    auto n = ident("a table name");
    if (!n) return std::move(n).take_error();
    t.name = *n;
    for (;;) {
      if (eat_kw("SCHEMAFULL")) {
        t.schemafull = true;
      } else if (eat_kw("SCHEMALESS")) {
        t.schemafull = false;
      } else if (eat_kw("DROP")) {
      } else if (eat_kw("TYPE")) {
        if (eat_kw("RELATION")) {
          t.relation = true;
          for (int side = 0; side < 2; ++side) {
            auto& list = (is_kw("FROM") || is_kw("IN")) ? t.from : t.to;
            if (!(eat_kw("FROM") || eat_kw("IN") || eat_kw("TO") || eat_kw("OUT"))) break;
            do {
              auto e = ident("a table name");
              if (!e) return std::move(e).take_error();
              list.push_back(*e);
            } while (eat_sym("|"));
          }
          eat_kw("ENFORCED");
        } else if (!(eat_kw("NORMAL") || eat_kw("ANY"))) {
          return fail("expected NORMAL, ANY or RELATION");
        }
      } else if (eat_kw("CHANGEFEED")) {
        if (peek().kind != Tok::kDuration || !is_duration(peek().text)) return fail("expected a duration such as 3d");
        t.changefeed = take().text;
        if (eat_kw("INCLUDE")) VUMO_TRY(expect_kw("ORIGINAL"));
      } else if (eat_kw("AS")) {
        auto s = select();
        if (!s) return std::move(s).take_error();
        t.view = std::make_shared<const SelectStmt>(std::move(*s));
      } else if (eat_kw("COMMENT")) {
        if (peek().kind != Tok::kString) return fail("expected a comment text");
        take();
      } else {
        break;
      }
    }
    return Statement(std::move(t));
  }
  if (eat_kw("FIELD")) {
    DefineFieldStmt f;
    VUMO_TRY(guards(f.if_not_exists, f.overwrite));
    auto name = dotted("a field name");
    if (!name) return std::move(name).take_error();
    f.name = join_dots(*name);
    auto t = on_table();
    if (!t) return std::move(t).take_error();
    f.table = *t;
    for (;;) {
      if (eat_kw("TYPE")) {
        auto ty = type_text();
        if (!ty) return std::move(ty).take_error();
        f.type = *ty;
      } else if (eat_kw("DEFAULT")) {
        auto d = expr();
        if (!d) return std::move(d).take_error();
        f.default_value = std::move(*d);
      } else if (eat_kw("COMMENT")) {
        if (peek().kind != Tok::kString) return fail("expected a comment text");
        take();
      } else {
        break;
      }
    }
    return Statement(std::move(f));
  }
  if (eat_kw("INDEX")) {
    DefineIndexStmt i;
    VUMO_TRY(guards(i.if_not_exists, i.overwrite));
    auto n = ident("an index name");
    if (!n) return std::move(n).take_error();
    i.name = *n;
    auto t = on_table();
    if (!t) return std::move(t).take_error();
    i.table = *t;
    if (!(eat_kw("FIELDS") || eat_kw("COLUMNS"))) return fail("expected FIELDS");
    do {
      auto field = dotted("a field name");
      if (!field) return std::move(field).take_error();
      i.fields.push_back(join_dots(*field));
    } while (eat_sym(","));
    i.unique = eat_kw("UNIQUE");
    return Statement(std::move(i));
  }
  return fail("expected TABLE, FIELD or INDEX");
}

base::Result<Statement> Parser::remove() {
  RemoveStmt r;
  if (eat_kw("TABLE"))
    r.what = RemoveStmt::What::kTable;
  else if (eat_kw("FIELD"))
    r.what = RemoveStmt::What::kField;
  else if (eat_kw("INDEX"))
    r.what = RemoveStmt::What::kIndex;
  else
    return fail("expected TABLE, FIELD or INDEX");
  if (eat_kw("IF")) {
    VUMO_TRY(expect_kw("EXISTS"));
    r.if_exists = true;
  }
  auto n = ident("a name");
  if (!n) return std::move(n).take_error();
  r.name = *n;
  if (r.what != RemoveStmt::What::kTable) {
    VUMO_TRY(expect_kw("ON"));
    eat_kw("TABLE");
    auto t = ident("a table name");
    if (!t) return std::move(t).take_error();
    r.table = *t;
  }
  return Statement(std::move(r));
}

}  // namespace vumo::db
