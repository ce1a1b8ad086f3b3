// An UPDATE of one plain record by a CONTENT that reads nothing of it skips
// the optimistic transaction: it holds the record's key from the lookup that
// decides whether it writes until its batch is applied. It must give what the
// transaction gives, and no writer of the key may slip in between.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <set>
#include <thread>

#include "engine.hpp"
#include "parser.hpp"
#include "raw_store_fixture.hpp"
#include "store_fixture.hpp"
#include "txn.hpp"

namespace vumo::db::testing {
namespace {

using nlohmann::json;

TEST(DirectWriteForms, OnlyWritesThatDependOnTheRecordBeingThere) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"UPDATE type::record('t', $k) CONTENT $c", true},
      {"UPDATE t:1 CONTENT {n: 1} RETURN NONE", true},
      {"UPDATE $r CONTENT {n: 1}", true},
      {"UPSERT t:1 CONTENT {n: 1}", true},
      {"UPDATE t:1 CONTENT {n: 1} RETURN BEFORE", false},
      {"UPDATE t:1 CONTENT {n: 1} WHERE n = 0", false},
      {"UPDATE t:1 CONTENT {n: n + 1}", false},
      {"UPDATE t:1 SET n = 1", false},
      {"UPDATE t:1 MERGE {n: 1}", false},
      {"UPDATE t CONTENT {n: 1}", false},
      // A target that reads the store could name another record by the commit.
      {"UPDATE (SELECT VALUE id FROM t LIMIT 1) CONTENT {n: 1}", false},
      {"CREATE t:1 CONTENT {n: 1}", false},
      {"DELETE t:1", false},
  };
  for (const auto& [text, direct] : cases) {
    auto parsed = parse(text);
    ASSERT_TRUE(parsed) << text << ": " << parsed.error();
    ASSERT_EQ(parsed->size(), 1u) << text;
    EXPECT_EQ(may_write_directly(parsed->front()), direct) << text;
  }
}

class HeldKeyTest : public RawStoreFixture {
 protected:
  void SetUp() override { open_with({"k"}); }
  std::string value_of(const std::string& key) {
    std::string v;
    return db_->Get(rocksdb::ReadOptions(), key, &v).ok() ? v : "(none)";
  }

  KeyLocks locks_;
};

// A key is held by one direct unit at a time, and the unit writes nothing
// beside it: another key's stripe could only be taken out of order.
TEST_F(HeldKeyTest, HoldsOnlyOneKeyOfADirectUnit) {
  std::string other = "j";
  while (KeyLocks::stripe_of(other) == KeyLocks::stripe_of("k")) other += "j";
  struct Case {
    const char* name;
    std::function<bool()> allowed;
  };
  const auto unit = [&](Txn::Mode mode, KeyLocks* locks) { return Txn(db_.get(), false, mode, nullptr, locks); };
  const std::vector<Case> cases = {
      {"optimistic", [&] { return bool(unit(Txn::Mode::kOptimistic, &locks_).hold("k")); }},
      {"read-only", [&] { return bool(unit(Txn::Mode::kReadOnly, &locks_).hold("k")); }},
      {"direct without locks", [&] { return bool(unit(Txn::Mode::kDirect, nullptr).hold("k")); }},
      {"twice",
       [&] {
         Txn txn(db_.get(), false, Txn::Mode::kDirect, nullptr, &locks_);
         return txn.hold("k") && txn.hold("k");
       }},
      {"every key, direct", [&] { return bool(unit(Txn::Mode::kDirect, &locks_).hold_all()); }},
      {"every key, without locks", [&] { return bool(unit(Txn::Mode::kOptimistic, nullptr).hold_all()); }},
      {"every key, after a write",
       [&] {
         Txn txn(db_.get(), false, Txn::Mode::kOptimistic, nullptr, &locks_);
         return txn.put("k", "x") && txn.hold_all();
       }},
      {"write beside",
       [&] {
         Txn txn(db_.get(), false, Txn::Mode::kDirect, nullptr, &locks_);
         return txn.hold("k") && txn.put(other, "x");
       }},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(c.allowed()) << c.name;
  }
  EXPECT_EQ(value_of(other), "(none)");
  // The refusals left no stripe taken: a hold, a write and a commit go through.
  Txn txn(db_.get(), false, Txn::Mode::kDirect, nullptr, &locks_);
  ASSERT_TRUE(txn.hold("k"));
  ASSERT_TRUE(txn.put("k", "1"));
  auto c = txn.commit();
  ASSERT_TRUE(c && *c == Txn::CommitOutcome::kCommitted);
  EXPECT_EQ(value_of("k"), "1");
}

// Commits of the held key, optimistic or direct, wait for the holder (one key
// held by a direct unit, or every key by a transaction): what the holder read
// stays true until its own write lands. After it, a direct delete applies; an
// optimistic one, begun before the holder wrote, conflicts.
TEST_F(HeldKeyTest, OtherWritersOfTheKeyWaitForTheHolder) {
  enum Outcome { kPending, kCommitted, kConflict, kFailed };
  for (const bool all : {false, true}) {
    for (auto [mode, outcome, left] : {std::tuple{Txn::Mode::kOptimistic, kConflict, "held"},
                                       std::tuple{Txn::Mode::kDirect, kCommitted, "(none)"}}) {
      SCOPED_TRACE(fmt::format("holder of {}, {} writer", all ? "every key" : "one key",
                               mode == Txn::Mode::kDirect ? "direct" : "optimistic"));
      ASSERT_TRUE(db_->Put(rocksdb::WriteOptions(), "k", "0").ok());
      Txn other(db_.get(), false, mode, nullptr, &locks_);
      ASSERT_TRUE(other.del("k"));
      Txn holder(db_.get(), false, all ? Txn::Mode::kOptimistic : Txn::Mode::kDirect, nullptr, &locks_);
      ASSERT_TRUE(all ? holder.hold_all() : holder.hold("k"));
      auto seen = holder.get("k", true);
      ASSERT_TRUE(seen && *seen);
      EXPECT_EQ(**seen, "0");

      std::atomic<int> done{kPending};
      std::thread writer([&] {
        auto c = other.commit();
        done = !c ? kFailed : *c == Txn::CommitOutcome::kCommitted ? kCommitted : kConflict;
      });
      // Whenever the writer gets here, it must not have passed the holder.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_EQ(done.load(), kPending);
      EXPECT_EQ(value_of("k"), "0");
      EXPECT_TRUE(holder.put("k", "held"));
      auto c = holder.commit();
      EXPECT_TRUE(c && *c == Txn::CommitOutcome::kCommitted);
      writer.join();
      EXPECT_EQ(done.load(), outcome);
      EXPECT_EQ(value_of("k"), left);
    }
  }
}

// The statements run both ways on one store: alone (the direct road where
// the form allows it) and after another statement in one transaction (always
// the optimistic road). Each case starts from the same records.
class DirectUpdateTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    run(kSchema);
    run("DEFINE TABLE plain; DEFINE TABLE ix; DEFINE INDEX ix_email ON ix FIELDS email UNIQUE;"
        "DEFINE TABLE v AS SELECT * FROM plain; CREATE node:a; CREATE node:b");
    const json edge = rows("RELATE node:a -> linked -> node:b SET w = 0");
    ASSERT_EQ(edge.size(), 1u);
    edge_key_ = edge[0]["id"].get<std::string>().substr(std::string("linked:").size());
  }

  void reset() {
    run("DELETE plain; DELETE ix; DELETE _doc; UPSERT plain:1 CONTENT {n: 1}; UPSERT ix:1 CONTENT {email: 'a'};"
        "UPSERT _doc:⟨a/1⟩ CONTENT {content: 'x', updated_at: 1, updated_by: 'u', digest: 'd', corr: 'c'};"
        "UPDATE type::record('linked', $e) SET w = 0",
        {{"e", edge_key_}});
  }

  // Everything the cases can change.
  json state() {
    json all = json::array();
    for (const char* text : {"SELECT * FROM plain ORDER BY id", "SELECT * FROM ix ORDER BY id",
                             "SELECT * FROM _doc ORDER BY id", "SELECT record::id(id) AS k FROM ix WHERE email = 'a'",
                             "SELECT record::id(id) AS k FROM ix WHERE email = 'b'",
                             "SELECT w, record::id(in) AS from, record::id(out) AS to FROM linked",
                             "SELECT VALUE ->linked.w FROM node:a", "SELECT VALUE <-linked<-node FROM node:b"}) {
      all.push_back(rows(text));
    }
    return all;
  }

  struct Outcome {
    json result;
    std::string error;
    json state;
  };
  Outcome alone(const std::string& text, const json& params, const QueryOptions& options = {}) {
    reset();
    auto r = db_->query(text, params, options);
    EXPECT_TRUE(r) << r.error();
    if (!r || r->size() != 1) return {};
    return {(*r)[0].result, (*r)[0].error.value_or(""), state()};
  }
  Outcome in_transaction(const std::string& text, const json& params, QueryOptions options = {}) {
    reset();
    options.one_transaction = true;
    auto r = db_->query("RETURN 0; " + text, params, options);
    EXPECT_TRUE(r) << r.error();
    if (!r || r->size() != 2) return {};
    return {(*r)[1].result, (*r)[1].error.value_or(""), state()};
  }

  std::string edge_key_;
};

TEST_F(DirectUpdateTest, GivesWhatTheTransactionGives) {
  const json doc = {{"content", "y"}, {"updated_at", 2}, {"updated_by", "v"},
                    {"digest", "e"},  {"corr", "f"},     {"extra", 1}};
  struct Case {
    std::string text;
    json params;
    std::string error;  // non-empty: the error contains it; "*": either way
    json returned;      // when not null: the statement's value
  };
  const std::vector<Case> cases = {
      {"UPDATE plain:1 CONTENT $c", {{"c", {{"n", 2}}}}, "", json::array({{{"id", "plain:1"}, {"n", 2}}})},
      {"UPDATE type::record('plain', $k) CONTENT {m: 3} RETURN NONE", {{"k", 1}}, "", json::array()},
      {"UPDATE plain:1 CONTENT {id: plain:9, in: node:a, n: NONE, m: 4}",
       {},
       "",
       json::array({{{"id", "plain:1"}, {"m", 4}}})},
      {"UPDATE plain:1 CONTENT NULL", {}, "", json::array({{{"id", "plain:1"}}})},
      // Nothing there: nothing written, and nothing of the content checked.
      {"UPDATE plain:2 CONTENT {n: 2}", {}, "", json::array()},
      {"UPDATE plain:2 CONTENT [1]", {}, "", json::array()},
      {"UPDATE plain:1 CONTENT [1]", {}, "in a CONTENT clause", nullptr},
      {"UPDATE $r CONTENT {n: 5}", {{"r", "not a record"}}, "*", nullptr},
      // Schemafull: undefined fields dropped, defined ones checked.
      {"UPDATE type::record('_doc', $k) CONTENT $c", {{"k", "a/1"}, {"c", doc}}, "", nullptr},
      {"UPDATE _doc:⟨a/1⟩ CONTENT {content: 5}", {}, "for field `content`", nullptr},
      // Roads the direct write leaves to the transaction.
      {"UPDATE ix:1 CONTENT {email: 'b'}", {}, "", json::array({{{"id", "ix:1"}, {"email", "b"}}})},
      {"UPDATE type::record('linked', $k) CONTENT {w: 5}", {}, "*", nullptr},
      {"UPDATE plain:1 CONTENT {n: 6} RETURN BEFORE", {}, "", json::array({{{"id", "plain:1"}, {"n", 1}}})},
      {"UPDATE v:1 CONTENT {n: 1}", {}, "*", nullptr},
      {"UPDATE nowhere:1 CONTENT {n: 1}", {}, "*", nullptr},
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.text);
    if (c.text.find("linked") != std::string::npos) c.params["k"] = edge_key_;
    const Outcome direct = alone(c.text, c.params);
    const Outcome full = in_transaction(c.text, c.params);
    if (c.error.empty()) {
      EXPECT_EQ(direct.error, "");
    } else if (c.error != "*") {
      EXPECT_NE(direct.error.find(c.error), std::string::npos) << direct.error;
    }
    if (!c.returned.is_null()) {
      EXPECT_EQ(direct.result, c.returned);
    }
    EXPECT_EQ(direct.result, full.result);
    EXPECT_EQ(direct.error, full.error);
    EXPECT_EQ(direct.state, full.state);
  }
}

TEST_F(DirectUpdateTest, HonoursTheCallOptions) {
  QueryOptions user;
  user.user_visible = true;
  user.reserved_tables = {"plain"};
  QueryOptions reader;
  reader.read_only = true;
  for (const auto& [options, error] : std::vector<std::pair<QueryOptions, std::string>>{
           {user, "reserved"},
           {reader, "Only SELECT"},
       }) {
    for (const char* text : {"UPDATE plain:1 CONTENT {n: 2}", "UPDATE _doc:⟨a/1⟩ CONTENT {content: 'z'}"}) {
      SCOPED_TRACE(text);
      const Outcome direct = alone(text, json::object(), options);
      EXPECT_NE(direct.error.find(error), std::string::npos) << direct.error;
      EXPECT_EQ(direct.state, in_transaction("RETURN 1", json::object()).state);  // nothing changed
    }
  }
}

// Updaters rewrite a record while it is deleted and created again: an update
// that found the record must never write it back after a delete. Each round
// creates the record (which fails if an update brought it back) and deletes
// it, after which it must stay gone until the next create.
TEST_F(DirectUpdateTest, NeverBringsBackADeletedRecord) {
  std::atomic<bool> done{false};
  std::atomic<int> odd{0};
  std::vector<std::thread> updaters;
  for (int u = 0; u < 3; ++u) {
    updaters.emplace_back([&] {
      while (!done.load()) {
        auto r = db_->query("UPDATE plain:x CONTENT {n: 1}");
        if (!r || !check(*r)) {
          ++odd;
          continue;
        }
        const json& got = (*r)[0].result;
        if (got != json::array() && got != json::array({{{"id", "plain:x"}, {"n", 1}}})) ++odd;
      }
    });
  }
  std::string failure;
  for (int round = 0; round < 300 && failure.empty(); ++round) {
    auto created = db_->query("CREATE plain:x CONTENT {n: 0}");
    auto deleted = db_->query("DELETE plain:x");
    if (!created || !deleted) {
      failure = "a text failed";
    } else if (auto c = check(*created); !c) {
      failure = fmt::format("round {}: {}", round, c.error());
    } else if (auto d = check(*deleted); !d) {
      failure = fmt::format("round {}: {}", round, d.error());
    } else if (auto left = db_->query("SELECT * FROM plain:x"); !left || !check(*left) || !(*left)[0].result.empty()) {
      failure = fmt::format("round {}: the record came back", round);
    }
  }
  done = true;
  for (auto& t : updaters) t.join();
  EXPECT_EQ(failure, "");
  EXPECT_EQ(odd.load(), 0);
  EXPECT_TRUE(rows("SELECT * FROM plain:x").empty());
}

// Direct updates racing transactions that count in the same record: every
// increment lands on the record as the last direct update left it or later,
// so counting from each update's own mark never loses one.
TEST_F(DirectUpdateTest, SerializeWithTransactionsOnTheSameRecord) {
  run("UPSERT plain:c CONTENT {mark: 0, n: 0}");
  constexpr int kMarks = 200;
  std::atomic<bool> done{false};
  std::atomic<int> failed{0};
  std::vector<std::thread> counters;
  std::vector<std::vector<json>> seen(3);
  for (int t = 0; t < 3; ++t) {
    counters.emplace_back([&, t] {
      while (!done.load()) {
        auto r = db_->query("UPDATE plain:c SET n += 1");
        if (!r || !check(*r) || (*r)[0].result.size() != 1) {
          ++failed;
          continue;
        }
        seen[t].push_back((*r)[0].result[0]);
      }
    });
  }
  for (int mark = 1; mark <= kMarks; ++mark) {
    auto r = db_->query("UPDATE plain:c CONTENT {mark: $m, n: 0}", {{"m", mark}});
    if (!r || !check(*r) || (*r)[0].result != json::array({{{"id", "plain:c"}, {"mark", mark}, {"n", 0}}})) ++failed;
  }
  done = true;
  for (auto& t : counters) t.join();
  EXPECT_EQ(failed.load(), 0);
  // Within one mark the counts a thread saw rise; and over all threads each
  // count of one mark was handed out once.
  std::map<int64_t, std::set<int64_t>> counts;
  for (const auto& list : seen) {
    int64_t last_mark = 0, last_n = 0;
    for (const auto& row : list) {
      const int64_t m = row["mark"].get<int64_t>(), n = row["n"].get<int64_t>();
      EXPECT_GE(m, last_mark);
      if (m == last_mark) {
        EXPECT_GT(n, last_n);
      }
      last_mark = m;
      last_n = n;
      EXPECT_TRUE(counts[m].insert(n).second) << "mark " << m << " count " << n << " twice";
    }
  }
  for (const auto& [mark, ns] : counts) {
    EXPECT_EQ(*ns.rbegin(), static_cast<int64_t>(ns.size())) << "mark " << mark << " lost a count";
  }
  const json last = rows("SELECT mark, n FROM plain:c");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0]["mark"], kMarks);
  EXPECT_EQ(last[0]["n"].get<int64_t>(), static_cast<int64_t>(counts[kMarks].size()));
}

}  // namespace
}  // namespace vumo::db::testing
