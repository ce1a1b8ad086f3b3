// The data and graph imports of module "vumo": documents under granted data
// keys, and records and edges in granted collections. Every store call blocks
// only the run's own thread; refusals and store failures come back to the
// script as failure documents, and it goes on.

#include <algorithm>
#include <exception>

#include <fmt/format.h>

#include "script_import_support.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/runtime/principals/request_auth.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts {

namespace {

constexpr size_t kMaxCollectionBytes = 64;

bool granted(const std::vector<std::string>& list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

bool collection_name_ok(std::string_view name) {
  if (name.empty() || name.size() > kMaxCollectionBytes) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

std::optional<std::string> check_collection(const std::vector<std::string>& list, std::string_view name,
                                            std::string_view direction) {
  if (!collection_name_ok(name)) return fmt::format("invalid collection name '{}'", name);
  if (!granted(list, name)) return fmt::format("no {}-wire to collection {}", direction, name);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_script_data_key(const std::vector<std::string>& data_prefixes, std::string_view key) {
  if (auto refused = principals::validate_data_key(key)) return refused;
  const auto slash = key.find('/');
  if (slash == std::string_view::npos)
    return fmt::format("script data keys must be <dataset>/<key> (got bare key '{}')", key);
  const std::string_view dataset = key.substr(0, slash);
  if (!granted(data_prefixes, dataset)) return fmt::format("no DataAccess wire to {}", dataset);
  return std::nullopt;
}

std::optional<std::string> check_read_collection(const ScriptGrants& grants, std::string_view collection) {
  return check_collection(grants.read_collections, collection, "read");
}

std::optional<std::string> check_write_collection(const ScriptGrants& grants, std::string_view collection) {
  return check_collection(grants.write_collections, collection, "write");
}

namespace imports {

namespace {

// Reads no value, only looks for the parser's message.
struct SyntaxProbe : nlohmann::json_sax<Json> {
  std::string message;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    message = ex.what();
    return false;
  }
};

using wasm::Caller;
using wasm::CallResult;

constexpr const char* kNoStore = "data store unavailable";

// Runs one store call. An exception out of it is the call's task failure:
// its whole reply text lands in `task_failure`.
template <class F>
auto store_task(std::string& task_failure, std::string_view what, F&& call) -> decltype(call()) {
  try {
    return call();
  } catch (const std::exception& e) {
    task_failure = fmt::format("{} task failed: {}", what, e.what());
  } catch (...) {
    task_failure = fmt::format("{} task failed: unknown failure", what);
  }
  return base::Err(task_failure);
}

// The failure text of a store call: its task failure, else the store's text
// behind `prefix`.
std::string store_failure(const std::string& task_failure, std::string_view prefix, const std::string& error) {
  return task_failure.empty() ? fmt::format("{}{}", prefix, error) : task_failure;
}

const std::string* string_member(const Json& spec, const char* name) {
  if (!spec.is_object()) return nullptr;
  auto it = spec.find(name);
  return it != spec.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

std::optional<ScriptStore::Filter> filter_of(const Json& spec) {
  auto it = spec.find("filter");
  if (it == spec.end() || !it->is_object()) return std::nullopt;
  const std::string* field = string_member(*it, "field");
  if (!field) return std::nullopt;
  auto value = it->find("value");
  return ScriptStore::Filter{*field, value == it->end() ? Json(nullptr) : *value};
}

std::vector<std::vector<std::string>> traversals_of(const Json& spec) {
  std::vector<std::vector<std::string>> paths;
  auto it = spec.find("traverse");
  if (it == spec.end() || !it->is_array()) return paths;
  for (const auto& element : *it) {
    if (!element.is_array()) continue;
    std::vector<std::string> path;
    for (const auto& segment : element)
      if (segment.is_string()) path.push_back(segment.get<std::string>());
    if (!path.empty()) paths.push_back(std::move(path));
  }
  return paths;
}

}  // namespace

base::Result<Json> parse_guest_json(std::string_view text) {
  auto parsed = core::parse_json_bounded(text);
  if (parsed) return std::move(*parsed);
  SyntaxProbe probe;
  try {
    Json::sax_parse(text, &probe);
  } catch (const std::exception& e) {
    probe.message = e.what();
  }
  return base::Err(probe.message.empty() ? parsed.error() : probe.message);
}

CallResult<Vals> data_read(const ScriptHostState& state, Caller& caller, const Vals& args) {
  auto texts = read_texts(caller, args);
  if (!texts) return std::move(texts).take_error();
  const std::string& key = (*texts)[0];
  if (auto refused = check_script_data_key(state.grants.data_prefixes, key)) return reply(caller, failure(*refused));
  if (!state.store) return reply(caller, failure(kNoStore));
  std::string task;
  auto doc = store_task(task, "read", [&] { return state.store->read_doc(key); });
  if (!doc) return reply(caller, failure(store_failure(task, "read failed: ", doc.error())));
  if (!*doc) return reply(caller, failure(fmt::format("no such key: {}", key)));
  return reply(caller, Json{{"ok", true}, {"value", std::move(**doc)}});
}

CallResult<Vals> data_write(const ScriptHostState& state, Caller& caller, const Vals& args) {
  auto texts = read_texts(caller, args);
  if (!texts) return std::move(texts).take_error();
  const std::string& key = (*texts)[0];
  const std::string& value = (*texts)[1];
  if (auto refused = check_script_data_key(state.grants.data_prefixes, key)) return reply(caller, failure(*refused));
  if (value.size() > kScriptValueMaxBytes)
    return reply(caller,
                 failure(fmt::format("value too large ({} bytes, max {})", value.size(), kScriptValueMaxBytes)));
  if (!state.store) return reply(caller, failure(kNoStore));
  const std::string writer = fmt::format("script:{}", state.script_name);
  // The store's texts already say which step failed ("write failed (pre-read): ...").
  std::string task;
  auto written = store_task(task, "write", [&] { return state.store->write_doc(key, value, writer, state.corr_id); });
  if (!written) return reply(caller, failure(store_failure(task, "", written.error())));
  if (state.data_write_tx) {
    // Past the caps the notice still goes (the board counts the records),
    // marked to be left off the chain and the log. A closed channel drops
    // the notice; the document is written either way.
    const bool unrecorded = state.records->admit(ScriptRecord::kDataWrite) != ScriptRecordBudget::Verdict::kRecord;
    (void)state.data_write_tx->send(wires::DataWriteNotice{key, written->digest, writer, state.corr_id, std::nullopt,
                                                           std::nullopt, value.size(), written->created, unrecorded});
  }
  return reply(caller, Json{{"ok", true}});
}

CallResult<Vals> graph_create(const ScriptHostState& state, Caller& caller, const Vals& args) {
  auto texts = read_texts(caller, args);
  if (!texts) return std::move(texts).take_error();
  const std::string& collection = (*texts)[0];
  const std::string& node = (*texts)[1];
  if (auto refused = check_write_collection(state.grants, collection)) return reply(caller, failure(*refused));
  if (node.size() > kScriptValueMaxBytes)
    return reply(caller, failure(fmt::format("node too large ({} bytes, max {})", node.size(), kScriptValueMaxBytes)));
  auto fields = parse_guest_json(node);
  if (!fields) return reply(caller, failure(fmt::format("graph node must be JSON: {}", fields.error())));
  if (!fields->is_object()) return reply(caller, failure("graph node must be a JSON object"));
  if (!state.store) return reply(caller, failure(kNoStore));
  std::string task;
  auto created = store_task(task, "graph_create", [&] { return state.store->create_record(collection, *fields); });
  if (!created) return reply(caller, failure(store_failure(task, "graph_create failed: ", created.error())));
  return reply(caller, Json{{"ok", true}});
}

CallResult<Vals> graph_put(const ScriptHostState& state, Caller& caller, const Vals& args) {
  auto texts = read_texts(caller, args);
  if (!texts) return std::move(texts).take_error();
  const std::string& text = (*texts)[0];
  if (text.size() > kScriptValueMaxBytes) return reply(caller, failure("put spec too large"));
  auto spec = parse_guest_json(text);
  if (!spec) return reply(caller, failure(fmt::format("put spec not JSON: {}", spec.error())));
  const std::string* collection = string_member(*spec, "collection");
  const std::string* id = string_member(*spec, "id");
  if (!collection || !id) return reply(caller, failure("put spec needs collection/id"));
  if (auto refused = check_write_collection(state.grants, *collection)) return reply(caller, failure(*refused));
  auto fields = spec->find("fields");
  if (fields == spec->end() || !fields->is_object()) return reply(caller, failure("put fields must be a JSON object"));
  if (!state.store) return reply(caller, failure(kNoStore));
  std::string task;
  auto put = store_task(task, "graph_put", [&] { return state.store->put_record(*collection, *id, *fields); });
  if (!put) return reply(caller, failure(store_failure(task, "graph_put failed: ", put.error())));
  return reply(caller, Json{{"id", std::move(*put)}, {"ok", true}});
}

CallResult<Vals> graph_relate(const ScriptHostState& state, Caller& caller, const Vals& args) {
  auto texts = read_texts(caller, args);
  if (!texts) return std::move(texts).take_error();
  const std::string& text = (*texts)[0];
  if (text.size() > kScriptValueMaxBytes) return reply(caller, failure("relate spec too large"));
  auto spec = parse_guest_json(text);
  if (!spec) return reply(caller, failure(fmt::format("relate spec not JSON: {}", spec.error())));
  const std::string* from = string_member(*spec, "from");
  const std::string* edge = string_member(*spec, "edge");
  const std::string* to = string_member(*spec, "to");
  if (!from || !edge || !to) return reply(caller, failure("relate spec needs from/edge/to"));
  if (auto refused = check_write_collection(state.grants, *edge)) return reply(caller, failure(*refused));
  auto props_it = spec->find("props");
  const Json props = props_it == spec->end() ? Json::object() : *props_it;
  if (!state.store) return reply(caller, failure(kNoStore));
  std::string task;
  auto related =
      store_task(task, "graph_relate", [&] { return state.store->relate_records(*from, *edge, *to, props); });
  if (!related) return reply(caller, failure(store_failure(task, "graph_relate failed: ", related.error())));
  return reply(caller, Json{{"ok", true}});
}

CallResult<Vals> graph_query(const ScriptHostState& state, Caller& caller, const Vals& args) {
  auto texts = read_texts(caller, args);
  if (!texts) return std::move(texts).take_error();
  auto spec = parse_guest_json((*texts)[0]);
  if (!spec) return reply(caller, failure(fmt::format("query spec not JSON: {}", spec.error())));
  const std::string* collection = string_member(*spec, "collection");
  if (!collection) return reply(caller, failure("query spec needs collection"));
  if (auto refused = check_read_collection(state.grants, *collection)) return reply(caller, failure(*refused));
  const auto filter = filter_of(*spec);
  const auto paths = traversals_of(*spec);
  if (!state.store) return reply(caller, failure(kNoStore));
  std::string task;
  auto rows = store_task(task, "graph_query", [&] { return state.store->query_records(*collection, filter, paths); });
  if (!rows) return reply(caller, failure(store_failure(task, "graph_query failed: ", rows.error())));
  return reply(caller, Json{{"ok", true}, {"rows", Json(std::move(*rows))}});
}

}  // namespace imports

}  // namespace vumo::runtime::scripts
