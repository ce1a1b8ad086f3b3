#pragma once
// Query text -> statements. The whole text is parsed before anything runs, so
// a text with a syntax error changes nothing.

#include <string_view>
#include <vector>

#include "ast.hpp"
#include "lexer.hpp"
#include "vumo/base/result.hpp"

namespace vumo::db {

base::Result<std::vector<Statement>> parse(std::string_view text);

// Parser state shared by the statement and expression halves (parser.cpp and
// parser_expr.cpp).
class Parser {
 public:
  Parser(std::string_view text, std::vector<Token> tokens) : text_(text), toks_(std::move(tokens)) {}

  base::Result<std::vector<Statement>> statements();

  // Expressions (parser_expr.cpp).
  base::Result<ExprPtr> expr();
  base::Result<ExprPtr> target();  // a statement target: table name, record id, (expr), $param
  base::Result<std::vector<Part>> idiom_parts();

 protected:
  const Token& peek(size_t ahead = 0) const {
    const size_t i = pos_ + ahead;
    return i < toks_.size() ? toks_[i] : toks_.back();
  }
  const Token& take() { return toks_[pos_ < toks_.size() - 1 ? pos_++ : pos_]; }
  bool is_kw(std::string_view kw, size_t ahead = 0) const;
  bool is_sym(std::string_view s, size_t ahead = 0) const;
  bool eat_kw(std::string_view kw);
  bool eat_sym(std::string_view s);
  base::Result<void> expect_kw(std::string_view kw);
  base::Result<void> expect_sym(std::string_view s);
  base::Result<std::string> ident(std::string_view what);
  base::Result<std::vector<std::string>> dotted(std::string_view what);  // a.b.c
  base::Error fail(std::string_view what) const;

  // Every level of nesting costs stack here and again when the expression is
  // evaluated, printed or freed, so a text may nest only this deep. Brackets,
  // parentheses, sub-queries, prefix operators and type parameters each add
  // a level, and so does each further operator of a chain such as a + b + c
  // (its tree deepens by one per operator) and each step of a path such as
  // a.b[0] (a result written at a path nests one object per segment). No
  // hand-written query comes near.
  static constexpr int kMaxDepth = 128;
  class Nesting {
   public:
    explicit Nesting(Parser& p, int levels = 1) : p_(p), levels_(levels) { p_.depth_ += levels_; }
    ~Nesting() { p_.depth_ -= levels_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    // One more level held until this guard ends.
    void deeper() {
      ++levels_;
      ++p_.depth_;
    }
    bool too_deep() const { return p_.depth_ > kMaxDepth; }

   private:
    Parser& p_;
    int levels_;
  };
  base::Error too_deep() const;

  base::Result<Statement> statement();
  base::Result<Statement> define();
  base::Result<Statement> remove();
  base::Result<SelectStmt> select();
  base::Result<Data> data();
  base::Result<ReturnMode> return_clause();
  base::Result<std::string> type_text();
  base::Result<std::string> one_type();

  base::Result<ExprPtr> binary(int level);
  base::Result<ExprPtr> unary();
  base::Result<ExprPtr> postfix(ExprPtr base);
  base::Result<ExprPtr> primary();
  base::Result<ExprPtr> call(std::string name);

  std::string_view text_;
  std::vector<Token> toks_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace vumo::db
