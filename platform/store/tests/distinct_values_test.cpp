// Distinct index values: each value an index holds, once, from one walk that
// seeks past all the entries of a value instead of stepping through them.

#include <gtest/gtest.h>

#include <optional>
#include <tuple>

#include "codec.hpp"
#include "raw_store_fixture.hpp"
#include "store_fixture.hpp"
#include "txn.hpp"

namespace vumo::db::testing {
namespace {

using nlohmann::json;
using namespace std::string_literals;

class DistinctValuesTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    run("DEFINE TABLE t; DEFINE INDEX tv ON t FIELDS v");
  }
  void add(const json& v, int copies = 1) {
    for (int i = 0; i < copies; ++i) run("CREATE t CONTENT {v: $v}", {{"v", v}});
  }
  json values(const std::string& table = "t", const std::string& index = "tv") {
    auto r = db_->distinct_index_values(table, index);
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return r ? *r : json();
  }
};

// Texts that extend one another, or differ only after a zero byte, stay apart;
// 1 and 1.0 are one value. Records without the field add nothing.
TEST_F(DistinctValuesTest, EachValueOnceInKeyOrder) {
  add("a", 3);
  add("ab", 2);
  add("a\0b"s, 2);
  add("a\0"s);
  add("", 2);
  add("b");
  add(2, 3);
  add(-5, 2);
  add(1, 2);
  add(1.0, 2);
  add(2.5);
  add(nullptr, 2);
  add(true);
  add(json::array({1, 2}), 2);
  run("CREATE t CONTENT {w: 1}; CREATE t CONTENT {v: type::record('p', 1)}; CREATE t CONTENT {v: type::record('p', "
      "1)}");
  const json expected =
      json::array({nullptr, true, -5, 1, 2, 2.5, "", "a", "a\0"s, "a\0b"s, "ab", "b", "p:1", json::array({1, 2})});
  EXPECT_EQ(values(), expected);
  EXPECT_TRUE(values()[3].is_number_integer());
}

// A composite index yields its first field's values however its later fields
// differ; a unique index, whose entries end at the values, yields them too.
TEST_F(DistinctValuesTest, FirstFieldOfCompositeAndUniqueIndexes) {
  run("DEFINE TABLE u; DEFINE INDEX ug ON u FIELDS grp, sub; DEFINE INDEX ue ON u FIELDS email UNIQUE");
  run("CREATE u:1 CONTENT {grp: 'x', sub: 1, email: 'b'}; CREATE u:2 CONTENT {grp: 'x', sub: 2, email: 'a'}; "
      "CREATE u:3 CONTENT {grp: 'y', sub: 1, email: 'c'}; CREATE u:4 CONTENT {sub: 3}; "
      "CREATE u:5 CONTENT {grp: 'x', sub: 1}");
  EXPECT_EQ(values("u", "ug"), json::array({"x", "y"}));
  EXPECT_EQ(values("u", "ue"), json::array({"a", "b", "c"}));
}

TEST_F(DistinctValuesTest, FollowsUpdatesAndDeletes) {
  run("CREATE t:1 CONTENT {v: 'x'}; CREATE t:2 CONTENT {v: 'y'}; CREATE t:3 CONTENT {v: 'y'}; "
      "CREATE t:4 CONTENT {v: 'z'}");
  run("UPDATE t:1 SET v = 'w'");         // x's only entry moves to w
  run("DELETE t:2");                     // y keeps t:3's entry
  run("UPDATE t:4 CONTENT {other: 1}");  // z's entry leaves with the field
  EXPECT_EQ(values(), json::array({"w", "y"}));
  run("DELETE t:3");
  ASSERT_TRUE(db_->upsert_record("t", "5", {{"v", "x"}}));
  EXPECT_EQ(values(), json::array({"w", "x"}));
  run("DELETE t");
  EXPECT_EQ(values(), json::array());
}

TEST_F(DistinctValuesTest, EmptyIndexesAndIndexesDefinedOverRows) {
  EXPECT_EQ(values(), json::array());
  run("CREATE t:1 CONTENT {w: 1}");
  EXPECT_EQ(values(), json::array());
  run("CREATE s:1 CONTENT {v: 'b'}; CREATE s:2 CONTENT {v: 'a'}; CREATE s:3 CONTENT {v: 'b'}");
  run("DEFINE INDEX sv ON s FIELDS v");
  EXPECT_EQ(values("s", "sv"), json::array({"a", "b"}));
}

TEST_F(DistinctValuesTest, UndefinedTablesAndIndexesAreErrors) {
  run("DEFINE TABLE u; DEFINE INDEX uv ON u FIELDS v; CREATE t:1 CONTENT {v: 1}");
  EXPECT_EQ(values(), json::array({1}));
  run("REMOVE INDEX tv ON t");  // the definitions read before must not answer now
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"nowhere", "tv", "The table 'nowhere' does not exist"},
      {"t", "tv", "The index 'tv' does not exist on table 't'"},
      {"t", "uv", "The index 'uv' does not exist on table 't'"},
      {"t", "", "The index '' does not exist on table 't'"},
  };
  for (const auto& [table, index, error] : cases) {
    auto r = db_->distinct_index_values(table, index);
    ASSERT_FALSE(r) << table << "/" << index;
    EXPECT_EQ(r.error(), error);
  }

  const auto dir = temp_store_dir();
  {
    auto unscoped = Database::open(dir.string());
    ASSERT_TRUE(unscoped) << unscoped.error();
    auto r = (*unscoped)->distinct_index_values("t", "tv");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Specify a namespace and a database to use");
  }
  std::filesystem::remove_all(dir);
}

// Another database, another namespace, a neighbouring table and another index
// of the same table hold entries of their own, keyed right beside these.
TEST_F(DistinctValuesTest, ScopesTablesAndIndexesAreSeparate) {
  add("swarm", 2);
  run("DEFINE INDEX tvw ON t FIELDS w; CREATE t CONTENT {w: 'index'}");
  run("DEFINE TABLE tt; DEFINE INDEX tv ON tt FIELDS v; CREATE tt CONTENT {v: 'table'}");
  ASSERT_TRUE(db_->use("vumo", "other"));
  EXPECT_FALSE(db_->distinct_index_values("t", "tv"));
  run("DEFINE TABLE t; DEFINE INDEX tv ON t FIELDS v; CREATE t CONTENT {v: 'db'}");
  EXPECT_EQ(values(), json::array({"db"}));
  ASSERT_TRUE(db_->use("vumo2", "swarm"));
  run("DEFINE TABLE t; DEFINE INDEX tv ON t FIELDS v; CREATE t CONTENT {v: 'ns'}");
  EXPECT_EQ(values(), json::array({"ns"}));
  ASSERT_TRUE(db_->use("vumo", "swarm"));
  EXPECT_EQ(values(), json::array({"swarm"}));
  EXPECT_EQ(values("t", "tvw"), json::array({"index"}));
}

class SkipScanTest : public RawStoreFixture {
 protected:
  void SetUp() override { open_with({"o", "p/a1", "p/a2", "p/b1", "p/b2", "p/b3", "p/c1", "q/a1"}); }
};

// The walk is handed only the keys it seeks to, stays inside its prefix, and
// sees what the transaction itself wrote.
TEST_F(SkipScanTest, VisitsOnlyTheKeysItSeeksTo) {
  // Past every key that shares the visited one's letter.
  const auto next_letter = [](std::string_view key) {
    return std::optional<std::string>(codec::prefix_end(std::string(key.substr(0, key.size() - 1))));
  };
  struct Case {
    const char* name;
    Txn::Mode mode;
    const char* own_write;  // written by the transaction before the walk
    std::vector<std::string> visited;
  };
  const std::vector<Case> cases = {
      {"read-only", Txn::Mode::kReadOnly, nullptr, {"p/a1", "p/b1", "p/c1"}},
      {"optimistic", Txn::Mode::kOptimistic, nullptr, {"p/a1", "p/b1", "p/c1"}},
      {"optimistic, own write", Txn::Mode::kOptimistic, "p/b0", {"p/a1", "p/b0", "p/c1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Txn txn(db_.get(), false, c.mode);
    if (c.own_write) {
      ASSERT_TRUE(txn.put(c.own_write, "0"));
    }
    std::vector<std::string> visited;
    auto r =
        txn.skip_scan("p/", [&](std::string_view key, std::string_view) -> base::Result<std::optional<std::string>> {
          visited.emplace_back(key);
          return next_letter(key);
        });
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(visited, c.visited);
  }
}

TEST_F(SkipScanTest, StopsWhenAskedAndRefusesToStandStill) {
  Txn txn(db_.get(), false, Txn::Mode::kReadOnly);
  int visits = 0;
  auto stop = txn.skip_scan("p/", [&](std::string_view, std::string_view) -> base::Result<std::optional<std::string>> {
    ++visits;
    return std::optional<std::string>();
  });
  ASSERT_TRUE(stop) << stop.error();
  EXPECT_EQ(visits, 1);
  for (const char* target : {"p/a1", "p/", ""}) {
    visits = 0;
    auto still =
        txn.skip_scan("p/", [&](std::string_view, std::string_view) -> base::Result<std::optional<std::string>> {
          ++visits;
          return std::optional<std::string>(target);
        });
    EXPECT_FALSE(still) << target;
    EXPECT_EQ(visits, 1) << target;
  }
}

}  // namespace
}  // namespace vumo::db::testing
