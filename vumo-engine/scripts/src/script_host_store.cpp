// The data and graph imports' store: the engine's blocking store calls, made
// on the run's own thread while the world goes on.
#include "vumo/engine/scripts/script_host.hpp"
#include "vumo/engine/store/data_store.hpp"
#include "vumo/engine/store/vault.hpp"

namespace vumo::engine::scripts {

namespace {

class EngineScriptStore final : public runtime::scripts::ScriptStore {
 public:
  explicit EngineScriptStore(store::StoreHandle store) : store_(std::move(store)) {}

  base::Result<std::optional<std::string>> read_doc(const std::string& key) override {
    auto doc = store::read_doc(store_, key);
    if (!doc) return std::move(doc).take_error();
    if (!*doc) return std::optional<std::string>();
    return std::optional<std::string>(std::move((*doc)->content));
  }

  base::Result<Written> write_doc(const std::string& key, const std::string& content, const std::string& writer,
                                  const std::string& corr) override {
    auto out = store::script_data_write(store_, key, content, writer, corr);
    if (!out) return std::move(out).take_error();
    return Written{std::move(out->digest), out->created};
  }

  base::Result<void> create_record(const std::string& collection, const nlohmann::json& fields) override {
    return store::create_record(store_, collection, fields);
  }

  base::Result<std::string> put_record(const std::string& collection, const std::string& id,
                                       const nlohmann::json& fields) override {
    return store::put_record(store_, collection, id, fields);
  }

  base::Result<void> relate_records(const std::string& from, const std::string& edge, const std::string& to,
                                    const nlohmann::json& props) override {
    return store::relate_records(store_, from, edge, to, props);
  }

  base::Result<std::vector<nlohmann::json>> query_records(
      const std::string& collection, const std::optional<Filter>& filter,
      const std::vector<std::vector<std::string>>& traversals) override {
    std::optional<store::RecordFilter> f;
    if (filter) f = store::RecordFilter{filter->field, filter->value};
    return store::query_records(store_, collection, f, traversals);
  }

  base::Result<std::optional<std::string>> read_secret(const std::string& record_key) override {
    auto got = store::read_secret(store_, record_key);
    if (!got) return std::move(got).take_error();
    if (!*got) return std::optional<std::string>();
    return std::optional<std::string>(std::string((*got)->begin(), (*got)->end()));
  }

 private:
  store::StoreHandle store_;
};

}  // namespace

std::shared_ptr<runtime::scripts::ScriptStore> script_store_of(const store::StoreHandle& store) {
  return std::make_shared<EngineScriptStore>(store);
}

}  // namespace vumo::engine::scripts
