#pragma once
// A script store for the import tests: documents and secrets in maps, every
// call remembered, failures and throws on demand.

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts::test {

using json = nlohmann::json;

// Documents in a map, graph calls remembered; `fail` makes the next call fail
// with that text, `throw_next` makes it throw.
class FakeStore : public ScriptStore {
 public:
  std::map<std::string, std::string> docs;
  std::map<std::string, std::string> secrets;  // by "<VAULT>/<name>"
  std::vector<json> calls;
  std::optional<std::string> fail;
  bool throw_next = false;
  std::vector<json> rows;

  base::Result<std::optional<std::string>> read_doc(const std::string& key) override {
    VUMO_TRY(trouble());
    calls.push_back({{"read", key}});
    auto it = docs.find(key);
    if (it == docs.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  base::Result<Written> write_doc(const std::string& key, const std::string& content, const std::string& writer,
                                  const std::string& corr) override {
    VUMO_TRY(trouble());
    calls.push_back({{"write", key}, {"by", writer}, {"corr", corr}, {"size", content.size()}});
    const bool created = !docs.count(key);
    docs[key] = content;
    return Written{std::string(64, 'd'), created};
  }
  base::Result<void> create_record(const std::string& collection, const json& fields) override {
    VUMO_TRY(trouble());
    calls.push_back({{"create", collection}, {"fields", fields}});
    return base::Ok();
  }
  base::Result<std::string> put_record(const std::string& collection, const std::string& id,
                                       const json& fields) override {
    VUMO_TRY(trouble());
    calls.push_back({{"put", collection}, {"id", id}, {"fields", fields}});
    return collection + ":" + id;
  }
  base::Result<void> relate_records(const std::string& from, const std::string& edge, const std::string& to,
                                    const json& props) override {
    VUMO_TRY(trouble());
    calls.push_back({{"relate", edge}, {"from", from}, {"to", to}, {"props", props}});
    return base::Ok();
  }
  base::Result<std::optional<std::string>> read_secret(const std::string& record_key) override {
    VUMO_TRY(trouble());
    calls.push_back({{"secret", record_key}});
    auto it = secrets.find(record_key);
    if (it == secrets.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  base::Result<std::vector<json>> query_records(const std::string& collection, const std::optional<Filter>& filter,
                                                const std::vector<std::vector<std::string>>& paths) override {
    VUMO_TRY(trouble());
    json call{{"query", collection}, {"paths", paths}};
    if (filter) call["filter"] = {filter->field, filter->value};
    calls.push_back(call);
    return rows;
  }

 private:
  base::Result<void> trouble() {
    if (throw_next) {
      throw_next = false;
      throw std::runtime_error("boom");
    }
    if (fail) return base::Err(*std::exchange(fail, std::nullopt));
    return base::Ok();
  }
};

}  // namespace vumo::runtime::scripts::test
