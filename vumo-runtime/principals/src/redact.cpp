#include "vumo/runtime/principals/redact.hpp"

#include <string>
#include <vector>

#include "vumo/base/encoding.hpp"

namespace vumo::runtime::principals {
namespace {

bool is_blob(const nlohmann::json& obj) {
  auto data = obj.find("data");
  if (data == obj.end() || !data->is_string()) return false;
  if (obj.contains("media_type")) return true;
  auto type = obj.find("type");
  return type != obj.end() && type->is_string() && type->get_ref<const std::string&>() == "base64";
}

void redact_blob(nlohmann::json& obj, RedactionStats& stats) {
  const auto& text = obj["data"].get_ref<const std::string&>();
  std::string digest;
  uint64_t size = 0;
  if (auto decoded = base::base64_decode(text)) {
    digest = base::to_hex(base::sha256(*decoded));
    size = decoded->size();
  } else {
    digest = "raw:" + base::sha256_hex(text);
    size = text.size();
  }
  obj["data"] = kRedactedData;
  obj["jaxo_redaction"] = {{"sha256", std::move(digest)}, {"bytes", size}};
  stats.blobs += 1;
  stats.bytes += size;
}

}  // namespace

// An explicit stack rather than recursion: an agent controls the nesting depth
// of what it streams, and a deep enough array must not overflow the thread's stack.
void redact_json_value(nlohmann::json& value, RedactionStats& stats) {
  std::vector<nlohmann::json*> pending{&value};
  while (!pending.empty()) {
    nlohmann::json& v = *pending.back();
    pending.pop_back();
    if (v.is_array()) {
      for (auto it = v.rbegin(); it != v.rend(); ++it) pending.push_back(&*it);
    } else if (v.is_object() && !v.contains("jaxo_redaction")) {
      if (is_blob(v)) {
        redact_blob(v, stats);
      } else {
        for (auto it = v.rbegin(); it != v.rend(); ++it) pending.push_back(&*it);
      }
    }
  }
}

}  // namespace vumo::runtime::principals
