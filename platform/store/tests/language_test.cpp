// The query language beyond the store's own texts: bound parameters,
// transactions, user-visible restrictions, parse errors, expressions.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "store_fixture.hpp"
#include "wait_until.hpp"

namespace vumo::db::testing {
namespace {

using nlohmann::json;

class LanguageTest : public StoreTest {};

TEST_F(LanguageTest, ParametersAreValuesNeverText) {
  run("DEFINE TABLE notes");
  const std::string hostile = "x'; DELETE notes; --";
  run("CREATE notes:keep CONTENT {a: 1}");
  run("UPSERT type::record($t, $i) CONTENT $c", {{"t", "notes"}, {"i", hostile}, {"c", {{"v", hostile}}}});
  EXPECT_EQ(rows("SELECT v FROM notes WHERE v = $v", {{"v", hostile}}), json::array({{{"v", hostile}}}));
  EXPECT_EQ(rows("SELECT count() AS n FROM notes GROUP ALL"), json::array({{{"n", 2}}}));
  // A text parameter never turns into a record id, even when it looks like one.
  EXPECT_EQ(rows("SELECT * FROM notes WHERE id = $i", {{"i", "notes:keep"}}), json::array());
  EXPECT_EQ(rows("SELECT a FROM notes WHERE id = type::record($i)", {{"i", "notes:keep"}}), json::array({{{"a", 1}}}));
  // Missing parameters are NONE.
  EXPECT_EQ(rows("RETURN $nothing"), json(nullptr));
}

TEST_F(LanguageTest, ParseErrorsRunNothing) {
  run("DEFINE TABLE t");
  auto r = db_->query("CREATE t:1 CONTENT {a: 1}; SELECT * FROM t WHERE");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Parse error"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("line 1"), std::string::npos) << r.error();
  EXPECT_EQ(rows("SELECT * FROM t"), json::array());
  for (const char* bad : {"SELECT", "SELECT * FROM t WHERE (a = 1", "CREATE t:1 CONTENT {a 1}", "DEFINE TABLE",
                          "SELECT * FROM t; garbage here", "SELECT 'unterminated FROM t", "DEFINE FIELD f ON t TYPE",
                          "DEFINE TABLE t CHANGEFEED 3days", "DEFINE TABLE t CHANGEFEED 1h5"}) {
    EXPECT_FALSE(db_->query(bad)) << bad;
  }
}

TEST_F(LanguageTest, CommentsAndWhitespace) {
  EXPECT_EQ(rows("-- a comment\n  /* block */ RETURN 1 + 2; // trailing\n# hash comment"), json(3));
}

TEST_F(LanguageTest, EachStatementIsAtomicAndIndependent) {
  run("DEFINE TABLE t SCHEMAFULL; DEFINE FIELD a ON t TYPE int; DEFINE FIELD b ON t TYPE string");
  // The first statement writes two records but the second one is refused, so neither lands.
  auto r = db_->query(
      "CREATE t:1 CONTENT {a: 1, b: 'x'}; CREATE [t:2, t:3] CONTENT {a: 2}; CREATE t:4 CONTENT {a: 4, b: 'y'}");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 3u);
  EXPECT_TRUE((*r)[0].ok());
  EXPECT_FALSE((*r)[1].ok());
  EXPECT_TRUE((*r)[2].ok());
  EXPECT_EQ(rows("SELECT VALUE a FROM t ORDER BY a"), json::array({1, 4}));
}

TEST_F(LanguageTest, TransactionsApplyAllOrNothing) {
  run("DEFINE TABLE t; DEFINE INDEX ua ON t FIELDS a UNIQUE");
  auto r = db_->query("BEGIN; CREATE t:1 CONTENT {a: 1}; CREATE t:2 CONTENT {a: 1}; COMMIT;");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].error, "The query was not executed due to a failed transaction");
  EXPECT_NE((*r)[1].error->find("`ua`"), std::string::npos);
  EXPECT_EQ(rows("SELECT * FROM t"), json::array());

  r = db_->query("BEGIN TRANSACTION; CREATE t:1 CONTENT {a: 1}; CANCEL TRANSACTION; CREATE t:5 CONTENT {a: 5}");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 2u);
  EXPECT_FALSE((*r)[0].ok());
  EXPECT_TRUE((*r)[1].ok());
  EXPECT_EQ(rows("SELECT VALUE a FROM t"), json::array({5}));

  run("BEGIN; LET $x = 7; CREATE t:7 SET a = $x; COMMIT; CREATE t:8 SET a = $x + 1");
  EXPECT_EQ(rows("SELECT VALUE a FROM t ORDER BY a"), json::array({5, 7, 8}));

  QueryOptions all;
  all.one_transaction = true;
  r = db_->query("CREATE t:9 CONTENT {a: 9}; CREATE t:10 CONTENT {a: 5}", json::object(), all);
  ASSERT_TRUE(r);
  EXPECT_FALSE(check(*r));
  EXPECT_EQ(rows("SELECT VALUE a FROM t ORDER BY a"), json::array({5, 7, 8}));
}

TEST_F(LanguageTest, CreateUpsertUpdateDelete) {
  run("DEFINE TABLE t");
  EXPECT_EQ(rows("CREATE t:1 SET a = 1, tags = ['x']"), json::array({{{"id", "t:1"}, {"a", 1}, {"tags", {"x"}}}}));
  EXPECT_NE(error_of("CREATE t:1 SET a = 2").find("already exists"), std::string::npos);
  EXPECT_EQ(rows("UPDATE t:1 SET a += 2, tags += 'y', b.c = 'deep'"),
            json::array({{{"id", "t:1"}, {"a", 3}, {"tags", {"x", "y"}}, {"b", {{"c", "deep"}}}}}));
  EXPECT_EQ(rows("UPDATE t:1 MERGE {z: true, a: NONE}"),
            json::array({{{"id", "t:1"}, {"tags", {"x", "y"}}, {"b", {{"c", "deep"}}}, {"z", true}}}));
  EXPECT_EQ(rows("UPDATE t:nobody SET a = 1"), json::array());
  EXPECT_EQ(rows("UPSERT t:2 SET a = 5 RETURN NONE"), json::array());
  EXPECT_EQ(rows("UPSERT t:2 CONTENT {b: 1}"), json::array({{{"id", "t:2"}, {"b", 1}}}));
  EXPECT_EQ(rows("SELECT VALUE record::id(id) FROM t ORDER BY id"), json::array({1, 2}));
  run("DELETE t WHERE b = 1");
  EXPECT_EQ(rows("SELECT VALUE id FROM t"), json::array({"t:1"}));
  run("DELETE t:1");
  EXPECT_EQ(rows("SELECT * FROM t"), json::array());
  EXPECT_EQ(rows("DELETE nowhere WHERE a = 1"), json::array());
}

// A write names its records singly, in a list or through a parameter; each
// form reaches exactly the records it names, and a list with a value that is
// not a record changes nothing.
TEST_F(LanguageTest, WriteTargetsNameTheirRecords) {
  run("DEFINE TABLE t");
  run("CREATE t:1 CONTENT {a: 1}; CREATE t:2 CONTENT {a: 2}; CREATE t:3 CONTENT {a: 3}");
  struct Case {
    const char* text;
    json params;
    json rows;      // what the statement returns
    json a_values;  // every record's `a` afterwards, by id
  };
  const Case cases[] = {
      {"UPDATE t:2 CONTENT {a: 20}", nullptr, json::array({{{"id", "t:2"}, {"a", 20}}}), json::array({1, 20, 3})},
      {"UPDATE [t:1, t:9, t:3] SET a += 100", nullptr,
       json::array({{{"id", "t:1"}, {"a", 101}}, {{"id", "t:3"}, {"a", 103}}}), json::array({101, 20, 103})},
      {"UPDATE type::record('t', $i) CONTENT $c RETURN BEFORE",
       {{"i", 1}, {"c", {{"a", 7}}}},
       json::array({{{"id", "t:1"}, {"a", 101}}}),
       json::array({7, 20, 103})},
      {"UPDATE [type::record('t', 3)] SET a += 2 RETURN NONE", nullptr, json::array(), json::array({7, 20, 105})},
      {"UPDATE [t:1, 'x'] SET a = 0", nullptr, nullptr, json::array({7, 20, 105})},
  };
  for (const auto& c : cases) {
    if (c.rows.is_null()) {
      EXPECT_NE(error_of(c.text, c.params).find("Can not execute the statement"), std::string::npos) << c.text;
    } else {
      EXPECT_EQ(rows(c.text, c.params), c.rows) << c.text;
    }
    EXPECT_EQ(rows("SELECT VALUE a FROM t ORDER BY id"), c.a_values) << c.text;
  }
}

// Bound objects keep every member, nested ones and nulls included, whatever
// order the caller wrote them in.
TEST_F(LanguageTest, BoundObjectsRoundTripWhole) {
  run("DEFINE TABLE t");
  const json content = json::parse(R"({"z": 1, "a": {"y": [1, {"k": "v", "b": null}], "b": true}, "m": "x"})");
  EXPECT_EQ(rows("UPSERT t:1 CONTENT $c", {{"c", content}}),
            json::array({json::parse(
                R"({"a": {"b": true, "y": [1, {"b": null, "k": "v"}]}, "id": "t:1", "m": "x", "z": 1})")}));
  EXPECT_EQ(rows("RETURN $c", {{"c", content}}), content);
}

TEST_F(LanguageTest, SelectClauses) {
  run("CREATE t:1 CONTENT {g: 'a', n: 3, f: 1.5, s: 'Hello'};"
      "CREATE t:2 CONTENT {g: 'b', n: 1, f: 2.5, friend: t:1, pals: [t:3]};"
      "CREATE t:3 CONTENT {g: 'a', n: 2, f: 0.5}; CREATE t:4 CONTENT {g: 'b', n: 2}");
  struct Q {
    std::string text;
    json params;
    json want;
  };
  const std::vector<Q> cases = {
      {"SELECT VALUE n FROM t ORDER BY g DESC, n ASC", {}, {1, 2, 2, 3}},
      {"SELECT VALUE n FROM t ORDER BY n LIMIT $n START 1", {{"n", 2}}, {2, 2}},
      {"SELECT VALUE n FROM t WHERE NOT (g = 'a') OR n > 2 ORDER BY n", {}, {1, 2, 3}},
      {"SELECT VALUE n FROM t WHERE n >= 2 AND n <= 2 ORDER BY id", {}, {2, 2}},
      {"SELECT VALUE n FROM t WHERE g IN ['b'] ORDER BY n", {}, {1, 2}},
      {"SELECT VALUE n FROM t WHERE f IS NONE", {}, {2}},
      {"SELECT g, math::sum(n) AS total, math::max(n) AS top, count() AS c FROM t GROUP BY g",
       {},
       {{{"g", "a"}, {"total", 5}, {"top", 3}, {"c", 2}}, {{"g", "b"}, {"total", 3}, {"top", 2}, {"c", 2}}}},
      {"SELECT g, count() AS c FROM t GROUP BY g ORDER BY c DESC, g DESC",
       {},
       {{{"g", "b"}, {"c", 2}}, {{"g", "a"}, {"c", 2}}}},
      {"SELECT math::sum(f) AS s, math::mean(n) AS m FROM t GROUP ALL", {}, {{{"s", 4.5}, {"m", 2.0}}}},
      {"SELECT <int> f AS i, <float> n AS x, <string> n AS str FROM t:1", {}, {{{"i", 1}, {"x", 3.0}, {"str", "3"}}}},
      {"SELECT string::lowercase(s) AS l, string::ends_with(s, 'lo') AS e, string::len(s) AS len FROM t:1",
       {},
       {{{"l", "hello"}, {"e", true}, {"len", 5}}}},
      {"SELECT n * 2 + 1 AS v, n / 2 AS h, record::tb(id) AS tb FROM t:3", {}, {{{"v", 5}, {"h", 1}, {"tb", "t"}}}},
      {"SELECT n, s FROM t:2", {}, {{{"n", 1}}}},
      {"SELECT meta.x AS deep.y FROM t:1", {}, json::array({json::object()})},
      {"SELECT * FROM ONLY t:9", {}, nullptr},
      {"SELECT VALUE n FROM (SELECT n FROM t WHERE g = 'a') ORDER BY n", {}, {2, 3}},
      {"SELECT VALUE n FROM [t:1, t:2] ORDER BY n", {}, {1, 3}},
      {"RETURN [1, 2] CONTAINS 2 AND 'abc' CONTAINS 'b' AND 3 NOT IN [1, 2]", {}, true},
      {"RETURN 1 = 1.0 AND 'b' > 'a' AND NONE != NULL", {}, true},
      {"RETURN $p.a[1]", {{"p", {{"a", {10, 20}}}}}, 20},
      {"SELECT VALUE friend.n FROM t:2 FETCH friend", {}, {3}},
      {"SELECT friend, pals FROM t:2 FETCH friend, pals",
       {},
       json::parse(R"([{"friend": {"id": "t:1", "g": "a", "n": 3, "f": 1.5, "s": "Hello"},
                        "pals": [{"id": "t:3", "g": "a", "n": 2, "f": 0.5}]}])")},
  };
  for (const auto& q : cases) EXPECT_EQ(rows(q.text, q.params), q.want) << q.text;
}

TEST_F(LanguageTest, LimitMustBeANonNegativeInteger) {
  run("CREATE t:1");
  EXPECT_NE(error_of("SELECT * FROM t LIMIT $n", {{"n", -1}}).find("LIMIT"), std::string::npos);
  EXPECT_NE(error_of("SELECT * FROM t LIMIT $n", {{"n", "5"}}).find("LIMIT"), std::string::npos);
}

TEST_F(LanguageTest, UserVisibleQueriesCannotReachSystemTables) {
  run("DEFINE TABLE _secret; CREATE _secret:k CONTENT {v: 1}; DEFINE TABLE notes; CREATE notes:1 CONTENT {v: 2};"
      "DEFINE TABLE doc; RELATE notes:1->links->_secret:k");
  QueryOptions user;
  user.user_visible = true;
  user.read_only = true;
  user.reserved_tables = {"doc"};
  auto err = [&](std::string_view text, json params = json::object()) {
    auto r = db_->query(text, params, user);
    if (!r) return r.error();
    auto c = check(*r);
    return c ? std::string() : c.error();
  };
  EXPECT_EQ(err("SELECT * FROM notes"), "");
  for (const char* text : {"SELECT * FROM _secret", "SELECT * FROM type::record('_secret', 'k')",
                           "SELECT * FROM type::record($t, 'k')", "SELECT ->links->_secret.* AS s FROM notes",
                           "SELECT (SELECT * FROM _secret) AS s FROM notes", "SELECT * FROM doc"}) {
    EXPECT_NE(err(text, {{"t", "_secret"}}).find("reserved"), std::string::npos) << text;
  }
  EXPECT_NE(err("CREATE notes:2 CONTENT {v: 3}").find("Only SELECT"), std::string::npos);
  EXPECT_NE(err("DELETE notes").find("Only SELECT"), std::string::npos);
  EXPECT_EQ(rows("SELECT count() AS n FROM notes GROUP ALL"), json::array({{{"n", 1}}}));
}

TEST_F(LanguageTest, RecordOperations) {
  ASSERT_TRUE(db_->upsert_record("_doc", "a/b c", {{"content", "x"}}));
  auto got = db_->select_record("_doc", "a/b c");
  ASSERT_TRUE(got);
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ((**got)["content"], "x");
  auto missing = db_->select_record("nowhere", "k");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->has_value());
  EXPECT_NE(db_->create_record("_doc", "a/b c", json::object()).error().find("already exists"), std::string::npos);
  ASSERT_TRUE(db_->delete_record("_doc", "a/b c"));
  auto gone = db_->select_record("_doc", "a/b c");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());
}

TEST_F(LanguageTest, NamespacesAndDatabasesAreSeparate) {
  run("CREATE t:1 CONTENT {v: 'swarm'}");
  run("USE NS vumo DB other; CREATE t:1 CONTENT {v: 'other'}");
  EXPECT_EQ(rows("SELECT VALUE v FROM t"), json::array({"other"}));
  run("USE DB swarm");
  EXPECT_EQ(rows("SELECT VALUE v FROM t"), json::array({"swarm"}));
}

TEST_F(LanguageTest, ConcurrentWritersRetryOnConflict) {
  run("CREATE counter:1 SET n = 0");
  std::vector<std::thread> threads;
  std::mutex mu;
  std::vector<std::string> failures;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        auto r = db_->query("UPDATE counter:1 SET n += 1");
        auto c = r ? check(*r) : base::Result<void>(base::Err(r.error()));
        if (!c) {
          std::lock_guard lock(mu);
          failures.push_back(c.error());
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
  EXPECT_EQ(rows("SELECT VALUE n FROM counter:1"), json::array({100}));
}

TEST_F(LanguageTest, IndexesStayInStepWithUpdatesAndDeletes) {
  run("DEFINE TABLE u; DEFINE INDEX ue ON u FIELDS email UNIQUE; DEFINE INDEX ug ON u FIELDS grp, sub");
  run("CREATE u:1 CONTENT {email: 'a', grp: 'x', sub: 1}; CREATE u:2 CONTENT {email: 'b', grp: 'x', sub: 2}");
  run("UPDATE u:1 SET email = 'c', grp = 'y'");
  EXPECT_EQ(rows("SELECT VALUE record::id(id) FROM u WHERE email = 'a'"), json::array());
  EXPECT_EQ(rows("SELECT VALUE record::id(id) FROM u WHERE email = 'c'"), json::array({1}));
  EXPECT_EQ(rows("SELECT VALUE record::id(id) FROM u WHERE grp = 'x'"), json::array({2}));
  EXPECT_EQ(rows("SELECT VALUE record::id(id) FROM u WHERE grp = 'x' AND sub = 2"), json::array({2}));
  EXPECT_EQ(rows("SELECT VALUE record::id(id) FROM u WHERE grp = 'x' AND sub = 1"), json::array());
  run("CREATE u:3 CONTENT {email: 'a'}");  // 'a' was freed by the update
  run("DELETE u:3");
  run("CREATE u:4 CONTENT {email: 'a'}");  // and by the delete
  // Swapping two unique values inside one transaction works.
  run("BEGIN; UPDATE u:4 SET email = 'tmp'; UPDATE u:2 SET email = 'a'; UPDATE u:4 SET email = 'b'; COMMIT");
  EXPECT_EQ(rows("SELECT VALUE email FROM u ORDER BY id"), json::array({"c", "a", "b"}));
  // 1 and 1.0 are the same value for an index, as for =.
  run("DEFINE INDEX un ON u FIELDS num UNIQUE; UPDATE u:1 SET num = 1");
  EXPECT_NE(error_of("UPDATE u:2 SET num = 1.0").find("`un`"), std::string::npos);
  EXPECT_EQ(rows("SELECT VALUE record::id(id) FROM u WHERE num = 1.0"), json::array({1}));
}

// A CONTENT update replaces the record but keeps what the store holds beside
// it in step: index entries follow the new values and an edge keeps its ends.
TEST_F(LanguageTest, ContentUpdatesKeepIndexesAndEdgesInStep) {
  run("DEFINE TABLE u; DEFINE INDEX ue ON u FIELDS email UNIQUE");
  run("CREATE u:1 CONTENT {email: 'a'}");
  EXPECT_EQ(rows("UPDATE u:1 CONTENT {email: 'b'}"), json::array({{{"id", "u:1"}, {"email", "b"}}}));
  EXPECT_EQ(rows("SELECT VALUE record::id(id) FROM u WHERE email = 'a'"), json::array());
  EXPECT_EQ(rows("SELECT VALUE record::id(id) FROM u WHERE email = 'b'"), json::array({1}));
  EXPECT_EQ(error_of("CREATE u:2 CONTENT {email: 'a'}"), "");  // 'a' was freed
  run("CREATE p:1 CONTENT {}; CREATE p:2 CONTENT {}; RELATE p:1->knows->p:2 CONTENT {w: 1}");
  const json edge = rows("SELECT VALUE id FROM knows");
  ASSERT_EQ(edge.size(), 1u);
  run("UPDATE type::record($e) CONTENT {w: 2}", {{"e", edge[0]}});
  EXPECT_EQ(rows("SELECT w, in, out FROM knows"), json::array({{{"w", 2}, {"in", "p:1"}, {"out", "p:2"}}}));
  EXPECT_EQ(rows("SELECT ->knows->p AS to FROM p:1"), json::array({{{"to", json::array({"p:2"})}}}));
}

}  // namespace
}  // namespace vumo::db::testing

namespace vumo::db::testing {
namespace {

TEST_F(LanguageTest, ViewCyclesAndDeepContentFailCleanly) {
  run("DEFINE TABLE a; DEFINE TABLE b AS SELECT * FROM a; DEFINE TABLE c AS SELECT * FROM b;"
      "REMOVE TABLE a; DEFINE TABLE a AS SELECT * FROM c");
  EXPECT_NE(error_of("SELECT * FROM a").find("nested too deeply"), std::string::npos);
  json deep = 1;
  for (int i = 0; i < 150; ++i) deep = json::array({deep});
  EXPECT_NE(error_of("CREATE t:1 CONTENT {v: $d}", {{"d", deep}}).find("deeper"), std::string::npos);
  EXPECT_EQ(error_of("CREATE t:1 CONTENT {v: $d}", {{"d", json::array({json::array({1})})}}), "");
}

TEST_F(LanguageTest, WritesRefuseTableNamesThatAreNotIdentifiers) {
  EXPECT_NE(error_of("CREATE type::record($t, 'k')", {{"t", "bad name"}}).find("invalid table name"),
            std::string::npos);
  EXPECT_NE(error_of("RELATE a:1->`x;y`->b:2").find("invalid"), std::string::npos);
}

}  // namespace
}  // namespace vumo::db::testing

namespace vumo::db::testing {
namespace {

// Random statement soup must come back as results or errors, never crash.
TEST_F(LanguageTest, ArbitraryTextsNeverCrash) {
  run("CREATE t:1 CONTENT {a: 1, b: [1, 2], c: {d: 'x'}}; RELATE t:1->e->t:1");
  static const char* kPieces[] = {"SELECT",      "*",
                                  "FROM",        "t",
                                  "WHERE",       "a",
                                  "=",           "1",
                                  "(",           ")",
                                  "[",           "]",
                                  "{",           "}",
                                  ",",           ";",
                                  "->",          "<-",
                                  "e",           ".",
                                  "GROUP",       "BY",
                                  "ALL",         "ORDER",
                                  "LIMIT",       "$p",
                                  "count()",     "math::sum(",
                                  "<int>",       "'s'",
                                  "\"q\"",       "t:1",
                                  "t:⟨x⟩",       "CREATE",
                                  "UPDATE",      "SET",
                                  "CONTENT",     "DELETE",
                                  "RELATE",      "DEFINE",
                                  "TABLE",       "FIELD",
                                  "INDEX",       "ON",
                                  "TYPE",        "option<",
                                  ">",           "AND",
                                  "OR",          "NOT",
                                  "-",           "+",
                                  "/",           "VALUE",
                                  "AS",          "x",
                                  "NONE",        "type::record(",
                                  "record::id(", "id",
                                  "BEGIN",       "COMMIT",
                                  "CANCEL",      "LET",
                                  "RETURN",      "3d",
                                  "1.5",         ":",
                                  "IF",          "EXISTS",
                                  "REMOVE",      "INFO",
                                  "FOR",         "DB",
                                  "UNIQUE",      "FIELDS",
                                  "IN",          "CONTAINS",
                                  "?",           "|",
                                  "..."};
  uint64_t state = 42;
  auto next = [&] {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return state >> 33;
  };
  ASSERT_TRUE(db_->use("vumo", "soup"));
  run("CREATE t:1 CONTENT {a: 1, b: [1, 2], c: {d: 'x'}}; RELATE t:1->e->t:1");
  for (int i = 0; i < 3000; ++i) {
    std::string text;
    const int n = 1 + static_cast<int>(next() % 14);
    for (int j = 0; j < n; ++j) {
      text += kPieces[next() % std::size(kPieces)];
      text += next() % 4 ? " " : "";
    }
    auto r = db_->query(text, {{"p", {{"x", 1}}}});
    if (r) (void)check(*r);
  }
  ASSERT_TRUE(db_->use("vumo", "swarm"));
  EXPECT_EQ(rows("SELECT VALUE a FROM t:1"), json::array({1}));
}

}  // namespace
}  // namespace vumo::db::testing

namespace vumo::db::testing {
namespace {

// A definition that lands while another call writes never leaves records
// outside the index they should be in: one of the two retries.
TEST_F(LanguageTest, IndexDefinedDuringWritesCoversEveryRecord) {
  run("DEFINE TABLE t");
  std::atomic<bool> failed{false}, defined{false};
  std::atomic<int> written{0};
  // Writes before the definition, while it runs and after it: at least 300,
  // and on until it has landed.
  std::thread writer([&] {
    for (int i = 0; i < 300 || !defined; ++i) {
      auto r = db_->query("CREATE type::record('t', $i) CONTENT {u: $i}", {{"i", i}});
      if (!r || !check(*r)) failed = true;
      written = i + 1;
    }
  });
  EXPECT_TRUE(vumo::testing::wait_until([&] { return written >= 50; }, std::chrono::seconds(30)));
  run("DEFINE INDEX iu ON t FIELDS u UNIQUE");
  defined = true;
  writer.join();
  EXPECT_FALSE(failed.load());
  for (int i = 0; i < written; ++i) {
    ASSERT_EQ(rows("SELECT VALUE record::id(id) FROM t WHERE u = $u", {{"u", i}}), json::array({i})) << i;
  }
}

}  // namespace
}  // namespace vumo::db::testing
