// The filters the store runs on its routine paths read only the records they
// are about (an index, a key prefix or a record's edges), never the table.

#include <gtest/gtest.h>

#include "store_fixture.hpp"

namespace vumo::db::testing {
namespace {

using nlohmann::json;

class HotPathsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    run(kSchema);
    QueryOptions batch;
    batch.one_transaction = true;
    std::string text;
    for (int i = 0; i < 200; ++i) {
      text += fmt::format(
          "CREATE _session CONTENT {{token_hash: 'h{0}', principal_kind: 'user', principal_id: 'p{0}', created_ms: 1, "
          "expires_ms: 2, epoch: 0}};"
          "CREATE _user CONTENT {{principal_id: 'p{0}', email: 'e{0}', pw_hash: '', created_ms: 1}};"
          "CREATE _agent_stream CONTENT {{agent_id: 'a{1}', session_id: 's{2}', turn_id: 't', seq: {0}, ord: {0}, "
          "event: '{{}}', ts: {0}}};"
          "CREATE _conversation CONTENT {{agent_id: 'a{1}', role: 'user', text: 'x', sender: 's', corr: 'c', ts: {0}, "
          "ord: {0}}};"
          "UPSERT type::record('_doc', 'set{1}/{0}') CONTENT {{content: 'x', updated_at: 1, updated_by: 'u', "
          "digest: 'd', corr: 'c'}};"
          "RELATE (type::record('_node', 'n{0}')) -> _wire -> (type::record('_node', 'n{3}')) SET kind = 'Comms', "
          "value = '', created_by = 'u', created_at = {0};",
          i, i % 4, i % 2, i + 1);
    }
    auto r = db_->query(text, json::object(), batch);
    ASSERT_TRUE(r);
    ASSERT_TRUE(check(*r)) << check(*r).error();
  }

  uint64_t reads_of(const std::string& text, const json& params) {
    const uint64_t before = db_->stats().records_read;
    run(text, params);
    return db_->stats().records_read - before;
  }
};

TEST_F(HotPathsTest, RoutineFiltersReadOnlyTheirRecords) {
  struct Case {
    std::string text;
    json params;
    uint64_t max_reads;
  };
  const std::vector<Case> cases = {
      {"SELECT count() AS n FROM _session WHERE token_hash = $h GROUP ALL", {{"h", "h7"}}, 1},
      {"DELETE _session WHERE token_hash = $h", {{"h", "h8"}}, 1},
      {"SELECT * FROM _user WHERE email = $e LIMIT 1", {{"e", "e9"}}, 1},
      {"SELECT count() AS n FROM _user WHERE email = $e GROUP ALL", {{"e", "nobody"}}, 0},
      {"DELETE _agent_stream WHERE agent_id = $a AND session_id = $s AND ts < $cutoff",
       {{"a", "a1"}, {"s", "s1"}, {"cutoff", 100}},
       50},
      {"SELECT ts, ord FROM _conversation WHERE agent_id = $a AND role != 'summary' ORDER BY ts DESC, ord DESC LIMIT 1",
       {{"a", "a3"}},
       50},
      {"SELECT record::id(id) AS key, content, updated_at, updated_by, digest FROM _doc "
       "WHERE string::starts_with(record::id(id), $p) ORDER BY key",
       {{"p", "set2/"}},
       50},
      {"SELECT count() AS n FROM _doc WHERE string::starts_with(record::id(id), $p) GROUP ALL", {{"p", "set2/1"}}, 28},
      {"SELECT kind, value FROM _wire WHERE in = type::record('_node', $f) AND out = type::record('_node', $t) LIMIT 1",
       {{"f", "n5"}, {"t", "n6"}},
       1},
      {"DELETE _wire WHERE in = type::record('_node', $f) AND out = type::record('_node', $t)",
       {{"f", "n5"}, {"t", "n6"}},
       1},
      {"SELECT * FROM type::record($t, $i)", {{"t", "_doc"}, {"i", "set1/5"}}, 1},
  };
  for (const auto& c : cases) EXPECT_LE(reads_of(c.text, c.params), c.max_reads) << c.text;
  // And the narrowed reads still find exactly the rows a full filter would
  // (a1 writes only to s1; the delete took its rows with ts below 100).
  EXPECT_EQ(rows("SELECT count() AS n FROM _agent_stream WHERE agent_id = $a AND session_id = $s GROUP ALL",
                 {{"a", "a1"}, {"s", "s1"}}),
            json::array({{{"n", 25}}}));
  EXPECT_EQ(rows("SELECT count() AS n FROM _agent_stream WHERE agent_id = $a GROUP ALL", {{"a", "a2"}}),
            json::array({{{"n", 50}}}));
  EXPECT_EQ(rows("SELECT count() AS n FROM _wire GROUP ALL"), json::array({{{"n", 199}}}));
}

TEST_F(HotPathsTest, TraversalsFollowEdgesNotTables) {
  const uint64_t reads = reads_of("SELECT ->_wire->_node AS next FROM type::record('_node', $n)", {{"n", "n3"}});
  EXPECT_LE(reads, 2u);  // the edge record; _node records are not even stored
}

}  // namespace
}  // namespace vumo::db::testing
