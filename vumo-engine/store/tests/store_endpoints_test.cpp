// The store as the HTTP API's data and secret routes reach it: graph and
// portal texts run as user queries that only read, with the request's values
// bound; a secret write tells when it was stored.

#include <gtest/gtest.h>

#include "durable_store_fixture.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/store_endpoints.hpp"

namespace vumo::engine::store::testing {
namespace {

using nlohmann::json;

class StoreEndpointsTest : public DurableStoreTest {
 protected:
  void SetUp() override {
    DurableStoreTest::SetUp();
    exec("CREATE person:ann SET name = 'Ann', city = 'Oslo'; CREATE person:bo SET name = 'Bo', city = 'Rome'");
    exec(
        "CREATE _user:u1 SET principal_id = 'p1', email = 'owner@example.com', pw_hash = 'secret-hash', created_ms = "
        "1");
  }
};

TEST_F(StoreEndpointsTest, GraphQueriesReadUserTablesWithBoundValues) {
  auto data = make_store_endpoints(store_).data;
  auto rows = data->run_query("SELECT name FROM person WHERE city = $params.city", json{{"city", "Oslo"}}).get();
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_EQ(*rows, std::vector<json>({json{{"name", "Ann"}}}));
  // A value is a value, whatever text it holds.
  auto spliced =
      data->run_query("SELECT name FROM person WHERE city = $params.city", json{{"city", "Oslo' OR true OR city = '"}})
          .get();
  ASSERT_TRUE(spliced) << spliced.error();
  EXPECT_TRUE(spliced->empty());
}

TEST_F(StoreEndpointsTest, GraphAndPortalQueriesNeitherReachSystemTablesNorWrite) {
  auto data = make_store_endpoints(store_).data;
  const char* refused[] = {
      "SELECT * FROM _user",
      "SELECT * FROM (SELECT * FROM _secret)",
      "SELECT * FROM type::record('_user', 'u1')",
      "SELECT * FROM type::record($params.t, $params.k)",
      "LET $x = (SELECT * FROM _session); RETURN $x",
      "CREATE person:eve SET name = 'Eve'",
      "UPDATE person SET city = 'Nowhere'",
      "DELETE person",
      "SELECT name FROM person; DELETE person",
      "DEFINE TABLE leaked AS SELECT * FROM person",
      "REMOVE TABLE person",
  };
  for (const char* text : refused) {
    auto r = data->run_query(text, json{{"t", "_user"}, {"k", "u1"}}).get();
    EXPECT_FALSE(r) << text;
    if (r) {
      EXPECT_EQ(json(*r).dump().find("secret-hash"), std::string::npos) << text;
    }
  }
  for (const char* text : refused) {
    ASSERT_TRUE(save_portal(store_, "p", text));
    EXPECT_FALSE(data->run_portal("p", json{{"t", "_user"}, {"k", "u1"}}).get()) << text;
  }
  // Nothing changed.
  EXPECT_EQ(count("person"), 2);
  EXPECT_EQ(rows("SELECT name, city FROM person ORDER BY name"),
            json::parse(R"([{"city":"Oslo","name":"Ann"},{"city":"Rome","name":"Bo"}])"));
  EXPECT_EQ(count("_user"), 1);
}

// A row reads back as the object written, whatever its member names; the
// record id stays the store's, and queries see the members at the top.
TEST_F(StoreEndpointsTest, TableRowsReadBackAsWritten) {
  auto data = make_store_endpoints(store_).data;
  const char* objects[] = {
      R"({"ab":123})",
      R"({})",
      R"({"id":"mine","ab":1})",
      R"({"id":{"x":1},"in":[1,2],"out":null,"n":null})",
      R"({"_row":{"id":"looks like ours"},"id":7})",
      R"({"_row":5,"nested":{"id":"inner","in":"x"}})",
      R"({"a":"⟨sku-1⟩","f":1.5,"neg":-9223372036854775807,"t":true})",
  };
  for (const char* text : objects) {
    const json written = json::parse(text);
    ASSERT_TRUE(data->put_record("inventory", "sku-1", written, std::nullopt).get()) << text;
    auto read = data->get_record("inventory", "sku-1").get();
    ASSERT_TRUE(read && *read) << text;
    EXPECT_EQ(json::parse(**read), written) << text << " read back as " << **read;
    EXPECT_EQ(**read, written.dump()) << text;
  }
  // Each write replaces the whole row, kept members included.
  ASSERT_TRUE(data->put_record("inventory", "sku-1", json{{"id", "gone"}}, std::nullopt).get());
  ASSERT_TRUE(data->put_record("inventory", "sku-1", json{{"ab", 2}}, std::nullopt).get());
  EXPECT_EQ(*data->get_record("inventory", "sku-1").get(), std::optional<std::string>(R"({"ab":2})"));

  ASSERT_TRUE(data->put_record("inventory", "sku-2", json{{"id", "B-7"}, {"ab", 5}}, std::nullopt).get());
  EXPECT_EQ(rows("SELECT ab, _row.id AS own FROM inventory WHERE ab = 5"), json::parse(R"([{"ab":5,"own":"B-7"}])"));
  EXPECT_EQ(rows("SELECT VALUE id FROM inventory ORDER BY id"),
            json::parse(R"(["inventory:⟨sku-1⟩","inventory:⟨sku-2⟩"])"));

  // Records written another way read as they are, less the store's id.
  exec("CREATE inventory:old CONTENT {_row: {note: 'theirs'}, n: 1}");
  EXPECT_EQ(*data->get_record("inventory", "old").get(),
            std::optional<std::string>(R"({"_row":{"note":"theirs"},"n":1})"));
}

TEST_F(StoreEndpointsTest, ASecretWriteReturnsItsTime) {
  auto secrets = make_store_endpoints(store_).secrets;
  auto at = secrets->put_secret("OPS", "k", base::Bytes{'v'}, "ann").get();
  ASSERT_TRUE(at) << at.error();
  auto listed = secrets->list_secrets("OPS").get();
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].updated_at, *at);
  EXPECT_GT(*at, 0);
}

}  // namespace
}  // namespace vumo::engine::store::testing
