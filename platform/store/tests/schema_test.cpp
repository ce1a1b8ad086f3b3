// The guarded schema text: idempotent on an existing store, additive on an
// older one, and its definitions survive a reopen.

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace vumo::db::testing {
namespace {

using nlohmann::json;

class SchemaTest : public StoreTest {
 protected:
  json info_db() { return rows("INFO FOR DB"); }
  json info_table(const std::string& t) { return rows("INFO FOR TABLE " + t); }
  json everything() {
    json all = {{"db", info_db()}};
    for (const auto& [name, def] : all["db"]["tables"].items()) all[name] = info_table(name);
    return all;
  }
};

TEST_F(SchemaTest, FreshStoreHasTheSeventeenTablesAndElevenIndexes) {
  run(kSchema);
  const json tables = info_db()["tables"];
  EXPECT_EQ(tables.size(), 17u);
  EXPECT_FALSE(tables.contains("_node"));
  EXPECT_EQ(tables["_agent_stream"], "DEFINE TABLE _agent_stream SCHEMAFULL CHANGEFEED 3d");
  EXPECT_EQ(tables["_wire"], "DEFINE TABLE _wire TYPE RELATION FROM _node TO _node SCHEMAFULL");
  EXPECT_EQ(tables["_portal"], "DEFINE TABLE _portal SCHEMALESS");
  EXPECT_EQ(tables["_write_mark"], "DEFINE TABLE _write_mark SCHEMALESS");
  int unique = 0, plain = 0;
  for (const auto& [name, def] : tables.items()) {
    const json indexes = info_table(name)["indexes"];
    for (const auto& [ix, text] : indexes.items()) {
      (text.get<std::string>().ends_with(" UNIQUE") ? unique : plain)++;
    }
  }
  EXPECT_EQ(unique, 5);
  EXPECT_EQ(plain, 6);
  EXPECT_EQ(info_table("_login_address")["indexes"]["login_address_account"],
            "DEFINE INDEX login_address_account ON _login_address FIELDS account");
  EXPECT_EQ(info_table("_mailbox")["indexes"]["mbox_msg"], "DEFINE INDEX mbox_msg ON _mailbox FIELDS msg_id");
  EXPECT_EQ(info_table("_conversation")["fields"]["compacted_through"],
            "DEFINE FIELD compacted_through ON _conversation TYPE option<int>");
  EXPECT_EQ(info_table("_agent_stream")["indexes"]["stream_agent"],
            "DEFINE INDEX stream_agent ON _agent_stream FIELDS agent_id, session_id");
}

TEST_F(SchemaTest, RerunAndReopenChangeNothing) {
  run(kSchema);
  run("CREATE _user CONTENT $c", {{"c", {{"principal_id", "p"}, {"email", "e"}, {"pw_hash", ""}, {"created_ms", 1}}}});
  const json before = everything();
  run(kSchema);
  EXPECT_EQ(everything(), before);
  reopen();
  run(kSchema);
  EXPECT_EQ(everything(), before);
  EXPECT_EQ(rows("SELECT count() AS n FROM _user GROUP ALL"), json::array({{{"n", 1}}}));
  // The unique index still guards the row written before the reopen.
  EXPECT_NE(error_of("CREATE _user CONTENT $c",
                     {{"c", {{"principal_id", "q"}, {"email", "e"}, {"pw_hash", ""}, {"created_ms", 1}}}}),
            "");
}

TEST_F(SchemaTest, OlderStoreGainsOnlyTheMissingDefinitions) {
  // An older schema: _session without role and swarm, with `epoch` typed
  // differently, and without its index; _user_presence absent.
  run("DEFINE TABLE IF NOT EXISTS _session SCHEMAFULL;\n"
      "DEFINE FIELD IF NOT EXISTS token_hash ON _session TYPE string;\n"
      "DEFINE FIELD IF NOT EXISTS principal_kind ON _session TYPE string;\n"
      "DEFINE FIELD IF NOT EXISTS principal_id ON _session TYPE string;\n"
      "DEFINE FIELD IF NOT EXISTS created_ms ON _session TYPE int;\n"
      "DEFINE FIELD IF NOT EXISTS expires_ms ON _session TYPE int;\n"
      "DEFINE FIELD IF NOT EXISTS epoch ON _session TYPE option<int>;\n");
  run("CREATE _session CONTENT $c", {{"c",
                                      {{"token_hash", "old"},
                                       {"principal_kind", "user"},
                                       {"principal_id", "p"},
                                       {"created_ms", 1},
                                       {"expires_ms", 2}}}});
  run(kSchema);
  const json session = info_table("_session");
  EXPECT_EQ(session["fields"]["epoch"], "DEFINE FIELD epoch ON _session TYPE option<int>");  // kept its old type
  EXPECT_EQ(session["fields"]["role"], "DEFINE FIELD role ON _session TYPE option<string>");
  EXPECT_EQ(session["indexes"]["sess_hash"], "DEFINE INDEX sess_hash ON _session FIELDS token_hash UNIQUE");
  EXPECT_TRUE(info_db()["tables"].contains("_user_presence"));
  // The old row reads with the new optional fields absent, and the new index covers it.
  EXPECT_EQ(rows("SELECT token_hash, role, swarm FROM _session WHERE token_hash = $h", {{"h", "old"}}),
            json::array({{{"token_hash", "old"}}}));
  EXPECT_NE(error_of("CREATE _session CONTENT $c", {{"c",
                                                     {{"token_hash", "old"},
                                                      {"principal_kind", "user"},
                                                      {"principal_id", "p"},
                                                      {"created_ms", 1},
                                                      {"expires_ms", 2},
                                                      {"epoch", 0}}}})
                .find("sess_hash"),
            std::string::npos);
}

TEST_F(SchemaTest, DefinitionsWithoutGuardsRefuseDuplicates) {
  run("DEFINE TABLE t SCHEMAFULL; DEFINE FIELD a ON t TYPE int; DEFINE INDEX ia ON t FIELDS a UNIQUE");
  EXPECT_NE(error_of("DEFINE TABLE t SCHEMALESS").find("already exists"), std::string::npos);
  EXPECT_NE(error_of("DEFINE FIELD a ON t TYPE string").find("already exists"), std::string::npos);
  EXPECT_NE(error_of("DEFINE INDEX ia ON t FIELDS a").find("already exists"), std::string::npos);
  EXPECT_NE(error_of("DEFINE FIELD b ON t TYPE strnig").find("Unknown type"), std::string::npos);
  EXPECT_NE(error_of("REMOVE TABLE nope").find("does not exist"), std::string::npos);
}

TEST_F(SchemaTest, UniqueIndexOverClashingRowsIsRefusedWhole) {
  run("CREATE t:1 CONTENT {a: 1}; CREATE t:2 CONTENT {a: 1}");
  EXPECT_NE(error_of("DEFINE INDEX ia ON t FIELDS a UNIQUE").find("`ia`"), std::string::npos);
  EXPECT_EQ(info_table("t")["indexes"], json::object());
}

TEST_F(SchemaTest, RemoveTableTakesRecordsIndexesAndEdges) {
  run(kSchema);
  run("CREATE _user CONTENT $c", {{"c", {{"principal_id", "p"}, {"email", "e"}, {"pw_hash", ""}, {"created_ms", 1}}}});
  run("CREATE a:1; RELATE a:1->likes->b:2 CONTENT {w: 1}");
  run("REMOVE TABLE _user; REMOVE TABLE likes");
  run(kSchema);
  EXPECT_EQ(rows("SELECT count() AS n FROM _user GROUP ALL"), json::array());
  // The old unique entry went with the table.
  run("CREATE _user CONTENT $c", {{"c", {{"principal_id", "p"}, {"email", "e"}, {"pw_hash", ""}, {"created_ms", 1}}}});
  run("DEFINE TABLE likes");
  EXPECT_EQ(rows("SELECT ->likes.w AS w FROM a:1"), json::array({{{"w", json::array()}}}));
}

}  // namespace
}  // namespace vumo::db::testing
