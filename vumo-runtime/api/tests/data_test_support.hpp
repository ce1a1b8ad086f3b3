#pragma once
// In-memory stand-ins for the data and secret stores, and an API server on a
// loopback port around them, for the data, graph, portal and secret route
// tests. Every store call can be made to fail.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "http_client.hpp"
#include "vumo/runtime/api/api_server.hpp"
#include "vumo/runtime/principals/request_auth.hpp"

namespace vumo::runtime::api::testing {

using nlohmann::json;

inline constexpr const char* kAdminKey = "admin-key-for-tests-0123456789ab";

inline std::map<std::string, std::string> bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}
inline std::map<std::string, std::string> admin() { return bearer(kAdminKey); }

template <class T>
StoreFuture<T> ready(base::Result<T> value) {
  return StoreFuture<T>::ready(std::move(value));
}

class FakeDataStore : public DataStore {
 public:
  struct Query {
    std::string text;
    json params;
    friend bool operator==(const Query&, const Query&) = default;
  };

  StoreFuture<DocWriteOutcome> write_doc(DocWrite doc) override {
    std::lock_guard lock(mu);
    if (fail_doc_write) return ready<DocWriteOutcome>(base::Err("doc disk full"));
    if (doc.notice) handed.push_back(*doc.notice);
    bool created = docs.count(doc.key) == 0;
    if (doc.row) created = rows.erase({doc.row->table, doc.row->row}) == 0 && created;
    docs[doc.key] = DocRecord{doc.content, ++clock, doc.updated_by, doc.digest, doc.corr, doc.cause_event_id};
    return ready(base::Result<DocWriteOutcome>(DocWriteOutcome{clock, created}));
  }
  StoreFuture<std::optional<DocRecord>> read_doc(std::string key) override {
    std::lock_guard lock(mu);
    if (fail_doc_read) return ready<std::optional<DocRecord>>(base::Err("doc read broke"));
    auto it = docs.find(key);
    return ready(
        base::Result<std::optional<DocRecord>>(it == docs.end() ? std::nullopt : std::optional<DocRecord>(it->second)));
  }
  StoreFuture<std::vector<DocListEntry>> list_docs(std::optional<std::string> prefix,
                                                   std::vector<std::string> tables) override {
    std::lock_guard lock(mu);
    if (fail_list) return ready<std::vector<DocListEntry>>(base::Err("list broke"));
    listed_prefixes.push_back(prefix);
    listed_tables.push_back(tables);
    std::map<std::string, DocListEntry> by_key;
    for (const auto& [key, d] : docs) by_key[key] = {key, d.updated_at, d.updated_by, d.digest, d.content.size()};
    for (const auto& [at, value] : rows) {
      if (std::find(tables.begin(), tables.end(), at.first) == tables.end()) continue;
      const std::string key = at.first + "/" + at.second, text = value.dump();
      by_key[key] = {key, 0, "", base::sha256_hex(text), text.size()};
    }
    std::vector<DocListEntry> out;
    for (auto& [key, entry] : by_key) {
      if (!prefix || key.starts_with(*prefix)) out.push_back(std::move(entry));
    }
    return ready(base::Result<std::vector<DocListEntry>>(std::move(out)));
  }
  StoreFuture<std::vector<RelationRow>> list_relations() override {
    return ready(base::Result<std::vector<RelationRow>>(std::vector<RelationRow>()));
  }
  StoreFuture<std::vector<WireRow>> list_wire_edges() override {
    std::lock_guard lock(mu);
    if (fail_wires) return ready<std::vector<WireRow>>(base::Err("wires broke"));
    return ready(base::Result<std::vector<WireRow>>(wires));
  }
  StoreFuture<std::optional<std::vector<json>>> run_portal(std::string name, json params) override {
    using Out = std::optional<std::vector<json>>;
    std::lock_guard lock(mu);
    portal_calls.push_back(Query{name, params});
    if (fail_portal) return ready<Out>(base::Err("portal broke"));
    auto it = portals.find(name);
    return ready(base::Result<Out>(it == portals.end() ? Out() : Out(it->second)));
  }
  StoreFuture<std::vector<json>> run_query(std::string text, json params) override {
    std::lock_guard lock(mu);
    queries.push_back(Query{text, params});
    if (fail_query) return ready<std::vector<json>>(base::Err("The table '_user' is reserved"));
    auto it = query_rows.find(text);
    return ready(base::Result<std::vector<json>>(it == query_rows.end() ? std::vector<json>() : it->second));
  }
  StoreFuture<RowWriteOutcome> put_record(std::string collection, std::string id, json value,
                                          std::optional<wires::DataWriteNotice> notice) override {
    std::lock_guard lock(mu);
    if (fail_row_write) return ready<RowWriteOutcome>(base::Err("row disk full"));
    if (notice) handed.push_back(*notice);
    const bool had_doc = docs.erase(collection + "/" + id) != 0;
    const bool had_row = !rows.insert_or_assign({collection, id}, value).second;
    return ready(base::Result<RowWriteOutcome>(RowWriteOutcome{!had_doc && !had_row}));
  }
  StoreFuture<std::optional<std::string>> get_record(std::string collection, std::string id) override {
    using Out = std::optional<std::string>;
    std::lock_guard lock(mu);
    row_reads.push_back(collection + "/" + id);
    if (fail_row_read) return ready<Out>(base::Err("row read broke"));
    auto it = rows.find({collection, id});
    return ready(base::Result<Out>(it == rows.end() ? Out() : Out(it->second.dump())));
  }

  std::mutex mu;
  int64_t clock = 1000;
  std::map<std::string, DocRecord> docs;
  std::vector<wires::DataWriteNotice> handed;  // the notices the writes were given, to mark
  std::map<std::pair<std::string, std::string>, json> rows;
  std::vector<WireRow> wires;
  std::map<std::string, std::vector<json>> portals;
  std::map<std::string, std::vector<json>> query_rows;
  std::vector<Query> queries;
  std::vector<Query> portal_calls;
  std::vector<std::string> row_reads;
  std::vector<std::optional<std::string>> listed_prefixes;
  std::vector<std::vector<std::string>> listed_tables;
  bool fail_doc_write = false, fail_doc_read = false, fail_list = false, fail_wires = false, fail_portal = false,
       fail_query = false, fail_row_write = false, fail_row_read = false;
};

class FakeSecretStore : public SecretStore {
 public:
  StoreFuture<int64_t> put_secret(std::string vault, std::string name, base::Bytes value, std::string writer) override {
    std::lock_guard lock(mu);
    if (fail) return ready<int64_t>(base::Err("vault disk full"));
    secrets[vault + "/" + name] = Stored{std::move(value), ++clock, std::move(writer)};
    return ready(base::Result<int64_t>(clock));
  }
  StoreFuture<std::optional<base::Bytes>> get_secret(std::string key) override {
    using Out = std::optional<base::Bytes>;
    std::lock_guard lock(mu);
    if (fail) return ready<Out>(base::Err("cannot open sealed value"));
    auto it = secrets.find(key);
    return ready(base::Result<Out>(it == secrets.end() ? Out() : Out(it->second.value)));
  }
  StoreFuture<std::vector<SecretListRow>> list_secrets(std::string vault) override {
    std::lock_guard lock(mu);
    if (fail) return ready<std::vector<SecretListRow>>(base::Err("vault list broke"));
    std::vector<SecretListRow> out;
    for (const auto& [key, s] : secrets) {
      if (key.starts_with(vault + "/")) out.push_back({key, s.updated_at, s.writer});
    }
    return ready(base::Result<std::vector<SecretListRow>>(std::move(out)));
  }

  struct Stored {
    base::Bytes value;
    int64_t updated_at = 0;
    std::string writer;
  };
  std::mutex mu;
  int64_t clock = 5000;
  std::map<std::string, Stored> secrets;
  bool fail = false;
};

// A store's health the test sets: the problem it answers, none when healthy.
class FakeStoreHealth : public StoreHealth {
 public:
  std::optional<std::string> write_problem() const override {
    std::lock_guard lock(mu);
    return problem;
  }
  void set(std::optional<std::string> p) {
    std::lock_guard lock(mu);
    problem = std::move(p);
  }

 private:
  mutable std::mutex mu;
  std::optional<std::string> problem;
};

inline NodeInfo node(std::string id, std::string name, std::string kind,
                     std::optional<std::string> query = std::nullopt, EndpointAuth auth = EndpointAuth::kPublic) {
  NodeInfo n;
  n.id = std::move(id);
  n.name = std::move(name);
  n.kind = std::move(kind);
  n.graph_query = std::move(query);
  n.endpoint_auth = auth;
  return n;
}

// The whole API on 127.0.0.1 with both stores, the notice channels drained
// by the test, and every "[VUMO] ..." line kept.
struct DataApi {
  std::shared_ptr<FakeDataStore> data = std::make_shared<FakeDataStore>();
  std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
  std::shared_ptr<FakeStoreHealth> health = std::make_shared<FakeStoreHealth>();
  std::shared_ptr<ApiContext> api = std::make_shared<ApiContext>();
  base::Receiver<wires::DataWriteNotice> writes;
  base::Receiver<wires::DataDeniedNotice> denials;
  base::Receiver<wires::EndpointServedNotice> served;
  base::Receiver<wires::SecretAuditNotice> audits;
  std::shared_ptr<ApiServerHandle> server;
  std::string base;
  std::mutex log_mu;
  std::vector<std::string> log_lines;

  struct Options {
    bool with_api = true;
    bool with_store = true;
  };
  DataApi() : DataApi(Options{}) {}
  explicit DataApi(Options options) {
    api->api_key = kAdminKey;
    api->api_identity = principals::api_key_identity(kAdminKey);
    api->principals =
        PrincipalsPart{principals::PrincipalRegistry("test-swarm"), nullptr, false, std::nullopt, nullptr};
    if (options.with_store) {
      auto [write_tx, write_rx] = base::make_channel<wires::DataWriteNotice>();
      auto [denied_tx, denied_rx] = base::make_channel<wires::DataDeniedNotice>();
      auto [served_tx, served_rx] = base::make_channel<wires::EndpointServedNotice>();
      auto [audit_tx, audit_rx] = base::make_channel<wires::SecretAuditNotice>();
      writes = std::move(write_rx);
      denials = std::move(denied_rx);
      served = std::move(served_rx);
      audits = std::move(audit_rx);
      DataPart part;
      part.store = data;
      part.denials = std::move(denied_tx);
      part.writes = std::move(write_tx);
      part.served = std::move(served_tx);
      api->data = std::move(part);
      api->secrets = SecretPart{secrets, std::move(audit_tx)};
      api->store_health = health;
    }
    ApiServerOptions server_options;
    server_options.log = base::Log([this](const base::LogRecord& r) {
      std::lock_guard lock(log_mu);
      log_lines.emplace_back(r.text);
    });
    auto started = start_api_server(*net::parse_socket_addr("127.0.0.1:0"), options.with_api ? api : nullptr, nullptr,
                                    std::nullopt, std::move(server_options));
    EXPECT_TRUE(started.ok()) << started.error();
    server = *started;
    base = "http://" + server->local_address();
  }
  ~DataApi() { server->stop(); }

  e2e::HttpResponse call(const std::string& method, const std::string& path, const std::string& body = {},
                         const std::map<std::string, std::string>& headers = {}) {
    return e2e::http_request(method, base + path, body, headers);
  }
  e2e::HttpResponse get(const std::string& path, const std::map<std::string, std::string>& headers = admin()) {
    return call("GET", path, {}, headers);
  }
  e2e::HttpResponse put(const std::string& path, const std::string& body,
                        const std::map<std::string, std::string>& headers = admin()) {
    return call("PUT", path, body, headers);
  }

  std::string session(principals::PrincipalKind kind, const std::string& id,
                      std::optional<principals::Role> role = principals::Role::kOwner) {
    return api->principals->registry
        .issue_session(principals::Principal{kind, id}, role, 60'000, principals::runtime_now_ms())
        .first;
  }
  std::string cap_token(const std::string& agent_id) { return api->caps.mint_cap_token(agent_id, 0); }
  void grant(const std::string& a, const std::string& b, principals::ScopeGrant scope) {
    auto grants = *api->data->grants->read();
    grants.insert_or_assign(grant_pair(a, b), scope);
    api->data->grants->replace(std::move(grants));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(log_mu);
    return log_lines;
  }
};

inline json body_json(const e2e::HttpResponse& r) { return json::parse(r.body, nullptr, false); }

}  // namespace vumo::runtime::api::testing
