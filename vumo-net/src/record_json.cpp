#include "vumo/net/record_json.hpp"

namespace vumo::net::json_detail {

bool append_tree_text(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return true;
    case Json::value_t::boolean:
      return append_text(out, v.get_ref<const Json::boolean_t&>());
    case Json::value_t::number_integer:
      return append_text(out, v.get_ref<const Json::number_integer_t&>());
    case Json::value_t::number_unsigned:
      return append_text(out, v.get_ref<const Json::number_unsigned_t&>());
    case Json::value_t::string:
      return base::append_json_string(out, v.get_ref<const Json::string_t&>());
    case Json::value_t::array:
      return append_text(out, v.get_ref<const Json::array_t&>());
    case Json::value_t::object: {
      // Not append_text's string map: its values are trees, not texts.
      out += '{';
      bool first = true;
      for (const auto& [key, e] : v.get_ref<const Json::object_t&>()) {
        if (!first) out += ',';
        first = false;
        if (!base::append_json_string(out, key)) return false;
        out += ':';
        if (!append_tree_text(out, e)) return false;
      }
      out += '}';
      return true;
    }
    default:
      // Floating point (its shortest form is dump()'s own), binary and
      // discarded values hold no text to refuse.
      out += v.dump();
      return true;
  }
}

}  // namespace vumo::net::json_detail
