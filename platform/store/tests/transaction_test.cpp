// Many texts as one transaction: all applied or none, each seeing the writes
// before it, and run again from the start after a write conflict.

#include <atomic>
#include <thread>

#include "store_fixture.hpp"

namespace vumo::db::testing {
namespace {

using nlohmann::json;

class TransactionTest : public StoreTest {
 protected:
  int64_t n_of(const std::string& key) {
    auto r = rows("SELECT VALUE n FROM type::record('c', $k)", {{"k", key}});
    return r.is_array() && r.size() == 1 && r[0].is_number_integer() ? r[0].get<int64_t>() : -1;
  }
  // The one value statement 0 of a text answered inside a transaction.
  static int64_t read_n(Transaction& t, const std::string& key) {
    auto r = t.query("SELECT VALUE n FROM type::record('c', $k)", {{"k", key}});
    if (!r || r->empty() || !(*r)[0].result.is_array() || (*r)[0].result.empty()) return -1;
    return (*r)[0].result[0].get<int64_t>();
  }
};

TEST_F(TransactionTest, TextsSeeEachOtherAndCommitTogether) {
  run("UPSERT c:a SET n = 1");
  auto r = db_->transaction([](Transaction& t) -> base::Result<void> {
    const int64_t a = read_n(t, "a");
    VUMO_TRY(t.query("UPSERT c:b SET n = $n", {{"n", a + 1}}));
    const int64_t b = read_n(t, "b");  // the write before, not yet committed
    VUMO_TRY(t.query("UPDATE c:a SET n = $n; UPSERT c:c SET n = $n", {{"n", a + b}}));
    return base::Ok();
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(n_of("a"), 3);
  EXPECT_EQ(n_of("b"), 2);
  EXPECT_EQ(n_of("c"), 3);
}

// Whatever ends the body unsuccessfully, nothing it wrote stays, and the
// answer says why.
TEST_F(TransactionTest, AnyFailureAppliesNothing) {
  run("DEFINE TABLE s SCHEMAFULL; DEFINE FIELD n ON s TYPE int; UPSERT c:a SET n = 1");
  struct Case {
    const char* what;
    const char* failing_text;  // run after a good write; null: the body fails by itself
    const char* error_part;
  };
  const Case cases[] = {
      {"a body error", nullptr, "body gave up"},
      {"a failed statement", "UPSERT s:x SET n = 'text'", "expected a int"},
      {"a text that does not parse", "SELEKT 1", ""},
      {"a nested BEGIN", "BEGIN; UPSERT c:z SET n = 1; COMMIT", "cannot run inside a transaction"},
      {"a definition", "DEFINE FIELD m ON s TYPE int", "cannot run inside a transaction"},
      {"a USE", "USE NS other DB other", "cannot run inside a transaction"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    bool later_refused = false;
    auto r = db_->transaction([&](Transaction& t) -> base::Result<void> {
      VUMO_TRY(t.query("UPDATE c:a SET n = 100; UPSERT c:b SET n = 5"));
      if (!c.failing_text) return base::Err("body gave up");
      (void)t.query(c.failing_text);
      // The transaction stays failed: a later text runs nothing.
      auto later = t.query("UPSERT c:later SET n = 1");
      later_refused = !later || !check(*later);
      return base::Ok();
    });
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    if (c.failing_text) {
      EXPECT_TRUE(later_refused);
    }
    EXPECT_EQ(n_of("a"), 1);
    EXPECT_TRUE(rows("SELECT * FROM c WHERE id != c:a").empty());
  }
}

// A write that lands between the body's read and its commit sends the body
// round again, so its read-then-write never loses that write.
TEST_F(TransactionTest, AConflictRunsTheBodyAgain) {
  run("UPSERT c:a SET n = 1");
  int attempts = 0;
  auto r = db_->transaction([&](Transaction& t) -> base::Result<void> {
    ++attempts;
    auto seen = t.query("UPDATE c:a SET n = n + 0 RETURN AFTER");  // reads the record for update
    VUMO_TRY(seen);
    const int64_t n = read_n(t, "a");
    if (attempts == 1) {
      std::thread other([this] { run("UPDATE c:a SET n = 10"); });
      other.join();
    }
    VUMO_TRY(t.query("UPDATE c:a SET n = $n", {{"n", n + 1}}));
    return base::Ok();
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(n_of("a"), 11);
}

// A CONTENT update needs nothing of the old record but its being there; a
// delete or rewrite landing before the commit still sends the body round,
// so the update never brings a deleted record back nor overwrites unseen.
TEST_F(TransactionTest, AContentUpdateConflictsWithAConcurrentChange) {
  struct Case {
    const char* meanwhile;
    json after;  // c:a at the end
  };
  const Case cases[] = {
      {"DELETE c:a", json::array()},
      {"UPDATE c:a SET n = 10", json::array({{{"id", "c:a"}, {"n", 5}}})},
  };
  for (const auto& c : cases) {
    run("UPSERT c:a SET n = 1");
    int attempts = 0;
    auto r = db_->transaction([&](Transaction& t) -> base::Result<void> {
      ++attempts;
      VUMO_TRY(t.query("UPDATE c:a CONTENT {n: 5}"));
      if (attempts == 1) {
        std::thread other([&] { run(c.meanwhile); });
        other.join();
      }
      return base::Ok();
    });
    ASSERT_TRUE(r) << c.meanwhile << ": " << r.error();
    EXPECT_EQ(attempts, 2) << c.meanwhile;
    EXPECT_EQ(rows("SELECT * FROM c:a"), c.after) << c.meanwhile;
  }
}

TEST_F(TransactionTest, NeedsANamespaceAndDatabase) {
  db_.reset();
  auto db = Database::open(dir_.string());
  ASSERT_TRUE(db);
  db_ = std::move(*db);
  bool ran = false;
  auto r = db_->transaction([&](Transaction&) -> base::Result<void> {
    ran = true;
    return base::Ok();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Specify a namespace and a database to use");
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace vumo::db::testing
