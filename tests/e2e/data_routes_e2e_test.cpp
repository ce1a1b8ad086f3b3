// The data, secret, graph and portal routes of a real engine over its real
// store: a document round trip, the content and secret limits, vault names,
// write-and-grant for the admin key, and a secret value that reaches no log.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "engine_env.hpp"
#include "http_client.hpp"
#include "process.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/runtime/principals/request_auth.hpp"

namespace vumo::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::map<std::string, std::string> admin() { return {{"Authorization", "Bearer " + std::string(kE2eApiKey)}}; }

json body_of(const HttpResponse& r) { return json::parse(r.body, nullptr, false); }

// Every file under `dir`, read whole.
std::string all_files_under(const std::filesystem::path& dir) {
  std::string out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file(ec)) out += read_file(it->path());
  }
  return out;
}

class DataRoutesE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    auto env = isolated_engine_env(data_);
    engine_ = std::make_unique<Child>(program_path("vumo-engine"), std::vector<std::string>{}, env, logs_.path());
    const int port = api_port(*engine_);
    ASSERT_NE(port, 0) << engine_->stderr_text();
    base_ = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(wait_for_http(base_ + "/healthz", "ok", 60s)) << engine_->stderr_text();
  }
  void TearDown() override {
    if (!engine_) return;
    engine_->kill_now(SIGTERM);
    EXPECT_EQ(engine_->wait_exit(30s), 0);
  }
  HttpResponse call(const std::string& method, const std::string& path, const std::string& body = {},
                    const std::map<std::string, std::string>& headers = admin()) {
    return http_request(method, base_ + path, body, headers);
  }

  TempDir data_;
  TempDir logs_;
  std::string base_;
  std::unique_ptr<Child> engine_;
};

TEST_F(DataRoutesE2e, DocumentsRoundTripWithinTheirLimits) {
  auto put = call("PUT", "/api/v1/data/notes/hello", "hi there");
  ASSERT_EQ(put.status, 200) << put.body << engine_->stderr_text();
  const auto written = body_of(put);
  EXPECT_EQ(written["key"], "notes/hello");
  EXPECT_EQ(written["digest"], base::sha256_hex("hi there"));
  EXPECT_TRUE(written["updated_at"].is_number_integer());

  auto got = call("GET", "/api/v1/data/notes/hello");
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "hi there");
  EXPECT_EQ(got.headers["content-type"], "text/plain; charset=utf-8");

  auto listed = call("GET", "/api/v1/data?prefix=notes");
  ASSERT_EQ(listed.status, 200) << listed.body;
  const auto list = body_of(listed);
  ASSERT_EQ(list.size(), 1u) << listed.body;
  EXPECT_EQ(list[0]["key"], "notes/hello");
  EXPECT_EQ(list[0]["digest"], base::sha256_hex("hi there"));
  EXPECT_EQ(list[0]["size"], 8);
  EXPECT_EQ(list[0]["updated_by"], runtime::principals::api_key_identity(kE2eApiKey));
  EXPECT_EQ(list[0]["updated_by"].get<std::string>().rfind("api:", 0), 0u);

  const std::string largest(1'048'576, 'z');
  ASSERT_EQ(call("PUT", "/api/v1/data/big", largest).status, 200);
  EXPECT_EQ(call("GET", "/api/v1/data/big").body.size(), largest.size());
  auto over = call("PUT", "/api/v1/data/big2", largest + "z");
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(body_of(over), json({{"error", "content too large (1048577 bytes, max 1048576)"}}));
  EXPECT_EQ(call("GET", "/api/v1/data/big2").status, 404);

  for (const char* bad : {"a%20b", "a//b", "x/"}) {
    auto r = call("PUT", std::string("/api/v1/data/") + bad, "v");
    EXPECT_EQ(r.status, 400) << bad;
    EXPECT_EQ(body_of(r)["error"].get<std::string>().rfind("invalid key: ", 0), 0u) << r.body;
  }
  auto binary = call("PUT", "/api/v1/data/bin", std::string("\xff\xfe", 2));
  EXPECT_EQ(binary.status, 400);
  EXPECT_EQ(body_of(binary), json({{"error", "content must be valid UTF-8"}}));
  EXPECT_EQ(call("GET", "/api/v1/data/notes/hello", {}, {}).status, 401);
}

// A row of a Table node reads back as the object written: the store's record
// id stays out of it, and members named like the store's own are the writer's.
TEST_F(DataRoutesE2e, TableRowsReadBackAsWritten) {
  auto table =
      call("POST", "/api/v1/place", json{{"name", "inventory"}, {"node_kind", "table"}, {"gx", 4}, {"gy", 4}}.dump());
  ASSERT_EQ(table.status, 200) << table.body;
  const std::string table_id = body_of(table)["id"];
  bool listed = false;
  for (int i = 0; i < 400 && !listed; ++i) {
    listed = call("GET", "/api/v1/nodes").body.find(table_id) != std::string::npos;
    if (!listed) std::this_thread::sleep_for(25ms);
  }
  ASSERT_TRUE(listed) << engine_->stderr_text();

  for (const char* text :
       {R"({"ab":123})", R"({"ab":1,"id":"sku-1"})", R"({"_row":{"id":2},"in":"x","n":null,"out":[1]})"}) {
    SCOPED_TRACE(text);
    auto put = call("PUT", "/api/v1/data/inventory/sku-1", text);
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(body_of(put)["row"], true) << put.body;
    auto got = call("GET", "/api/v1/data/inventory/sku-1");
    ASSERT_EQ(got.status, 200) << got.body;
    EXPECT_EQ(body_of(got), json({{"content", text}}));
  }
}

TEST_F(DataRoutesE2e, VaultSecretsAreWriteAndGrant) {
  const std::string value = "e2e-secret-value-7c1f0a";
  auto put = call("PUT", "/api/v1/secret/my%20vault/smtp", value);
  ASSERT_EQ(put.status, 200) << put.body << engine_->stderr_text();
  EXPECT_EQ(body_of(put)["vault"], "MY_VAULT");
  EXPECT_EQ(body_of(put)["name"], "SMTP");

  auto listed = call("GET", "/api/v1/secret/MY_VAULT");
  ASSERT_EQ(listed.status, 200);
  EXPECT_EQ(body_of(listed)["secrets"][0]["name"], "SMTP");
  EXPECT_EQ(listed.body.find(value), std::string::npos);

  for (const auto& headers : {admin(), [] {
                                auto h = admin();
                                h["x-vumo-agent"] = "someone";
                                return h;
                              }()}) {
    auto refused = call("GET", "/api/v1/secret/my%20vault/smtp", {}, headers);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(body_of(refused)["code"], "admin_write_and_grant");
    EXPECT_EQ(refused.body.find(value), std::string::npos);
  }
  auto revealed = call("GET", "/api/v1/secret/my%20vault/smtp?reveal=true");
  EXPECT_EQ(revealed.status, 200);
  EXPECT_EQ(revealed.body, value);
  EXPECT_EQ(revealed.headers["content-type"], "application/octet-stream");

  EXPECT_EQ(call("PUT", "/api/v1/secret/MY_VAULT/max", std::string(65'536, 's')).status, 200);
  auto over = call("PUT", "/api/v1/secret/MY_VAULT/over", std::string(65'537, 's'));
  EXPECT_EQ(over.status, 413);
  EXPECT_EQ(body_of(over), json({{"error", "secret too large (65537 bytes, max 65536)"}}));

  // The engine has had time to log what it logs about the reads and writes:
  // what is tested is that the value shows up nowhere, so nothing marks the
  // moment to look.
  ASSERT_EQ(call("GET", "/api/v1/secret/MY_VAULT/smtp?reveal=1").body, value);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(engine_->stderr_text().find(value), std::string::npos);
  EXPECT_EQ(engine_->stdout_text().find(value), std::string::npos);
  EXPECT_EQ(all_files_under(logs_.path()).find(value), std::string::npos);
  EXPECT_EQ(all_files_under(data_.path() / "logs").find(value), std::string::npos);
}

TEST_F(DataRoutesE2e, GraphAndPortalAnswerTheirCodes) {
  auto graph = call("GET", "/api/v1/graph/nothing?limit=5");
  EXPECT_EQ(graph.status, 404);
  EXPECT_EQ(body_of(graph), json({{"code", "no_such_graph"}, {"error", "no Graph node answers to this name"}}));
  for (const char* path : {"/api/v1/portal/nothing", "/api/v1/nothing"}) {
    auto admin_read = call("GET", path);
    EXPECT_EQ(admin_read.status, 404) << path;
    EXPECT_EQ(body_of(admin_read),
              json({{"code", "no_such_endpoint"}, {"error", "no Endpoint node serves this route"}}));
    // A name no public Endpoint answers to needs credentials.
    auto anonymous = call("GET", path, {}, {});
    EXPECT_EQ(anonymous.status, 401) << path;
    EXPECT_EQ(body_of(anonymous), json({{"error", "unauthorized"}}));
  }
}

}  // namespace
}  // namespace vumo::e2e
