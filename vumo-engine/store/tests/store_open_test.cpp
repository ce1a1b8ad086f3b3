// Opening the store: schema, reopen, failure, legacy migration, mirror
// hydration and the fail-closed grant read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "durable_store_fixture.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_activity.hpp"

namespace vumo::engine::store::testing {
namespace {

using nlohmann::json;

TEST_F(DurableStoreTest, FreshStoreHasTheSystemSchema) {
  const json tables = rows("INFO FOR DB")["tables"];
  EXPECT_EQ(tables.size(), 17u);
  EXPECT_TRUE(tables.contains("_write_mark"));
  EXPECT_TRUE(tables.contains("_login_address"));
  EXPECT_FALSE(tables.contains("_node"));
  EXPECT_TRUE(logs_.has("[engine] database open on RocksDB at "));
  EXPECT_TRUE(logs_.has(" — ns vumo db swarm"));
  EXPECT_TRUE(logs_.has("[engine] wire-value mirror hydrated: 0 edges"));
  EXPECT_FALSE(logs_.has("legacy-table migration"));
  // Unique indexes guard their rows.
  exec("CREATE _user_presence CONTENT $c",
       {{"c", {{"label", "a"}, {"x", 1.0}, {"y", 1.0}, {"cr", 0}, {"cg", 0}, {"cb", 0}, {"updated_ms", 0}}}});
  auto r = store_.db().query(
      "CREATE _user_presence CONTENT $c",
      {{"c", {{"label", "a"}, {"x", 1.0}, {"y", 1.0}, {"cr", 0}, {"cg", 0}, {"cb", 0}, {"updated_ms", 0}}}});
  ASSERT_TRUE(r);
  EXPECT_FALSE(db::check(*r));
}

// The database writes its files with the usual mode; the folder keeps them
// private, also one left 0755 by an older build.
TEST_F(DurableStoreTest, StoreFolderIsOwnerOnly) {
  const auto folder = data_dir_ / "store";
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  store_ = StoreHandle();
  ::chmod(folder.c_str(), 0755);
  open();
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(DurableStoreTest, ReopenKeepsDefinitionsAndRows) {
  const json before = rows("INFO FOR DB");
  ASSERT_TRUE(mirror_wire_edge(store_, "a", "b", "DataAccess", "read", "ann"));
  open();
  EXPECT_EQ(rows("INFO FOR DB"), before);
  EXPECT_TRUE(logs_.has("[engine] wire-value mirror hydrated: 1 edges"));
  EXPECT_EQ(wire_value_of(store_, "a", "b"), "read");
}

TEST(StoreOpen, UnopenableFolderFailsAndWipesTheKey) {
  const auto dir = std::filesystem::temp_directory_path() / ("vumo-durable-bad-" + std::to_string(base::random_u64()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "store") << "not a folder";
  auto key = test_vault_key();
  LogCapture logs;
  auto h = open_store(dir, key, logs.fn());
  ASSERT_FALSE(h);
  EXPECT_NE(h.error().find((dir / "store").string()), std::string::npos);
  EXPECT_EQ(key, (std::array<uint8_t, 32>{}));
  log_store_unavailable(h.error(), logs.fn());
  EXPECT_TRUE(logs.has("continuing WITHOUT the data API (PUT/GET /api/v1/data will answer 503): "));
  // Without a store a scoped grant is denied, never read as full access.
  EXPECT_TRUE(wire_grant_scope(nullptr, "a", "b").denied);
  std::filesystem::remove_all(dir);
}

TEST_F(DurableStoreTest, SuccessfulOpenMovesTheKeyOut) {
  auto key = test_vault_key();
  store_ = StoreHandle();
  auto h = open_store(data_dir_, key, logs_.fn());
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(key, (std::array<uint8_t, 32>{}));
}

TEST_F(DurableStoreTest, LegacyTablesMoveOnceIntoEmptySystemTables) {
  const json doc = {{"content", "old"}, {"updated_at", 5}, {"updated_by", "ann"}, {"digest", "d"}, {"corr", "c"}};
  exec("CREATE type::record('doc', 'k1') CONTENT $c", {{"c", doc}});
  exec("CREATE type::record('doc', 'k2') CONTENT $c", {{"c", doc}});
  exec("RELATE (type::record('node', 'a')) -> wire -> (type::record('node', 'b')) CONTENT $c",
       {{"c", {{"kind", "Comms"}, {"value", "v"}, {"created_by", "x"}, {"created_at", 3}}}});
  // Both mailbox tables hold rows: the legacy one stays.
  exec("CREATE mailbox CONTENT {msg_id: 'legacy'}");
  ASSERT_TRUE(enqueue_mailbox_message(store_, "a", "m1", "s", "hi", "c"));
  open();
  EXPECT_TRUE(logs_.has("[engine] Task#64 legacy-table migration copied: doc->_doc (2 rows), wire->_wire (1 rows)"));
  auto moved = rows("SELECT record::id(id) AS k, content FROM _doc ORDER BY k");
  EXPECT_EQ(moved, json::array({{{"k", "k1"}, {"content", "old"}}, {{"k", "k2"}, {"content", "old"}}}));
  EXPECT_NE(store_.db().query("SELECT * FROM doc")->front().error.value_or("").find("does not exist"),
            std::string::npos);
  EXPECT_EQ(count("mailbox"), 1);
  // Edges the migration moves are in the mirror in the same run.
  EXPECT_EQ(wire_value_of(store_, "a", "b"), "v");
  EXPECT_TRUE(logs_.has("wire-value mirror hydrated: 1 edges"));

  // A second start has nothing left to move and says nothing about it.
  logs_.lines.clear();
  open();
  EXPECT_FALSE(logs_.has("legacy-table migration"));
}

TEST_F(DurableStoreTest, CountRowsTreatsMissingTablesAsEmpty) {
  EXPECT_EQ(*store_.run<int64_t>([](db::Database& d) { return count_rows(d, "nowhere"); }), 0);
  EXPECT_EQ(*store_.run<int64_t>([](db::Database& d) { return count_rows(d, "_doc"); }), 0);
}

TEST_F(DurableStoreTest, FailedHydrationDeniesUnknownScopedGrants) {
  // A _wire row that does not convert makes the load fail.
  exec("REMOVE TABLE _wire");
  exec("DEFINE TABLE _wire TYPE RELATION FROM _node TO _node SCHEMALESS");
  exec("RELATE (type::record('_node', 'a')) -> _wire -> (type::record('_node', 'b')) CONTENT {kind: 'Comms'}");
  open();
  EXPECT_TRUE(logs_.has("wire-value mirror hydration FAILED ("));
  EXPECT_TRUE(logs_.has("scoped grants read as DENIED"));
  EXPECT_TRUE(wire_grant_scope(&store_, "a", "b").denied);
  // A wire written since is known again.
  ASSERT_TRUE(mirror_wire_edge(store_, "c", "d", "DataAccess", "docs/", "ann"));
  auto scope = wire_grant_scope(&store_, "c", "d");
  EXPECT_FALSE(scope.denied);
  EXPECT_EQ(scope.value, "docs/");
}

TEST_F(DurableStoreTest, HydratedMirrorReadsUnknownPairsAsUnscoped) {
  auto scope = wire_grant_scope(&store_, "x", "y");
  EXPECT_FALSE(scope.denied);
  EXPECT_EQ(scope.value, "");
}

}  // namespace
}  // namespace vumo::engine::store::testing
