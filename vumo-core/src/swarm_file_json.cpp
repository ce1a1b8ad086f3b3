#include "vumo/core/swarm_file_json.hpp"

#include <tuple>

#include "vumo/core/runtime_nodes.hpp"
#include "vumo/core/strict_json.hpp"

namespace vumo::protocol {

// Record descriptions for the core record layer, found by argument-dependent
// lookup through the record types' namespace.
auto record_fields(core::RecordTag<SwarmAgent>) {
  using namespace core::fields;
  using R = SwarmAgent;
  return std::make_tuple(
      required("id", &R::id), required("name", &R::name), required("gx", &R::gx), required("gy", &R::gy),
      required("width", &R::width), required("height", &R::height),
      optional("template_id", &R::template_id).null_in_json(), optional("orientation", &R::orientation).null_in_json(),
      optional("webhook_path", &R::webhook_path).null_in_json(),
      optional("graph_query", &R::graph_query).alias("portal_aggregate").null_in_json(),
      optional("portal_endpoint", &R::portal_endpoint).null_in_json(),
      optional("endpoint_auth", &R::endpoint_auth).null_in_json(), optional("tool_id", &R::tool_id).null_in_json(),
      optional("tool_env_var", &R::tool_env_var).null_in_json(), defaulted("config", &R::config),
      optional("email_default_to", &R::email_default_to).null_in_json(),
      optional("email_from_name", &R::email_from_name).null_in_json(),
      optional("doc_text", &R::doc_text).null_in_json());
}

auto record_fields(core::RecordTag<SwarmWire>) {
  using namespace core::fields;
  return std::make_tuple(required("from", &SwarmWire::from), required("to", &SwarmWire::to),
                         optional("value", &SwarmWire::value).null_in_json());
}

auto record_fields(core::RecordTag<SwarmFile>) {
  using namespace core::fields;
  return std::make_tuple(defaulted("agents", &SwarmFile::agents), defaulted("wires", &SwarmFile::wires));
}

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
