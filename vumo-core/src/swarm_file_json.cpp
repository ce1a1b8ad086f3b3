#include "vumo/core/swarm_file_json.hpp"

#include <tuple>

#include "vumo/core/strict_json.hpp"
#include "swarm_file_fields.hpp"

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

std::string write_swarm_file_json(const protocol::SwarmFile& file) {
  // Names come from replicated components and may hold bytes that are not
  // UTF-8; the default dump would throw on them. Each bad sequence becomes
  // U+FFFD, which the engine's reader accepts.
  return record_to_json(file).dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
}

}  // namespace vumo::core
