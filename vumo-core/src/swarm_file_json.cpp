#include "vumo/core/swarm_file_json.hpp"

#include <tuple>

#include "vumo/core/runtime_nodes.hpp"
#include "vumo/core/strict_json.hpp"

namespace vumo::protocol {

// Record descriptions for the core record layer, found by argument-dependent
// lookup through the record types' namespace.
VUMO_FIELDS_OF(SwarmAgent, r,
               v("id", r.id, fields::required());
               v("name", r.name, fields::required());
               v("gx", r.gx, fields::required());
               v("gy", r.gy, fields::required());
               v("width", r.width, fields::required());
               v("height", r.height, fields::required());
               v("template_id", r.template_id, fields::optional().null_in_json());
               v("orientation", r.orientation, fields::optional().null_in_json());
               v("webhook_path", r.webhook_path, fields::optional().null_in_json());
               v("graph_query", r.graph_query, fields::optional().alias("portal_aggregate").null_in_json());
               v("portal_endpoint", r.portal_endpoint, fields::optional().null_in_json());
               v("endpoint_auth", r.endpoint_auth, fields::optional().null_in_json());
               v("tool_id", r.tool_id, fields::optional().null_in_json());
               v("tool_env_var", r.tool_env_var, fields::optional().null_in_json());
               v("config", r.config, fields::defaulted());
               v("email_default_to", r.email_default_to, fields::optional().null_in_json());
               v("email_from_name", r.email_from_name, fields::optional().null_in_json());
               v("doc_text", r.doc_text, fields::optional().null_in_json());)

VUMO_FIELDS_OF(SwarmWire, r,
               v("from", r.from, fields::required());
               v("to", r.to, fields::required());
               v("value", r.value, fields::optional().null_in_json());)

VUMO_FIELDS_OF(SwarmFile, r,
               v("agents", r.agents, fields::defaulted());
               v("wires", r.wires, fields::defaulted());)

}  // namespace vumo::protocol

namespace vumo::core {

namespace {

using nlohmann::json;

// Builds the DOM through the SAX interface so that a key given twice in one
// object is seen (the DOM itself keeps one value per key).
class StrictDomBuilder : public nlohmann::json_sax<json> {
 public:
  explicit StrictDomBuilder(json& root) : root_(root) {}

  bool null() override { return put(json(nullptr)); }
  bool boolean(bool v) override { return put(json(v)); }
  bool number_integer(number_integer_t v) override { return put(json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(json(v)); }
  bool string(string_t& v) override { return put(json(v)); }
  bool binary(binary_t& v) override { return put(json::binary(v)); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    if (stack_.back()->contains(k)) {
      error_ = fmt::format("duplicate key `{}`", k);
      return false;
    }
    key_ = k;
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) override {
    error_ = fmt::format("{} (byte {})", ex.what(), pos);
    return false;
  }

  const std::string& error() const { return error_; }

 private:
  json* place(json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json& slot = parent[key_];
    slot = std::move(v);
    return &slot;
  }
  bool put(json v) {
    place(std::move(v));
    return true;
  }
  bool open(json v) {
    // The same cap as every JSON reader: the reading and copying that follow recurse.
    if (stack_.size() >= kMaxJsonDepth) {
      error_ = "recursion limit exceeded";
      return false;
    }
    stack_.push_back(place(std::move(v)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }

  json& root_;
  std::vector<json*> stack_;
  std::string key_;
  std::string error_;
};

}  // namespace

Result<protocol::SwarmFile> read_swarm_file_json(std::string_view text) {
  json root;
  StrictDomBuilder builder(root);
  if (!json::sax_parse(text, &builder, json::input_format_t::json, /*strict=*/true))
    return Err("{}", builder.error().empty() ? std::string("invalid JSON") : builder.error());
  return record_from_json<protocol::SwarmFile>(root);
}

std::string write_swarm_file_json(const protocol::SwarmFile& file) { return record_to_json(file).dump(); }

}  // namespace vumo::core
