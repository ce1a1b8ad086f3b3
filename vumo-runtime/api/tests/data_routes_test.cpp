// The document and table-row routes on a loopback server over an in-memory
// store: the family gate, the key rules, the size and UTF-8 limits, who a
// write is recorded as, rows against documents, the write notices and the
// incidents of a failing store.

#include <gtest/gtest.h>

#include <regex>

#include "data_test_support.hpp"
#include "vumo/base/encoding.hpp"

namespace vumo::runtime::api::testing {
namespace {

const std::regex kWriteId("[0-9a-f]{32}");
const std::regex kIncident("inc_[0-9a-f]{16}");

TEST(DataRoutes, TheFamilyGateComesFirst) {
  DataApi without_api(DataApi::Options{.with_api = false});
  DataApi without_store(DataApi::Options{.with_store = false});
  DataApi api;
  const struct {
    DataApi* server;
    const char* method;
    const char* path;
    std::map<std::string, std::string> headers;
    long status;
    const char* error;
  } cases[] = {
      {&without_api, "GET", "/api/v1/data", admin(), 404, "data API not enabled"},
      {&without_api, "PUT", "/api/v1/data/a", admin(), 404, "data API not enabled"},
      {&without_api, "GET", "/api/v1/graph/g", admin(), 404, "data API not enabled"},
      {&api, "GET", "/api/v1/data", {}, 401, "unauthorized"},
      {&api, "GET", "/api/v1/data/a", bearer("wrong-key"), 401, "unauthorized"},
      {&api, "PUT", "/api/v1/data/a", bearer("ept_whatever"), 401, "unauthorized"},
      {&api, "GET", "/api/v1/graph/g", {}, 401, "unauthorized"},
      // The caller is checked before the key, and the key before the store.
      {&api, "GET", "/api/v1/data/a%20b", {}, 401, "unauthorized"},
      {&without_store, "GET", "/api/v1/data", admin(), 503,
       "data API unavailable (database failed to open — engine is degraded)"},
      {&without_store, "PUT", "/api/v1/data/a%20b", admin(), 503,
       "data API unavailable (database failed to open — engine is degraded)"},
      {&without_store, "GET", "/api/v1/graph/g", admin(), 503,
       "data API unavailable (database failed to open — engine is degraded)"},
  };
  for (const auto& c : cases) {
    auto r = c.server->call(c.method, c.path, c.method == std::string("PUT") ? "x" : "", c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path << " " << r.body;
    EXPECT_EQ(body_json(r), json({{"error", c.error}})) << c.method << " " << c.path;
  }
  EXPECT_TRUE(api.data->docs.empty());
}

TEST(DataRoutes, KeysOutsideTheRulesAreRefusedBeforeTheStore) {
  DataApi api;
  const struct {
    const char* path_key;
    std::string error;
  } cases[] = {
      {"a//b", "invalid key: empty segment (no leading/trailing/double '/')"},
      {"a/", "invalid key: empty segment (no leading/trailing/double '/')"},
      {"a%20b",
       "invalid key: character ' ' not allowed (allowed: a-z A-Z 0-9 _ . : - and '/' as the dataset "
       "separator)"},
      {"a%2Fb%3F",
       "invalid key: character '?' not allowed (allowed: a-z A-Z 0-9 _ . : - and '/' as the dataset "
       "separator)"},
  };
  for (const auto& c : cases) {
    for (const char* method : {"GET", "PUT"}) {
      auto r = api.call(method, std::string("/api/v1/data/") + c.path_key, "x", admin());
      EXPECT_EQ(r.status, 400) << method << " " << c.path_key;
      EXPECT_EQ(body_json(r).value("error", ""), c.error) << method << " " << c.path_key;
    }
  }
  const std::string longest(256, 'k');
  EXPECT_EQ(api.put("/api/v1/data/" + longest, "v").status, 200);
  auto too_long = api.put("/api/v1/data/" + longest + "k", "v");
  EXPECT_EQ(too_long.status, 400);
  EXPECT_EQ(body_json(too_long), json({{"error", "key too long (257 chars, max 256)"}}));
  EXPECT_EQ(api.data->docs.size(), 1u);
}

TEST(DataRoutes, AnAdminWriteIsStoredReadAndListedAsTheKeysIdentity) {
  DataApi api;
  auto put = api.put("/api/v1/data/notes/a", "hello");
  ASSERT_EQ(put.status, 200) << put.body;
  const std::string digest = base::sha256_hex("hello");
  EXPECT_EQ(body_json(put), json({{"digest", digest}, {"key", "notes/a"}, {"updated_at", 1001}}));
  EXPECT_EQ(put.headers["content-type"], "application/json");

  const DocRecord stored = api.data->docs.at("notes/a");
  EXPECT_EQ(stored.updated_by, principals::api_key_identity(kAdminKey));
  EXPECT_EQ(stored.updated_by.rfind("api:", 0), 0u);
  EXPECT_EQ(stored.digest, digest);
  EXPECT_TRUE(std::regex_match(stored.corr, kWriteId)) << stored.corr;
  EXPECT_EQ(stored.cause_event_id, std::nullopt);

  auto notices = api.writes.drain();
  ASSERT_EQ(notices.size(), 1u);
  wires::DataWriteNotice expected{"notes/a", digest, stored.updated_by, stored.corr, std::nullopt, std::nullopt,
                                  5,         true};
  expected.mark = stored.corr;  // the write's own id marks it in the store
  EXPECT_EQ(notices[0], expected);
  // The store had the notice to mark the write with, in the write's commit.
  ASSERT_EQ(api.data->handed.size(), 1u);
  expected.new_record = false;  // known only once written
  EXPECT_EQ(api.data->handed[0], expected);
  // A second write of the key is no new record, and gets its own write id.
  ASSERT_EQ(api.put("/api/v1/data/notes/a", "hello again").status, 200);
  notices = api.writes.drain();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_FALSE(notices[0].new_record);
  EXPECT_NE(notices[0].correlation_id, stored.corr);

  auto got = api.get("/api/v1/data/notes/a");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "hello again");
  EXPECT_EQ(got.headers["content-type"], "text/plain; charset=utf-8");

  ASSERT_EQ(api.put("/api/v1/data/other", "").status, 200);
  auto listed = api.get("/api/v1/data");
  ASSERT_EQ(listed.status, 200);
  const auto list = body_json(listed);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], json({{"digest", base::sha256_hex("hello again")},
                           {"key", "notes/a"},
                           {"size", 11},
                           {"updated_at", 1002},
                           {"updated_by", stored.updated_by}}));
  // An empty body is an empty document with the digest of no bytes.
  EXPECT_EQ(list[1]["digest"], "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(list[1]["size"], 0);

  auto missing = api.get("/api/v1/data/notes/zzz");
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(body_json(missing), json({{"error", "no document with key 'notes/zzz'"}}));
}

TEST(DataRoutes, ListingPrefixAnEmptyOneIsNone) {
  DataApi api;
  ASSERT_EQ(api.put("/api/v1/data/a1", "x").status, 200);
  ASSERT_EQ(api.put("/api/v1/data/b1", "y").status, 200);
  auto all = body_json(api.get("/api/v1/data?prefix="));
  EXPECT_EQ(all.size(), 2u);
  auto some = body_json(api.get("/api/v1/data?prefix=a"));
  ASSERT_EQ(some.size(), 1u);
  EXPECT_EQ(some[0]["key"], "a1");
  EXPECT_EQ(api.data->listed_prefixes, (std::vector<std::optional<std::string>>{std::nullopt, "a"}));
}

// A listing asks the store for the rows of the tables whose keys can fall
// under its prefix, and lists them with the documents.
TEST(DataRoutes, ListingsTakeInTheRowsOfTheTablesUnderThePrefix) {
  DataApi api;
  api.api->nodes->replace({node("t1", "inventory", "Table"), node("t2", "invoices", "Table"),
                           node("t3", "stock", "Table"), node("g1", "notes", "Graph")});
  ASSERT_EQ(api.put("/api/v1/data/inventory/sku-1", R"({"n":1})").status, 200);
  ASSERT_EQ(api.put("/api/v1/data/inventory/sku-2", "plain").status, 200);
  ASSERT_EQ(api.put("/api/v1/data/notes/a", R"({"n":2})").status, 200);

  using Tables = std::vector<std::string>;
  const struct {
    const char* query;
    Tables tables;
    std::vector<std::string> keys;
  } cases[] = {
      {"", {"inventory", "invoices", "stock"}, {"inventory/sku-1", "inventory/sku-2", "notes/a"}},
      {"?prefix=inventory/", {"inventory"}, {"inventory/sku-1", "inventory/sku-2"}},
      {"?prefix=inv", {"inventory", "invoices"}, {"inventory/sku-1", "inventory/sku-2"}},
      {"?prefix=inventory/sku-1", {"inventory"}, {"inventory/sku-1"}},
      {"?prefix=notes/", {}, {"notes/a"}},
      {"?prefix=stocks", {}, {}},
  };
  for (const auto& c : cases) {
    api.data->listed_tables.clear();
    auto listed = api.get(std::string("/api/v1/data") + c.query);
    ASSERT_EQ(listed.status, 200) << c.query;
    std::vector<std::string> keys;
    for (const auto& entry : body_json(listed)) keys.push_back(entry["key"]);
    EXPECT_EQ(keys, c.keys) << c.query;
    EXPECT_EQ(api.data->listed_tables, std::vector<Tables>{c.tables}) << c.query;
  }
  const auto rows = body_json(api.get("/api/v1/data?prefix=inventory/sku-1"));
  EXPECT_EQ(rows[0], json({{"digest", base::sha256_hex(R"({"n":1})")},
                           {"key", "inventory/sku-1"},
                           {"size", 7},
                           {"updated_at", 0},
                           {"updated_by", ""}}));
}

TEST(DataRoutes, ContentLimitAndUtf8) {
  DataApi api;
  const std::string largest(1'048'576, 'a');
  auto fits = api.put("/api/v1/data/big", largest);
  EXPECT_EQ(fits.status, 200);
  auto over = api.put("/api/v1/data/big2", largest + "a");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(body_json(over), json({{"error", "content too large (1048577 bytes, max 1048576)"}}));
  // Far past the limit the body is refused before it is read, in the same words.
  auto huge = api.put("/api/v1/data/big3", std::string(3'000'000, 'a'));
  EXPECT_EQ(huge.status, 413);
  EXPECT_EQ(body_json(huge), json({{"error", "content too large (3000000 bytes, max 1048576)"}}));

  for (const std::string& bad : {std::string("\xff"), std::string("ok \xc3"), std::string("\xed\xa0\x80")}) {
    auto r = api.put("/api/v1/data/bin", bad);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(body_json(r), json({{"error", "content must be valid UTF-8"}}));
  }
  EXPECT_EQ(api.data->docs.count("big2") + api.data->docs.count("big3") + api.data->docs.count("bin"), 0u);
  EXPECT_EQ(api.writes.drain().size(), 1u);
}

TEST(DataRoutes, KeysOfATableNodeAreRowsWhenTheBodyIsAnObject) {
  DataApi api;
  api.api->nodes->replace({node("tbl-1", "inventory", "Table"), node("g1", "notes", "Graph")});

  auto row = api.put("/api/v1/data/inventory/sku-1", R"({"n":1234})");
  ASSERT_EQ(row.status, 200) << row.body;
  EXPECT_EQ(
      body_json(row),
      json({{"digest", base::sha256_hex(R"({"n":1234})")}, {"key", "inventory/sku-1"}, {"row", true}, {"size", 10}}));
  EXPECT_EQ((api.data->rows[{"inventory", "sku-1"}]), json({{"n", 1234}}));
  auto notices = api.writes.drain();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].key, "inventory/sku-1");
  EXPECT_EQ(notices[0].size, 10u);
  EXPECT_TRUE(notices[0].new_record);
  // The row is marked in its commit under the write's own id.
  EXPECT_EQ(notices[0].mark, notices[0].correlation_id);
  ASSERT_EQ(api.data->handed.size(), 1u);
  EXPECT_EQ(api.data->handed[0].mark, notices[0].mark);
  EXPECT_EQ(api.data->handed[0].key, "inventory/sku-1");

  auto read = api.get("/api/v1/data/inventory/sku-1");
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(body_json(read), json({{"content", R"({"n":1234})"}}));

  // An overwrite in either form replaces the key's value and is no new record.
  const struct {
    const char* body;
    bool row;
  } overwrites[] = {{R"({"n":5})", true}, {"words", false}, {R"({"n":6})", true}};
  for (const auto& o : overwrites) {
    ASSERT_EQ(api.put("/api/v1/data/inventory/sku-1", o.body).status, 200) << o.body;
    notices = api.writes.drain();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_FALSE(notices[0].new_record) << o.body;
    EXPECT_EQ(api.data->rows.count({"inventory", "sku-1"}), o.row ? 1u : 0u) << o.body;
    EXPECT_EQ(api.data->docs.count("inventory/sku-1"), o.row ? 0u : 1u) << o.body;
  }

  // Anything but an object, or a key that does not address a row, is a document.
  const struct {
    const char* key;
    const char* body;
  } documents[] = {
      {"inventory/sku-2", "[1,2]"},    {"inventory/sku-3", "plain words"},
      {"inventory/a/b", R"({"n":1})"}, {"tbl-1/sku-4", R"({"n":1})"},  // a Table's id is no table name
      {"notes/sku-5", R"({"n":1})"},                                   // a Graph is no table
  };
  for (const auto& d : documents) {
    auto r = api.put(std::string("/api/v1/data/") + d.key, d.body);
    ASSERT_EQ(r.status, 200) << d.key;
    EXPECT_TRUE(body_json(r).contains("updated_at")) << d.key << " " << r.body;
    EXPECT_EQ(api.data->docs.count(d.key), 1u) << d.key;
  }
  EXPECT_EQ(api.data->rows.size(), 1u);

  // Only keys that address a row try one; a missing row falls back to the document.
  api.data->row_reads.clear();
  EXPECT_EQ(api.get("/api/v1/data/inventory/a/b").body, R"({"n":1})");
  EXPECT_EQ(api.get("/api/v1/data/tbl-1/sku-4").body, R"({"n":1})");
  EXPECT_EQ(api.get("/api/v1/data/inventory/sku-3").body, "plain words");
  EXPECT_EQ(api.data->row_reads, std::vector<std::string>{"inventory/sku-3"});
  api.data->fail_row_read = true;
  EXPECT_EQ(api.get("/api/v1/data/inventory/sku-2").body, "[1,2]");
  auto gone = api.get("/api/v1/data/inventory/sku-1");
  EXPECT_EQ(gone.status, 404);
}

TEST(DataRoutes, DeeplyNestedObjectsAreStoredAsDocuments) {
  DataApi api;
  api.api->nodes->replace({node("tbl-1", "inventory", "Table")});
  std::string deep;
  for (int i = 0; i < 500; ++i) deep += "{\"a\":";
  deep += "1";
  for (int i = 0; i < 500; ++i) deep += "}";
  auto r = api.put("/api/v1/data/inventory/deep", deep);
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(body_json(r).contains("updated_at"));
  EXPECT_TRUE(api.data->rows.empty());
}

TEST(DataRoutes, AFailingStoreAnswersIncidentsWithoutItsText) {
  DataApi api;
  api.api->nodes->replace({node("tbl-1", "inventory", "Table")});
  api.data->docs["k"] = DocRecord{"v", 1, "x", "d", "c", std::nullopt};
  api.data->fail_list = api.data->fail_doc_read = api.data->fail_doc_write = api.data->fail_row_write = true;
  const struct {
    const char* method;
    const char* path;
    const char* public_text;
    const char* code;
    const char* route;
    const char* detail;
  } cases[] = {
      {"GET", "/api/v1/data", "the data nodes could not be listed", "runtime.webhook.error", "GET /api/v1/data",
       "list broke"},
      {"GET", "/api/v1/data/k", "the document could not be read", "runtime.webhook.error", "GET /api/v1/data/*key",
       "doc read broke"},
      {"PUT", "/api/v1/data/k", "the document could not be written", "runtime.persist.failed", "PUT /api/v1/data/*key",
       "doc disk full"},
  };
  for (const auto& c : cases) {
    auto r = api.call(c.method, c.path, "new", admin());
    EXPECT_EQ(r.status, 500) << c.path;
    auto body = body_json(r);
    EXPECT_EQ(body["error"], c.public_text);
    EXPECT_EQ(body["code"], c.code);
    const std::string incident = body.value("incident", "");
    EXPECT_TRUE(std::regex_match(incident, kIncident)) << r.body;
    EXPECT_EQ(r.body.find(c.detail), std::string::npos);
    const auto lines = api.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(),
              fmt::format("[VUMO] {} incident={} route={} status=500: {}", c.code, incident, c.route, c.detail));
  }
  // A row write failing is the store's own text, with no incident.
  auto row = api.put("/api/v1/data/inventory/r1", R"({"a":1})");
  EXPECT_EQ(row.status, 500);
  EXPECT_EQ(body_json(row), json({{"code", "row_write_failed"}, {"error", "row disk full"}}));
  EXPECT_TRUE(api.writes.drain().empty());
}

TEST(DataRoutes, WritesRefusedByTheStoreAnswer503WithTheReasonAndHealthSaysSo) {
  DataApi api;
  api.api->nodes->replace({node("tbl-1", "inventory", "Table")});
  api.data->docs["k"] = DocRecord{"v", 1, "x", "d", "c", std::nullopt};
  api.data->fail_doc_write = api.data->fail_row_write = api.secrets->fail = true;
  const struct {
    const char* path;
    const char* body;
  } writes[] = {
      {"/api/v1/data/k", "new"},
      {"/api/v1/data/inventory/r1", R"({"a":1})"},
      {"/api/v1/secret/keys/token", "s3cret"},
  };
  api.health->set("the disk is full");
  for (const auto& w : writes) {
    auto r = api.put(w.path, w.body);
    EXPECT_EQ(r.status, 503) << w.path;
    EXPECT_EQ(body_json(r), json({{"error", "store degraded, writes refused: the disk is full"}})) << w.path;
  }
  auto health = api.call("GET", "/healthz");
  EXPECT_EQ(health.status, 200) << "the engine lives and reads";
  EXPECT_EQ(health.body, "degraded: store writes refused: the disk is full");
  EXPECT_EQ(api.get("/api/v1/data/k").body, "v") << "reads go on";

  // Recovered: failures are the route's own again, and /healthz is "ok".
  api.health->set(std::nullopt);
  for (const auto& w : writes) EXPECT_EQ(api.put(w.path, w.body).status, 500) << w.path;
  health = api.call("GET", "/healthz");
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok");
  EXPECT_TRUE(api.writes.drain().empty()) << "nothing unstored is announced";
  EXPECT_TRUE(api.audits.drain().empty());
}

TEST(DataRoutes, WhoWritesAndReads) {
  DataApi api;
  api.api->nodes->replace({node("a1", "alpha", "Agent"), node("a2", "beta", "Agent"), node("ds-1", "sales", "Table")});
  api.grant("a1", "ds-1", principals::ScopeGrant::Only({principals::Scope::kDataRead, principals::Scope::kDataWrite}));
  const std::string owner = api.session(principals::PrincipalKind::kUser, "user-owner");
  const std::string member = api.session(principals::PrincipalKind::kUser, "user-member", principals::Role::kMember);
  const std::string cap_a1 = api.cap_token("a1");
  const std::string cap_a2 = api.cap_token("a2");
  auto with_claim = [](std::map<std::string, std::string> h, const std::string& claim) {
    h["x-vumo-agent"] = claim;
    return h;
  };

  const struct {
    const char* what;
    std::map<std::string, std::string> headers;
    const char* key;
    long put_status;
    std::optional<std::string> by;
    std::optional<std::string> agent_node_id;
  } cases[] = {
      {"owner session", bearer(owner), "sales/o1", 200, "user-owner", std::nullopt},
      {"granted agent", bearer(cap_a1), "sales/a1", 200, "a1", "a1"},
      {"agent making a new dataset", bearer(cap_a2), "fresh/r1", 200, "a2", "a2"},
      // An unproven agent header next to the admin key is a label only.
      {"admin key with a claim", with_claim(admin(), "alpha"), "sales/k1", 200, principals::api_key_identity(kAdminKey),
       std::nullopt},
      {"agent without a wire", bearer(cap_a2), "sales/a2", 403, std::nullopt, std::nullopt},
      {"member session", bearer(member), "sales/m1", 403, std::nullopt, std::nullopt},
      {"a claim without credentials", with_claim({}, "alpha"), "sales/x1", 401, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = api.put(std::string("/api/v1/data/") + c.key, "v", c.headers);
    EXPECT_EQ(r.status, c.put_status) << c.what << " " << r.body;
    auto notices = api.writes.drain();
    if (!c.by) {
      EXPECT_TRUE(notices.empty()) << c.what;
      EXPECT_EQ(api.data->docs.count(c.key), 0u) << c.what;
      continue;
    }
    ASSERT_EQ(notices.size(), 1u) << c.what;
    EXPECT_EQ(notices[0].by, *c.by) << c.what;
    EXPECT_EQ(notices[0].agent_node_id, c.agent_node_id) << c.what;
    EXPECT_EQ(api.data->docs.at(c.key).updated_by, *c.by) << c.what;
  }
  EXPECT_EQ(body_json(api.put("/api/v1/data/sales/m2", "v", bearer(member)))["code"], "data.role_denied");

  // Reads: the wire decides for agents; the admin key's claim does not narrow it.
  EXPECT_EQ(api.get("/api/v1/data/sales/o1", bearer(cap_a1)).body, "v");
  auto refused = api.get("/api/v1/data/sales/o1", bearer(cap_a2));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(body_json(refused), json({{"error", "no access wire"}}));
  EXPECT_EQ(api.get("/api/v1/data/sales/o1", with_claim(admin(), "beta")).body, "v");
  EXPECT_EQ(api.get("/api/v1/data/fresh/r1", bearer(cap_a2)).status, 403);  // created, but read only by wire
  const auto denied = api.denials.drain();
  ASSERT_FALSE(denied.empty());
  EXPECT_EQ(denied.back(), (wires::DataDeniedNotice{"a2", "fresh/r1", "read", "a2"}));
  // Listing is an operation of its own scope.
  EXPECT_EQ(api.get("/api/v1/data?prefix=sales", bearer(cap_a1)).status, 403);
  api.grant("a1", "ds-1", principals::ScopeGrant::All());
  EXPECT_EQ(api.get("/api/v1/data?prefix=sales", bearer(cap_a1)).status, 200);
}

}  // namespace
}  // namespace vumo::runtime::api::testing
