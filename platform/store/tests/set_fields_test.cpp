// Transaction::set_fields against the UPDATE ... SET statement it stands in
// for: two copies of one store, one rewritten each way, hold the same bytes
// under every key afterwards, and fail with the same errors.

#include <rocksdb/iterator.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <map>
#include <string>
#include <vector>

#include "store_fixture.hpp"
#include "txn.hpp"

namespace vumo::db::testing {
namespace {

using nlohmann::json;

// Typed fields (one widens ints), an index that follows a changed field,
// edges with their in/out entries, and plain records with and without the
// fields set, a nested member and one of another table.
constexpr const char* kSeed =
    "DEFINE TABLE w SCHEMAFULL; DEFINE FIELD kind ON w TYPE string; DEFINE FIELD n ON w TYPE option<float>;"
    "DEFINE FIELD value ON w TYPE option<string>; DEFINE INDEX w_kind ON w FIELDS kind;"
    "CREATE w:a SET kind = 'old', n = 1.5, value = 'x'; CREATE w:b SET kind = 'other';"
    "CREATE n:one SET name = 'one'; CREATE n:two SET name = 'two';"
    "RELATE n:one -> e -> n:two SET kind = 'k', value = 'v', created_by = 'u';"
    "RELATE n:two -> e -> n:one SET kind = 'k';"
    "CREATE p:full SET kind = 'a', value = 'b', extra = {deep: [1, 2]}; CREATE p:bare SET other = true;"
    "CREATE q:full SET kind = 'a';";

struct Case {
  const char* name;
  std::string table;
  std::vector<std::string> keys;  // "*" is every record of the table
  json fields;
};

std::map<std::string, std::string> stored_bytes(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  auto db = open_rocksdb(dir.string(), false);
  EXPECT_TRUE(db) << db.error();
  if (!db) return out;
  std::unique_ptr<rocksdb::Iterator> it((*db)->NewIterator(rocksdb::ReadOptions()));
  for (it->SeekToFirst(); it->Valid(); it->Next()) out[it->key().ToString()] = it->value().ToString();
  return out;
}

std::vector<std::string> all_keys(Database& db, const std::string& table) {
  auto r = db.query("SELECT VALUE record::id(id) FROM " + table);
  std::vector<std::string> keys;
  if (r && !r->empty() && (*r)[0].result.is_array()) {
    for (const auto& k : (*r)[0].result) keys.push_back(k.get<std::string>());
  }
  return keys;
}

// The statement form: one UPDATE over the records, each field a parameter.
base::Result<void> by_statement(Transaction& t, const std::string& table, const std::vector<std::string>& keys,
                                const json& fields) {
  json params = fields;
  std::string text = "UPDATE [";
  for (size_t i = 0; i < keys.size(); ++i) {
    const std::string name = "r" + std::to_string(i);
    text += (i ? ", " : "") + ("type::record('" + table + "', $" + name + ")");
    params[name] = keys[i];
  }
  text += "] SET ";
  bool first = true;
  for (const auto& [k, v] : fields.items()) {
    text += (first ? "" : ", ") + k + " = $" + k;
    first = false;
  }
  text += " RETURN NONE";
  VUMO_TRY(t.query(text, params));
  return base::Ok();
}

// A store holding kSeed.
std::filesystem::path seeded_store() {
  const auto dir = temp_store_dir();
  auto db = Database::open(dir.string());
  EXPECT_TRUE(db) << db.error();
  if (!db || !(*db)->use("vumo", "swarm")) return dir;
  auto r = (*db)->query(kSeed);
  EXPECT_TRUE(r && check(*r)) << (r ? check(*r).error() : r.error());
  return dir;
}

// The bytes under every key of a copy of `seeded` once `write` ran on it;
// the error it answered, if any, in `error`.
std::map<std::string, std::string> bytes_after(const std::filesystem::path& seeded,
                                               const std::function<base::Result<void>(Database&)>& write,
                                               std::string& error) {
  const auto dir = temp_store_dir();
  std::filesystem::copy(seeded, dir, std::filesystem::copy_options::recursive);
  {
    auto db = Database::open(dir.string());
    EXPECT_TRUE(db) << db.error();
    if (db && (*db)->use("vumo", "swarm")) {
      if (auto r = write(**db); !r) error = r.error();
    }
  }
  auto out = stored_bytes(dir);
  std::filesystem::remove_all(dir);
  return out;
}

TEST(SetFieldsTest, StoresTheBytesOfTheStatement) {
  const std::vector<Case> cases = {
      {"existing and missing records, fields added and replaced",
       "p",
       {"full", "bare", "gone"},
       {{"kind", "k2"}, {"value", "v2"}, {"created_by", "me"}, {"created_at", 1234}}},
      {"a null and a nested value", "p", {"*"}, {{"value", nullptr}, {"extra", {{"a", json::array({1, "x"})}}}}},
      {"edges keep their ends and entries; id, in and out are not set",
       "e",
       {"*"},
       {{"kind", "k3"}, {"value", "v3"}, {"in", "n:two"}, {"id", "e:zzz"}, {"created_at", 99}}},
      {"schema widens, keeps only defined fields, moves the index entry",
       "w",
       {"a", "b"},
       {{"kind", "new"}, {"n", 2}, {"undefined", "dropped"}}},
      {"a field of the wrong type fails the same way", "w", {"a"}, {{"n", "not a number"}}},
      {"a table that does not exist", "nothing", {"x"}, {{"kind", "k"}}},
      {"no records", "p", {}, {{"kind", "k"}}},
      {"a key twice", "q", {"full", "full"}, {{"kind", "b"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto seeded = seeded_store();
    std::map<std::string, std::string> after[2];
    std::string errors[2];
    for (int way = 0; way < 2; ++way) {
      after[way] = bytes_after(
          seeded,
          [&](Database& db) {
            auto keys = c.keys;
            if (keys == std::vector<std::string>{"*"}) keys = all_keys(db, c.table);
            EXPECT_TRUE(c.table == "nothing" || c.keys.empty() || !keys.empty());
            return db.transaction([&](Transaction& t) -> base::Result<void> {
              if (way == 0) return by_statement(t, c.table, keys, c.fields);
              return t.set_fields(c.table, keys, c.fields);
            });
          },
          errors[way]);
    }
    std::filesystem::remove_all(seeded);
    EXPECT_EQ(errors[0], errors[1]);
    EXPECT_FALSE(after[0].empty());
    EXPECT_EQ(after[0], after[1]);
  }
}

// set_chosen_fields against UPDATE statements over the same records: each
// record's choice goes by its key here, so the statement form can group them.
TEST(SetFieldsTest, ChosenFieldsStoreTheBytesOfTheStatements) {
  using Choice = std::function<std::optional<size_t>(const std::string& key)>;
  struct ChosenCase {
    const char* name;
    std::string table;
    std::vector<json> sets;
    Choice choose;
  };
  const std::vector<ChosenCase> cases = {
      {"the index follows the changed field, schema widens and drops, one record left alone",
       "w",
       {{{"kind", "new"}, {"n", 2}, {"undefined", "dropped"}}},
       [](const std::string& k) { return k == "a" ? std::optional<size_t>(0) : std::nullopt; }},
      {"edges keep their ends and entries, two sets over them",
       "e",
       {{{"kind", "k3"}, {"value", "v3"}, {"in", "n:two"}, {"created_at", 99}}, {{"kind", "k4"}, {"created_by", "x"}}},
       [n = std::make_shared<size_t>(0)](const std::string&) { return std::optional<size_t>((*n)++ % 2); }},
      {"records with and without the fields, nested and null values",
       "p",
       {{{"value", nullptr}, {"extra", {{"a", json::array({1, "x"})}}}}, {{"kind", "k2"}, {"created_at", 1234}}},
       [](const std::string& k) { return std::optional<size_t>(k == "full" ? 0 : 1); }},
      {"nothing chosen", "p", {{{"kind", "k"}}}, [](const std::string&) { return std::optional<size_t>(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto seeded = seeded_store();
    // Each copy holds the same keys; the choice is made once, in key order.
    std::vector<std::vector<std::string>> keys_of(c.sets.size());
    {
      auto db = Database::open(seeded.string());
      ASSERT_TRUE(db) << db.error();
      ASSERT_TRUE((*db)->use("vumo", "swarm"));
      for (const auto& key : all_keys(**db, c.table)) {
        if (auto set = c.choose(key)) keys_of[*set].push_back(key);
      }
    }
    const auto by_statements = [&](Transaction& t) -> base::Result<void> {
      for (size_t i = 0; i < c.sets.size(); ++i) {
        if (!keys_of[i].empty()) VUMO_TRY(by_statement(t, c.table, keys_of[i], c.sets[i]));
      }
      return base::Ok();
    };
    const auto by_choice = [&](Transaction& t) {
      return t.set_chosen_fields(c.table, [&](const std::vector<Value>& records) {
        Transaction::FieldChoice choice{c.sets, {}};
        for (const auto& rec : records) {
          const auto& key = std::get<std::string>(rec.get("id").as_record().key);
          std::optional<size_t> set;
          for (size_t i = 0; i < keys_of.size() && !set; ++i) {
            if (std::find(keys_of[i].begin(), keys_of[i].end(), key) != keys_of[i].end()) set = i;
          }
          choice.per_record.push_back(set);
        }
        return base::Result<Transaction::FieldChoice>(std::move(choice));
      });
    };
    std::map<std::string, std::string> after[2];
    std::string errors[2];
    after[0] = bytes_after(
        seeded, [&](Database& db) { return db.transaction(by_statements); }, errors[0]);
    after[1] = bytes_after(
        seeded, [&](Database& db) { return db.transaction(by_choice); }, errors[1]);
    std::filesystem::remove_all(seeded);
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");
    EXPECT_FALSE(after[0].empty());
    EXPECT_EQ(after[0], after[1]);
  }
}

// A failed call fails the transaction as a failed statement does: a field of
// the wrong type; for a chosen rewrite, a table that is not there (as reading
// it fails) and a choice that does not name one entry per record or names a
// set that is not there. Nothing the transaction wrote before is applied.
TEST(SetFieldsTest, AFailureFailsTheTransaction) {
  const auto dir = temp_store_dir();
  {
    auto db = Database::open(dir.string());
    ASSERT_TRUE(db) << db.error();
    ASSERT_TRUE((*db)->use("vumo", "swarm"));
    auto seeded = (*db)->query(kSeed);
    ASSERT_TRUE(seeded && check(*seeded));
    const json change = {{"kind", "changed"}};
    const auto choosing = [&](std::string table, std::function<std::vector<std::optional<size_t>>(size_t)> pick) {
      return [=](Transaction& t) {
        (void)t.set_chosen_fields(table, [&](const std::vector<Value>& records) {
          return base::Result<Transaction::FieldChoice>(Transaction::FieldChoice{{change}, pick(records.size())});
        });
      };
    };
    using Choices = std::vector<std::optional<size_t>>;
    const std::vector<std::pair<std::function<void(Transaction&)>, std::string>> failing = {
        {[](Transaction& t) {
           (void)t.set_fields("w", {"a"}, {{"n", "not a number"}});
         },
         "for field `n`"},
        {choosing("nothing", [](size_t n) { return Choices(n, 0); }), "The table 'nothing' does not exist"},
        {choosing("p", [](size_t n) { return Choices(n - 1, 0); }), "one per record"},
        {choosing("p", [](size_t n) { return Choices(n, 1); }), "not there"},
    };
    for (const auto& [call, error] : failing) {
      SCOPED_TRACE(error);
      auto r = (*db)->transaction([&](Transaction& t) -> base::Result<void> {
        EXPECT_TRUE(t.set_fields("p", {"full"}, change));
        EXPECT_TRUE(t.set_fields("q", {"full"}, change));
        call(t);
        return base::Ok();
      });
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().find(error), std::string::npos) << r.error();
      for (const char* rec : {"p:full", "q:full"}) {
        auto kind = (*db)->query(std::string("SELECT VALUE kind FROM ") + rec);
        ASSERT_TRUE(kind);
        EXPECT_EQ((*kind)[0].result, json::array({"a"})) << rec;
      }
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vumo::db::testing
