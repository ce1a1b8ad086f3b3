// Each table record's field list and the system schema text describe the same
// columns: a field the schema lacks would be refused by the SCHEMAFULL table,
// and a required column the record lacks could never be written.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include "vumo/engine/store/store_handle.hpp"
#include "vumo/engine/store/store_rows.hpp"

namespace vumo::engine::store {
namespace {

using Columns = std::map<std::string, std::string>;  // column -> type

// The DEFINE FIELD lines of the schema text, by table.
std::map<std::string, Columns> schema_columns() {
  std::map<std::string, Columns> out;
  const std::string& text = system_schema_text();
  const std::regex field(R"(DEFINE FIELD IF NOT EXISTS (\w+)\s+ON (\w+) TYPE ([\w<>]+);)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), field); it != std::sregex_iterator(); ++it)
    out[(*it)[2]][(*it)[1]] = (*it)[3];
  return out;
}

template <class M, class R>
std::string column_type() {
  if constexpr (R::kHasCodec) {
    return std::string(R::codec::kRowType);
  } else if constexpr (fields::IsOptional<M>::value) {
    return "option<" + column_type<typename M::value_type, fields::Rule<fields::Presence::Required>>() + ">";
  } else if constexpr (std::is_same_v<M, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<M, int64_t>) {
    return "int";
  } else {
    static_assert(std::is_same_v<M, double>, "no column type for this field");
    return "float";
  }
}

// The record's fields as columns.
template <class R>
Columns record_columns() {
  Columns out;
  R probe{};
  fields::visit(probe, [&](std::string_view name, auto& field, const auto& rule) {
    out[std::string(name)] = column_type<std::decay_t<decltype(field)>, std::decay_t<decltype(rule)>>();
  });
  return out;
}

// Every field is a column of the same type (a value may fill an optional
// column), and every required column is a field.
template <class R>
std::vector<std::string> disagreements(const std::string& table) {
  std::vector<std::string> out;
  const auto schema = schema_columns();
  if (!schema.count(table)) return {"no table " + table};
  const Columns& columns = schema.at(table);
  const Columns fields_of = record_columns<R>();
  for (const auto& [name, type] : fields_of) {
    auto col = columns.find(name);
    if (col == columns.end())
      out.push_back("no column " + name);
    else if (col->second != type && col->second != "option<" + type + ">")
      out.push_back(name + ": field " + type + ", column " + col->second);
  }
  for (const auto& [name, type] : columns)
    if (!type.starts_with("option<") && !fields_of.count(name)) out.push_back("no field for column " + name);
  return out;
}

TEST(StoreSchemaRows, TableRecordsAgreeWithTheSchemaText) {
  // Projection rows (WireRow, RelationRow, the list and sum rows) carry query
  // columns, not a table's.
  const std::vector<std::string> none;
  EXPECT_EQ(disagreements<DocRecord>("_doc"), none);
  EXPECT_EQ(disagreements<SecretRecord>("_secret"), none);
  EXPECT_EQ(disagreements<MintRecord>("_mint"), none);
  EXPECT_EQ(disagreements<SessionRecord>("_session"), none);
  EXPECT_EQ(disagreements<EpochDbRecord>("_principal_epoch"), none);
  EXPECT_EQ(disagreements<UserDbRecord>("_user"), none);
  EXPECT_EQ(disagreements<ModuleRow>("_module"), none);
  EXPECT_EQ(disagreements<UsageDbRecord>("_usage"), none);
  EXPECT_EQ(disagreements<ConversationRecord>("_conversation"), none);
  EXPECT_EQ(disagreements<SummaryRecord>("_conversation"), none);
  EXPECT_EQ(disagreements<MailboxRecord>("_mailbox"), none);
  EXPECT_EQ(disagreements<AgentStreamRecord>("_agent_stream"), none);
  EXPECT_EQ(disagreements<PresenceDbRecord>("_user_presence"), none);
}

TEST(StoreSchemaRows, TheCheckSeesADisagreement) {
  // The epoch row against the user table: its epoch has no column, and the
  // table's required columns have no field.
  EXPECT_EQ(disagreements<EpochDbRecord>("_user"),
            (std::vector<std::string>{"no column epoch", "no field for column created_ms", "no field for column email",
                                      "no field for column pw_hash"}));
  // An optional field against a required text column.
  EXPECT_THAT(disagreements<SessionRecord>("_conversation"),
              ::testing::Contains("role: field option<string>, column string"));
  EXPECT_EQ(disagreements<RelationCountRow>("_principal_epoch"),
            (std::vector<std::string>{"no column n", "no field for column epoch", "no field for column principal_id"}));
}

}  // namespace
}  // namespace vumo::engine::store
