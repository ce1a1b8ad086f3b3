// Statements that skip work they do not need: reads that log nothing, single
// record upserts written as one batch without a transaction, definitions kept
// in memory. Each shortcut must give exactly the results and the conflicts the
// full transaction would.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "raw_store_fixture.hpp"
#include "store_fixture.hpp"
#include "txn.hpp"

namespace vumo::db::testing {
namespace {

using nlohmann::json;

class RawStoreTest : public RawStoreFixture {
 protected:
  void SetUp() override { open_with({"k", "j"}); }
};

// A direct batch changes "k" after the transaction read or wrote it: the
// transaction must fail its commit whatever it did with "k".
TEST_F(RawStoreTest, DirectBatchFailsTheTransactionsThatSawItsKey) {
  struct Case {
    const char* name;
    std::function<void(Txn&)> work;
  };
  const std::vector<Case> cases = {
      {"read k for update, write k",
       [](Txn& t) {
         ASSERT_TRUE(t.get("k", true));
         ASSERT_TRUE(t.put("k", "t"));
       }},
      {"read k for update, write j",
       [](Txn& t) {
         ASSERT_TRUE(t.get("k", true));
         ASSERT_TRUE(t.put("j", "t"));
       }},
      {"write k blind", [](Txn& t) { ASSERT_TRUE(t.put("k", "t")); }},
      {"delete k", [](Txn& t) { ASSERT_TRUE(t.del("k")); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Txn txn(db_.get(), false);
    c.work(txn);
    Txn direct(db_.get(), false, Txn::Mode::kDirect);
    ASSERT_TRUE(direct.put("k", c.name));
    auto d = direct.commit();
    ASSERT_TRUE(d);
    ASSERT_EQ(*d, Txn::CommitOutcome::kCommitted);
    auto t = txn.commit();
    ASSERT_TRUE(t);
    EXPECT_EQ(*t, Txn::CommitOutcome::kConflict);
    std::string v;
    ASSERT_TRUE(db_->Get(rocksdb::ReadOptions(), "k", &v).ok());
    EXPECT_EQ(v, c.name);
    ASSERT_TRUE(db_->Get(rocksdb::ReadOptions(), "j", &v).ok());
    EXPECT_EQ(v, "0");
  }
}

TEST_F(RawStoreTest, WorkThatWroteNothingLogsNothing) {
  const auto before = db_->GetLatestSequenceNumber();
  for (auto mode : {Txn::Mode::kOptimistic, Txn::Mode::kReadOnly, Txn::Mode::kDirect}) {
    Txn txn(db_.get(), false, mode);
    auto v = txn.get("k", true);
    ASSERT_TRUE(v && *v);
    ASSERT_TRUE(txn.scan("", [](std::string_view, std::string_view) -> base::Result<bool> { return true; }));
    auto c = txn.commit();
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, Txn::CommitOutcome::kCommitted);
  }
  EXPECT_EQ(db_->GetLatestSequenceNumber(), before);
  // And a read-only unit refuses to write at all.
  Txn reader(db_.get(), false, Txn::Mode::kReadOnly);
  EXPECT_FALSE(reader.put("k", "x"));
  EXPECT_FALSE(reader.del("k"));
}

class LeanStatementsTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    run(kSchema);
  }
};

// Upserts of one record, some of which may be written directly and some of
// which must not: each gives what the full transaction gives.
TEST_F(LeanStatementsTest, SingleRecordUpsertsKeepEveryRule) {
  run("DEFINE TABLE plain; DEFINE TABLE linked; DEFINE TABLE ix; DEFINE INDEX ix_email ON ix FIELDS email UNIQUE;"
      "DEFINE TABLE v AS SELECT * FROM plain");
  // A record of a table never declared a relation that still carries edge ends.
  const json edge = rows("RELATE plain:a -> linked -> plain:b SET w = 0");
  ASSERT_EQ(edge.size(), 1u);
  const std::string edge_key = edge[0]["id"].get<std::string>().substr(std::string("linked:").size());
  const json doc = {{"content", "x"}, {"updated_at", 1}, {"updated_by", "u"}, {"digest", "d"}, {"corr", "c"}};
  json with_extra = doc;
  with_extra["extra"] = 1;
  struct Case {
    std::string text;
    json params;
    std::string error;  // non-empty: the error contains it
    json returned;      // when not null: the statement's value
    std::string check;  // when not empty: a query whose rows must be `rows`
    json rows;
  };
  const std::vector<Case> cases = {
      {"UPSERT plain:1 CONTENT $c", {{"c", {{"n", 1}}}}, "", json::array({{{"id", "plain:1"}, {"n", 1}}}), "", nullptr},
      {"UPSERT plain:1 CONTENT $c RETURN NONE",
       {{"c", {{"m", 2}}}},
       "",
       json::array(),
       "SELECT * FROM plain:1",
       json::array({{{"id", "plain:1"}, {"m", 2}}})},
      {"UPSERT plain:2 CONTENT {n: 1} RETURN BEFORE", {}, "", json::array(), "", nullptr},
      {"UPSERT plain:2 CONTENT {n: 2} RETURN BEFORE",
       {},
       "",
       json::array({{{"id", "plain:2"}, {"n", 1}}}),
       "SELECT VALUE n FROM plain:2",
       json::array({2})},
      {"UPSERT [plain:3, plain:4] CONTENT {n: 3}",
       {},
       "",
       nullptr,
       "SELECT VALUE n FROM [plain:3, plain:4]",
       json::array({3, 3})},
      // The table does not exist yet: the write defines it.
      {"UPSERT fresh:1 CONTENT {n: 1}", {}, "", nullptr, "SELECT VALUE n FROM fresh", json::array({1})},
      // Schemafull: undefined fields dropped, defined ones checked.
      {"UPSERT type::record('_doc', $k) CONTENT $c",
       {{"k", "a/1"}, {"c", doc}},
       "",
       nullptr,
       "SELECT VALUE content FROM _doc:⟨a/1⟩",
       json::array({"x"})},
      {"UPSERT _doc:⟨a/2⟩ CONTENT {content: 5}", {}, "for field `content`", nullptr, "", nullptr},
      {"UPSERT _doc:⟨a/3⟩ CONTENT $c",
       {{"c", with_extra}},
       "",
       nullptr,
       "SELECT content, extra FROM _doc:⟨a/3⟩",
       json::array({{{"content", "x"}}})},
      // A unique index: its entry follows the record and refuses a second owner.
      {"UPSERT ix:1 CONTENT {email: 'a'}",
       {},
       "",
       nullptr,
       "SELECT VALUE record::id(id) FROM ix WHERE email = 'a'",
       json::array({1})},
      {"UPSERT ix:2 CONTENT {email: 'a'}", {}, "already contains", nullptr, "", nullptr},
      {"UPSERT ix:1 CONTENT {email: 'b'}",
       {},
       "",
       nullptr,
       "SELECT VALUE record::id(id) FROM ix WHERE email = 'a'",
       json::array()},
      {"UPSERT ix:2 CONTENT {email: 'a'}",
       {},
       "",
       nullptr,
       "SELECT VALUE record::id(id) FROM ix WHERE email = 'a'",
       json::array({2})},
      // Edge ends stay with the record, and its edge entries with them.
      {"UPSERT type::record('linked', $k) CONTENT {w: 1}",
       {{"k", edge_key}},
       "",
       nullptr,
       "SELECT w, record::id(out) AS dest FROM linked WHERE in = plain:a",
       json::array({{{"w", 1}, {"dest", "b"}}})},
      {"UPSERT v:1 CONTENT {n: 1}", {}, "view table", nullptr, "", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = db_->query(c.text, c.params);
    ASSERT_TRUE(r) << r.error();
    auto ok = check(*r);
    if (!c.error.empty()) {
      ASSERT_FALSE(ok);
      EXPECT_NE(ok.error().find(c.error), std::string::npos) << ok.error();
      continue;
    }
    ASSERT_TRUE(ok) << ok.error();
    if (!c.returned.is_null()) {
      EXPECT_EQ((*r)[0].result, c.returned);
    }
    if (!c.check.empty()) {
      EXPECT_EQ(rows(c.check), c.rows);
    }
  }
}

// Upserts of different records racing for one unique value: one wins, the
// others fail, and the index never holds two owners.
TEST_F(LeanStatementsTest, RacingUpsertsKeepUniqueValuesUnique) {
  run("DEFINE TABLE acct; DEFINE INDEX acct_email ON acct FIELDS email UNIQUE");
  constexpr int kThreads = 4, kValues = 150;
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int v = 0; v < kValues; ++v) {
        auto r = db_->query("UPSERT type::record('acct', $k) CONTENT {email: $v}", {{"k", t * 1000 + v}, {"v", v}});
        if (r && check(*r)) ++won;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(won.load(), kValues);
  EXPECT_EQ(rows("SELECT count() AS n FROM acct GROUP ALL"), json::array({{{"n", kValues}}}));
}

// Database::upsert_record and put_record take the same road without a
// statement around it; each runs in a database of its own.
TEST_F(LeanStatementsTest, RecordUpsertsKeepEveryRuleToo) {
  for (const bool put : {false, true}) {
    SCOPED_TRACE(put ? "put_record" : "upsert_record");
    if (put) {
      ASSERT_TRUE(db_->use("vumo", "put"));
      run(kSchema);
    }
    run("DEFINE TABLE plain; DEFINE TABLE linked; DEFINE TABLE ix; DEFINE INDEX ix_email ON ix FIELDS email UNIQUE");
    const json edge = rows("RELATE plain:a -> linked -> plain:b SET w = 0");
    ASSERT_EQ(edge.size(), 1u);
    const std::string edge_key = edge[0]["id"].get<std::string>().substr(std::string("linked:").size());
    const json doc = {{"content", "x"}, {"updated_at", 1}, {"updated_by", "u"}, {"digest", "d"}, {"corr", "c"}};
    json with_extra = doc;
    with_extra["extra"] = 1;
    struct Case {
      std::string table, key;
      json content;
      std::string error;  // non-empty: the error contains it
      std::string check;  // when not empty: a query whose rows must be `rows`
      json rows;
    };
    const std::vector<Case> cases = {
        {"_doc", "a/1", with_extra, "", "SELECT content, extra FROM _doc:⟨a/1⟩", json::array({{{"content", "x"}}})},
        {"_doc", "a/2", {{"content", 5}}, "for field `content`", "SELECT * FROM _doc:⟨a/2⟩", json::array()},
        {"plain", "n", nullptr, "", "SELECT * FROM plain:n", json::array({{{"id", "plain:n"}}})},
        {"plain", "m", json::array({1}), "in a CONTENT clause", "SELECT * FROM plain:m", json::array()},
        {"plain",
         "i",
         {{"id", "other"}, {"in", "x"}, {"n", 1}},
         "",
         "SELECT * FROM plain:i",
         json::array({{{"id", "plain:i"}, {"n", 1}}})},
        {"fresh", "k", {{"n", 1}}, "", "SELECT VALUE n FROM fresh", json::array({1})},
        {"ix", "1", {{"email", "a"}}, "", "SELECT VALUE record::id(id) FROM ix WHERE email = 'a'", json::array({"1"})},
        {"ix", "2", {{"email", "a"}}, "already contains", "SELECT VALUE record::id(id) FROM ix", json::array({"1"})},
        {"linked",
         edge_key,
         {{"w", 2}},
         "",
         "SELECT w, record::id(out) AS dest FROM linked WHERE in = plain:a",
         json::array({{{"w", 2}, {"dest", "b"}}})},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.table + ":" + c.key);
      std::optional<std::string> error;
      if (put) {
        if (auto r = db_->put_record(c.table, c.key, c.content); !r) error = r.error();
      } else if (auto r = db_->upsert_record(c.table, c.key, c.content); !r) {
        error = r.error();
      } else {
        EXPECT_EQ(json::array({*r}), rows("SELECT * FROM type::record($t, $k)", {{"t", c.table}, {"k", c.key}}));
      }
      if (!c.error.empty()) {
        ASSERT_TRUE(error);
        EXPECT_NE(error->find(c.error), std::string::npos) << *error;
      } else {
        EXPECT_FALSE(error) << *error;
      }
      EXPECT_EQ(rows(c.check), c.rows);
    }
  }
}

TEST_F(LeanStatementsTest, SingleRecordUpsertsHonourTheCallOptions) {
  QueryOptions user;
  user.user_visible = true;
  user.reserved_tables = {"kept"};
  QueryOptions reader;
  reader.read_only = true;
  for (const auto& [options, text, error] : std::vector<std::tuple<QueryOptions, std::string, std::string>>{
           {user, "UPSERT _doc:x CONTENT {content: 'x'}", "reserved"},
           {user, "UPSERT kept:x CONTENT {n: 1}", "reserved"},
           {reader, "UPSERT free:x CONTENT {n: 1}", "Only SELECT"},
       }) {
    auto r = db_->query(text, json::object(), options);
    ASSERT_TRUE(r);
    auto c = check(*r);
    ASSERT_FALSE(c) << text;
    EXPECT_NE(c.error().find(error), std::string::npos) << c.error();
  }
  EXPECT_EQ(error_of("SELECT * FROM free"), "The table 'free' does not exist");
}

// A unique index whose every field the filter fixes is read at one key; a
// partial match still walks the entries under the fixed fields.
TEST_F(LeanStatementsTest, UniqueIndexLookupsFindWhatAFilterFinds) {
  run("DEFINE TABLE p; DEFINE INDEX p_ab ON p FIELDS a, b UNIQUE;"
      "CREATE p:1 CONTENT {a: 1, b: 'x'}; CREATE p:2 CONTENT {a: 1, b: 'y'}; CREATE p:3 CONTENT {a: 2, b: 'x'};"
      "CREATE p:4 CONTENT {c: 1}");
  const std::vector<std::pair<std::string, json>> cases = {
      {"a = 1 AND b = 'x'", json::array({1})},
      {"b = 'y' AND a = 1", json::array({2})},
      {"a = 1.0 AND b = 'x'", json::array({1})},
      {"a = 1 AND b = 'z'", json::array()},
      {"a = 1 AND b = 'x' AND c = 1", json::array()},
      {"a = 1", json::array({1, 2})},
      {"b = 'x'", json::array({1, 3})},
  };
  for (const auto& [where, ids] : cases) {
    EXPECT_EQ(rows("SELECT VALUE record::id(id) FROM p WHERE " + where + " ORDER BY id"), ids) << where;
  }
  run("UPDATE p SET b = 'z' WHERE a = 1 AND b = 'y'");
  EXPECT_EQ(rows("SELECT VALUE record::id(id) FROM p WHERE a = 1 AND b = 'z'"), json::array({2}));
  run("DELETE p WHERE a = 2 AND b = 'x'");
  EXPECT_EQ(rows("SELECT VALUE record::id(id) FROM p ORDER BY id"), json::array({1, 2, 4}));
}

// Definitions are cached in memory; a change by one call reaches every call
// that starts after it, including direct upserts on other threads.
// An edge record rewritten in place keeps its ends, which stay findable from
// both sides exactly once, and its deletion takes every edge entry with it.
TEST_F(LeanStatementsTest, EdgesRewrittenInPlaceStayFoundOnce) {
  run("CREATE p:a; CREATE p:b; RELATE p:a->likes->p:b SET w = 0");
  const std::string key = rows("SELECT VALUE record::id(id) FROM likes")[0].get<std::string>();
  for (int w = 1; w <= 3; ++w) {
    run("UPDATE type::record('likes', $k) SET w = $w", {{"k", key}, {"w", w}});
    run("UPSERT type::record('likes', $k) MERGE {w: $w}", {{"k", key}, {"w", w}});
  }
  EXPECT_EQ(rows("SELECT VALUE ->likes.w FROM p:a"), json::parse("[[3]]"));
  EXPECT_EQ(rows("SELECT VALUE <-likes<-p FROM p:b"), json::parse(R"([["p:a"]])"));
  EXPECT_EQ(rows("SELECT VALUE w FROM likes WHERE in = p:a AND out = p:b"), json::array({3}));
  run("DELETE type::record('likes', $k)", {{"k", key}});
  EXPECT_EQ(rows("SELECT VALUE ->likes FROM p:a"), json::parse("[[]]"));
  EXPECT_EQ(rows("SELECT VALUE <-likes FROM p:b"), json::parse("[[]]"));
}

TEST_F(LeanStatementsTest, DefinitionChangesReachEveryLaterCall) {
  run("DEFINE TABLE t SCHEMAFULL; DEFINE FIELD n ON t TYPE int");
  run("UPSERT t:1 CONTENT {n: 1}");
  run("DEFINE FIELD OVERWRITE n ON t TYPE string");
  EXPECT_NE(error_of("UPSERT t:1 CONTENT {n: 2}").find("expected a string"), std::string::npos);
  run("DEFINE FIELD m ON t TYPE int; UPSERT t:1 CONTENT {n: 'a', m: 3}");
  EXPECT_EQ(rows("SELECT n, m FROM t:1"), json::array({{{"n", "a"}, {"m", 3}}}));
  run("DEFINE INDEX tm ON t FIELDS m UNIQUE");
  EXPECT_NE(error_of("UPSERT t:2 CONTENT {n: 'b', m: 3}").find("already contains"), std::string::npos);
  run("REMOVE TABLE t");
  EXPECT_EQ(error_of("SELECT * FROM t"), "The table 't' does not exist");
  run("UPSERT t:1 CONTENT {n: 5}");  // defined again, schemaless now
  EXPECT_EQ(rows("SELECT VALUE n FROM t"), json::array({5}));

  run("DEFINE TABLE c SCHEMAFULL; DEFINE FIELD n ON c TYPE int");
  std::atomic<bool> changed{false};
  std::atomic<int> written{0}, stale{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < 3; ++w) {
    writers.emplace_back([&, w] {
      // Until 50 writes have started after the change.
      for (int i = 0, late = 0; late < 50; ++i) {
        const bool after_change = changed.load();
        late += after_change ? 1 : 0;
        auto r = db_->query("UPSERT type::record('c', $k) CONTENT {n: $n}", {{"k", w * 100000 + i}, {"n", i}});
        if (!r || !check(*r)) continue;
        ++written;
        if (after_change) ++stale;  // written under the old type
      }
    });
  }
  while (written.load() < 30) std::this_thread::sleep_for(std::chrono::microseconds(200));
  run("DEFINE FIELD OVERWRITE n ON c TYPE string");
  changed = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(stale.load(), 0);
}

// Writers upsert whole records directly while others update the same record
// in transactions. A transaction that read the record before a direct write
// must not commit over it: every update that starts after a direct write has
// returned sees that write or a later one.
TEST_F(LeanStatementsTest, DirectUpsertsAreNeverLostToStaleTransactions) {
  run("UPSERT r:one CONTENT {b: 0, n: 0}");
  std::atomic<int64_t> published{0};
  std::atomic<bool> done{false};
  std::atomic<int> lost{0}, failed{0};
  std::thread upserter([&] {
    for (int64_t b = 1; b <= 400; ++b) {
      // Both roads: the statement, and the record operation.
      bool ok = false;
      if (b % 2) {
        auto r = db_->query("UPSERT r:one CONTENT {b: $b, n: 0}", {{"b", b}});
        ok = r && check(*r);
      } else {
        ok = static_cast<bool>(db_->upsert_record("r", "one", {{"b", b}, {"n", 0}}));
      }
      if (!ok) ++failed;
      published = b;
      std::this_thread::sleep_for(std::chrono::microseconds(100));  // a pace the updaters interleave with
    }
    done = true;
  });
  std::vector<std::thread> updaters;
  for (int u = 0; u < 3; ++u) {
    updaters.emplace_back([&] {
      while (!done.load()) {
        const int64_t floor = published.load();
        auto r = db_->query("UPDATE r:one SET n += 1");
        if (!r || !check(*r)) {
          ++failed;
          continue;
        }
        const json& after = (*r)[0].result;
        if (after.size() != 1 || after[0]["b"].get<int64_t>() < floor) ++lost;
      }
    });
  }
  upserter.join();
  for (auto& t : updaters) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(lost.load(), 0);
  EXPECT_EQ(rows("SELECT VALUE b FROM r:one"), json::array({400}));
}

}  // namespace
}  // namespace vumo::db::testing
