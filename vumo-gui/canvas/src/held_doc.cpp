#include "vumo/gui/canvas/held_doc.hpp"

namespace vumo::gui::canvas {
namespace {

using json = nlohmann::json;

void write(std::string& out, const json& v, size_t depth) {
  const std::string pad(depth * 2, ' '), inner((depth + 1) * 2, ' ');
  if (!v.is_object() && !v.is_array()) {
    out += v.dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  const bool object = v.is_object();
  if (v.empty()) {
    out += object ? "{}" : "[]";
    return;
  }
  if (depth + 1 >= kHeldDocMaxDepth) {
    out += object ? "{…}" : "[…]";
    return;
  }
  out += object ? "{\n" : "[\n";
  size_t n = 0;
  for (auto it = v.begin(); it != v.end(); ++it, ++n) {
    if (n == kHeldDocMaxEntries) {
      out += inner + "…\n";
      break;
    }
    out += inner;
    if (object) out += json(it.key()).dump(-1, ' ', false, json::error_handler_t::replace) + ": ";
    write(out, *it, depth + 1);
    out += std::next(it) == v.end() ? "\n" : ",\n";
  }
  out += pad + (object ? "}" : "]");
}

}  // namespace

std::string held_payload_text(const json& payload) {
  std::string out;
  write(out, payload, 0);
  return out;
}

}  // namespace vumo::gui::canvas
