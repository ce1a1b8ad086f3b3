#pragma once
// Table, field and index definitions, stored beside the records they govern.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ast.hpp"
#include "keys.hpp"
#include "txn.hpp"
#include "vumo/base/result.hpp"

namespace vumo::db {

struct FieldDef {
  std::string name;
  std::string type;  // "" = any
  int64_t seq = 0;   // definition order
};

struct IndexDef {
  std::string name;
  std::vector<std::string> fields;
  bool unique = false;
};

struct TableDef {
  std::string name;
  bool schemafull = false;
  bool relation = false;
  std::vector<std::string> from, to;
  std::string changefeed;
  std::string view_text;  // "" unless the table is a view
};

// A table with everything defined on it, as one immutable snapshot.
struct TableInfo {
  TableDef def;
  std::vector<FieldDef> fields;   // in definition order
  std::vector<IndexDef> indexes;  // by name
  std::shared_ptr<const SelectStmt> view;
  bool is_view() const { return view != nullptr; }
};

Value to_value(const TableDef& t);
Value to_value(const FieldDef& f);
Value to_value(const IndexDef& i);

base::Result<void> store_table(Txn& txn, const Scope& scope, const TableDef& t);
base::Result<void> store_field(Txn& txn, const Scope& scope, const std::string& table, const FieldDef& f);
base::Result<void> store_index(Txn& txn, const Scope& scope, const std::string& table, const IndexDef& i);

// The table's definitions, or nullptr when the table is not defined.
base::Result<std::shared_ptr<const TableInfo>> load_table(Txn& txn, const Scope& scope, const std::string& name);
base::Result<std::vector<std::string>> list_tables(Txn& txn, const Scope& scope);

// Checks `v` against a field type ("string", "option<int>", "int|string", ...)
// and converts where the language converts (an int into a float field, an
// integral float into an int field). nullopt when the value does not fit.
std::optional<Value> coerce_to_type(std::string_view type, const Value& v);
// True when `v` is a plain value of `type` that coerce_to_type keeps as it is;
// false says nothing either way.
bool fits_type_as_is(std::string_view type, const Value& v);
bool is_known_type(std::string_view type);

}  // namespace vumo::db
