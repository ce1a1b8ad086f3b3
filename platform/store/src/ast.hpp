#pragma once
// The parsed form of query texts: expressions and statements.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "vumo/db/value.hpp"

namespace vumo::db {

struct Expr;
using ExprPtr = std::shared_ptr<const Expr>;
struct SelectStmt;

enum class BinOp {
  kOr,
  kAnd,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kAdd,
  kSub,
  kMul,
  kDiv,
  kContains,
  kContainsNot,
  kInside,
  kNotInside,
  kNullCoalesce,
};

// One step of an idiom (a path such as a.b[0]->knows->person.*).
struct Part {
  enum class Kind { kField, kIndex, kAll, kGraph };
  Kind kind = Kind::kField;
  std::string name;                 // kField
  ExprPtr index;                    // kIndex
  bool out = true;                  // kGraph: "->" (true) or "<-" (false)
  std::vector<std::string> tables;  // kGraph: the table(s); empty for "?"
};

struct Expr {
  enum class Kind {
    kLiteral,   // value
    kParam,     // name
    kIdiom,     // base (optional) then parts; no base = the current document
    kTable,     // name: a bare table name where a statement expects a target
    kBinary,    // op, args[0], args[1]
    kNot,       // args[0]
    kNeg,       // args[0]
    kCall,      // name ("math::sum"), args
    kCast,      // name (the type), args[0]
    kArray,     // args
    kObject,    // keys, args
    kSubquery,  // select
  };
  Kind kind = Kind::kLiteral;
  Value value;
  std::string name;
  BinOp op = BinOp::kEq;
  std::vector<ExprPtr> args;
  std::vector<std::string> keys;
  ExprPtr base;
  std::vector<Part> parts;
  std::shared_ptr<const SelectStmt> select;
};

struct Projection {
  bool all = false;  // "*"
  ExprPtr expr;
  std::string alias;              // output name; for plain field paths, the path itself
  std::vector<std::string> path;  // output path (alias split at ".", or the idiom's fields)
};

struct OrderKey {
  ExprPtr expr;
  std::vector<std::string> path;  // when the key is a plain field path
  bool desc = false;
};

struct SelectStmt {
  std::vector<Projection> fields;
  bool value_mode = false;  // SELECT VALUE expr
  std::vector<ExprPtr> from;
  bool only = false;
  ExprPtr where;
  bool group_all = false;
  std::vector<ExprPtr> group_by;
  std::vector<std::vector<std::string>> group_paths;
  std::vector<OrderKey> order;
  ExprPtr limit;
  ExprPtr start;
  std::vector<std::vector<std::string>> fetch;  // FETCH paths: record ids there become records
  std::string text;                             // the statement's own source text (kept by views)
};

struct Assignment {
  std::vector<std::string> path;
  char op = '=';  // '=', '+', '-'
  ExprPtr value;
};

struct Data {
  enum class Kind { kNone, kContent, kSet, kMerge };
  Kind kind = Kind::kNone;
  ExprPtr content;
  std::vector<Assignment> sets;
};

struct UseStmt {
  std::optional<std::string> ns, db;
};
struct DefineTableStmt {
  std::string name;
  bool if_not_exists = false;
  bool overwrite = false;
  bool relation = false;
  std::vector<std::string> from, to;
  bool schemafull = false;
  std::string changefeed;  // "" when none
  std::shared_ptr<const SelectStmt> view;
};
struct DefineFieldStmt {
  std::string name, table, type;
  bool if_not_exists = false;
  bool overwrite = false;
  ExprPtr default_value;
};
struct DefineIndexStmt {
  std::string name, table;
  std::vector<std::string> fields;
  bool unique = false;
  bool if_not_exists = false;
  bool overwrite = false;
};
struct RemoveStmt {
  enum class What { kTable, kField, kIndex };
  What what = What::kTable;
  std::string name, table;
  bool if_exists = false;
};
struct InfoStmt {
  std::string table;  // empty: INFO FOR DB
};
enum class ReturnMode { kAfter, kNone, kBefore };
struct CreateStmt {
  ExprPtr target;
  Data data;
  ReturnMode ret = ReturnMode::kAfter;
};
struct UpsertStmt {
  ExprPtr target;
  Data data;
  ExprPtr where;
  ReturnMode ret = ReturnMode::kAfter;
};
struct UpdateStmt {
  ExprPtr target;
  Data data;
  ExprPtr where;
  ReturnMode ret = ReturnMode::kAfter;
};
struct DeleteStmt {
  ExprPtr target;
  ExprPtr where;
};
struct RelateStmt {
  ExprPtr from;
  std::string edge;
  ExprPtr to;
  Data data;
  ReturnMode ret = ReturnMode::kAfter;
};
struct LetStmt {
  std::string name;
  ExprPtr value;
};
struct ReturnStmt {
  ExprPtr value;
};
struct BeginStmt {};
struct CommitStmt {};
struct CancelStmt {};
struct ExprStmt {
  ExprPtr value;
};

using Statement = std::variant<UseStmt, DefineTableStmt, DefineFieldStmt, DefineIndexStmt, RemoveStmt, InfoStmt,
                               SelectStmt, CreateStmt, UpsertStmt, UpdateStmt, DeleteStmt, RelateStmt, LetStmt,
                               ReturnStmt, BeginStmt, CommitStmt, CancelStmt, ExprStmt>;

}  // namespace vumo::db
