// Expressions: operators by precedence, idioms (field paths and graph steps),
// literals, calls, casts, sub-queries.

#include <algorithm>
#include <cctype>

#include "parser.hpp"

namespace vumo::db {
namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
  return s;
}

ExprPtr make(Expr e) { return std::make_shared<const Expr>(std::move(e)); }

ExprPtr literal(Value v) {
  Expr e;
  e.kind = Expr::Kind::kLiteral;
  e.value = std::move(v);
  return make(std::move(e));
}

ExprPtr binop(BinOp op, ExprPtr a, ExprPtr b) {
  Expr e;
  e.kind = Expr::Kind::kBinary;
  e.op = op;
  e.args = {std::move(a), std::move(b)};
  return make(std::move(e));
}

}  // namespace

bool Parser::is_kw(std::string_view kw, size_t ahead) const {
  const Token& t = peek(ahead);
  if (t.kind != Tok::kIdent || t.quoted || t.text.size() != kw.size()) return false;
  for (size_t i = 0; i < kw.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(t.text[i])) != kw[i]) return false;
  }
  return true;
}

bool Parser::is_sym(std::string_view s, size_t ahead) const {
  const Token& t = peek(ahead);
  return t.kind == Tok::kSymbol && t.text == s;
}

bool Parser::eat_kw(std::string_view kw) {
  if (!is_kw(kw)) return false;
  take();
  return true;
}

bool Parser::eat_sym(std::string_view s) {
  if (!is_sym(s)) return false;
  take();
  return true;
}

base::Result<void> Parser::expect_kw(std::string_view kw) {
  if (eat_kw(kw)) return base::Ok();
  return fail(fmt::format("expected {}", kw));
}

base::Result<void> Parser::expect_sym(std::string_view s) {
  if (eat_sym(s)) return base::Ok();
  return fail(fmt::format("expected '{}'", s));
}

base::Result<std::string> Parser::ident(std::string_view what) {
  if (peek().kind != Tok::kIdent) return fail(fmt::format("expected {}", what));
  return take().text;
}

base::Error Parser::fail(std::string_view what) const {
  const Token& t = peek();
  const std::string found =
      t.kind == Tok::kEnd ? "end of text" : fmt::format("'{}'", text_.substr(t.begin, t.end - t.begin));
  return base::Err("Parse error: {}, found {} at {}", what, found, describe_position(text_, t.begin));
}

base::Error Parser::too_deep() const {
  return fail(fmt::format("recursion limit exceeded (nested more than {} levels)", kMaxDepth));
}

base::Result<ExprPtr> Parser::expr() {
  const Nesting nest(*this);
  if (nest.too_deep()) return too_deep();
  return binary(0);
}

base::Result<ExprPtr> Parser::binary(int level) {
  if (level > 4) return unary();
  auto lhs = binary(level + 1);
  if (!lhs) return lhs;
  ExprPtr left = std::move(*lhs);
  Nesting chain(*this, 0);
  for (;;) {
    std::optional<BinOp> op;
    size_t width = 1;
    switch (level) {
      case 0:
        if (is_kw("OR") || is_sym("||"))
          op = BinOp::kOr;
        else if (is_sym("??") || is_sym("?:"))
          op = BinOp::kNullCoalesce;
        break;
      case 1:
        if (is_kw("AND") || is_sym("&&")) op = BinOp::kAnd;
        break;
      case 2:
        if (is_sym("=") || is_sym("=="))
          op = BinOp::kEq;
        else if (is_sym("!="))
          op = BinOp::kNe;
        else if (is_sym("<"))
          op = BinOp::kLt;
        else if (is_sym("<="))
          op = BinOp::kLe;
        else if (is_sym(">"))
          op = BinOp::kGt;
        else if (is_sym(">="))
          op = BinOp::kGe;
        else if (is_kw("IS") && is_kw("NOT", 1))
          op = BinOp::kNe, width = 2;
        else if (is_kw("IS"))
          op = BinOp::kEq;
        else if (is_kw("CONTAINS"))
          op = BinOp::kContains;
        else if (is_kw("CONTAINSNOT"))
          op = BinOp::kContainsNot;
        else if (is_kw("INSIDE") || is_kw("IN"))
          op = BinOp::kInside;
        else if (is_kw("NOT") && is_kw("IN", 1))
          op = BinOp::kNotInside, width = 2;
        else if (is_kw("NOTINSIDE"))
          op = BinOp::kNotInside;
        break;
      case 3:
        if (is_sym("+"))
          op = BinOp::kAdd;
        else if (is_sym("-"))
          op = BinOp::kSub;
        break;
      case 4:
        if (is_sym("*"))
          op = BinOp::kMul;
        else if (is_sym("/"))
          op = BinOp::kDiv;
        break;
    }
    if (!op) return left;
    chain.deeper();
    if (chain.too_deep()) return too_deep();
    for (size_t i = 0; i < width; ++i) take();
    auto rhs = binary(level + 1);
    if (!rhs) return rhs;
    left = binop(*op, std::move(left), std::move(*rhs));
  }
}

base::Result<ExprPtr> Parser::unary() {
  Expr::Kind kind;
  std::string cast_type;
  if (eat_kw("NOT") || eat_sym("!")) {
    kind = Expr::Kind::kNot;
  } else if (eat_sym("-")) {
    kind = Expr::Kind::kNeg;
  } else if (eat_sym("<")) {
    auto type = type_text();
    if (!type) return std::move(type).take_error();
    VUMO_TRY(expect_sym(">"));
    kind = Expr::Kind::kCast;
    cast_type = lower(*type);
  } else {
    auto p = primary();
    if (!p) return p;
    return postfix(std::move(*p));
  }
  // A prefix operator applies to the unary expression after it.
  const Nesting nest(*this);
  if (nest.too_deep()) return too_deep();
  auto inner = unary();
  if (!inner) return inner;
  Expr e;
  e.kind = kind;
  e.name = std::move(cast_type);
  e.args = {std::move(*inner)};
  return make(std::move(e));
}

base::Result<std::vector<Part>> Parser::idiom_parts() {
  std::vector<Part> parts;
  // Every pass that does not return adds a step.
  Nesting steps(*this, 0);
  for (;; steps.deeper()) {
    if (steps.too_deep()) return too_deep();
    if (is_sym(".") && (peek(1).kind == Tok::kIdent || is_sym("*", 1))) {
      take();
      Part p;
      if (eat_sym("*")) {
        p.kind = Part::Kind::kAll;
      } else {
        p.kind = Part::Kind::kField;
        p.name = take().text;
      }
      parts.push_back(std::move(p));
    } else if (is_sym("[")) {
      take();
      Part p;
      if (is_sym("*") && is_sym("]", 1)) {
        take();
        p.kind = Part::Kind::kAll;
      } else {
        auto index = expr();
        if (!index) return std::move(index).take_error();
        p.kind = Part::Kind::kIndex;
        p.index = std::move(*index);
      }
      VUMO_TRY(expect_sym("]"));
      parts.push_back(std::move(p));
    } else if (is_sym("->") || is_sym("<-")) {
      Part p;
      p.kind = Part::Kind::kGraph;
      p.out = take().text == "->";
      if (eat_sym("?")) {
      } else if (eat_sym("(")) {
        do {
          if (eat_sym("?")) continue;
          auto t = ident("a table name");
          if (!t) return std::move(t).take_error();
          p.tables.push_back(std::move(*t));
        } while (eat_sym(","));
        VUMO_TRY(expect_sym(")"));
      } else {
        auto t = ident("a table name");
        if (!t) return std::move(t).take_error();
        p.tables.push_back(std::move(*t));
      }
      parts.push_back(std::move(p));
    } else {
      return parts;
    }
  }
}

base::Result<ExprPtr> Parser::postfix(ExprPtr base) {
  auto parts = idiom_parts();
  if (!parts) return std::move(parts).take_error();
  if (parts->empty()) return base;
  // A field path continues the idiom it extends instead of nesting it.
  if (base->kind == Expr::Kind::kIdiom) {
    Expr e = *base;
    for (auto& p : *parts) e.parts.push_back(std::move(p));
    return make(std::move(e));
  }
  Expr e;
  e.kind = Expr::Kind::kIdiom;
  e.base = std::move(base);
  e.parts = std::move(*parts);
  return make(std::move(e));
}

base::Result<ExprPtr> Parser::call(std::string name) {
  VUMO_TRY(expect_sym("("));
  Expr e;
  e.kind = Expr::Kind::kCall;
  e.name = lower(std::move(name));
  if (!eat_sym(")")) {
    do {
      auto a = expr();
      if (!a) return a;
      e.args.push_back(std::move(*a));
    } while (eat_sym(","));
    VUMO_TRY(expect_sym(")"));
  }
  return make(std::move(e));
}

base::Result<ExprPtr> Parser::primary() {
  const Token& t = peek();
  switch (t.kind) {
    case Tok::kInt:
      return literal(Value(take().int_value));
    case Tok::kFloat:
      return literal(Value(take().float_value));
    case Tok::kString:
      return literal(Value(take().text));
    case Tok::kDuration:
      return literal(Value(take().text));
    case Tok::kRecord: {
      const Token& r = take();
      return literal(Value(RecordId{r.text, r.record_key}));
    }
    case Tok::kParam: {
      Expr e;
      e.kind = Expr::Kind::kParam;
      e.name = take().text;
      return make(std::move(e));
    }
    case Tok::kEnd:
      return fail("expected an expression");
    default:
      break;
  }
  if (t.kind == Tok::kIdent) {
    if (!t.quoted) {
      if (is_kw("NONE")) return take(), literal(Value());
      if (is_kw("NULL")) return take(), literal(Value(NullValue{}));
      if (is_kw("TRUE")) return take(), literal(Value(true));
      if (is_kw("FALSE")) return take(), literal(Value(false));
    }
    if (is_sym("::", 1) || is_sym("(", 1)) {
      std::string name = take().text;
      while (eat_sym("::")) {
        auto more = ident("a function name");
        if (!more) return std::move(more).take_error();
        name += "::" + *more;
      }
      return call(std::move(name));
    }
    Expr e;
    e.kind = Expr::Kind::kIdiom;
    Part p;
    p.name = take().text;
    e.parts.push_back(std::move(p));
    return make(std::move(e));
  }
  if (is_sym("->") || is_sym("<-")) {
    Expr e;
    e.kind = Expr::Kind::kIdiom;
    return make(std::move(e));  // postfix() adds the graph steps
  }
  if (eat_sym("(")) {
    if (is_kw("SELECT")) {
      auto s = select();
      if (!s) return std::move(s).take_error();
      VUMO_TRY(expect_sym(")"));
      Expr e;
      e.kind = Expr::Kind::kSubquery;
      e.select = std::make_shared<const SelectStmt>(std::move(*s));
      return make(std::move(e));
    }
    auto inner = expr();
    if (!inner) return inner;
    VUMO_TRY(expect_sym(")"));
    return inner;
  }
  if (eat_sym("[")) {
    Expr e;
    e.kind = Expr::Kind::kArray;
    if (!eat_sym("]")) {
      do {
        if (is_sym("]")) break;
        auto a = expr();
        if (!a) return a;
        e.args.push_back(std::move(*a));
      } while (eat_sym(","));
      VUMO_TRY(expect_sym("]"));
    }
    return make(std::move(e));
  }
  if (eat_sym("{")) {
    Expr e;
    e.kind = Expr::Kind::kObject;
    while (!eat_sym("}")) {
      const Token& k = peek();
      if (k.kind == Tok::kRecord) {
        // `{a:1}` lexes as a record id; it is a member with its value.
        const Token& r = take();
        e.keys.push_back(r.text);
        e.args.push_back(std::holds_alternative<int64_t>(r.record_key)
                             ? literal(Value(std::get<int64_t>(r.record_key)))
                             : literal(Value(std::get<std::string>(r.record_key))));
      } else {
        if (k.kind != Tok::kIdent && k.kind != Tok::kString) return fail("expected an object key");
        e.keys.push_back(take().text);
        VUMO_TRY(expect_sym(":"));
        auto v = expr();
        if (!v) return v;
        e.args.push_back(std::move(*v));
      }
      if (!eat_sym(",")) {
        VUMO_TRY(expect_sym("}"));
        break;
      }
    }
    return make(std::move(e));
  }
  return fail("expected an expression");
}

base::Result<ExprPtr> Parser::target() {
  const Token& t = peek();
  if (t.kind == Tok::kIdent && !is_sym("::", 1) && !is_sym("(", 1)) {
    Expr e;
    e.kind = Expr::Kind::kTable;
    e.name = take().text;
    return make(std::move(e));
  }
  return unary();
}

// Alternatives ("int|string") are read in a loop, so only type parameters
// (array<array<int>>) nest.
base::Result<std::string> Parser::type_text() {
  auto out = one_type();
  if (!out) return out;
  while (eat_sym("|")) {
    auto alt = one_type();
    if (!alt) return alt;
    *out += "|" + *alt;
  }
  return out;
}

base::Result<std::string> Parser::one_type() {
  auto name = ident("a type");
  if (!name) return name;
  std::string out = lower(*name);
  if (eat_sym("<")) {
    const Nesting nest(*this);
    if (nest.too_deep()) return too_deep();
    out += "<";
    do {
      auto inner = type_text();
      if (!inner) return inner;
      out += *inner;
      if (is_sym(",")) out += ",";
    } while (eat_sym(","));
    VUMO_TRY(expect_sym(">"));
    out += ">";
  }
  return out;
}

}  // namespace vumo::db
