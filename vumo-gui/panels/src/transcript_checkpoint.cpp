#include "vumo/gui/panels/transcript_checkpoint.hpp"

#include <fmt/format.h>

#include "vumo/base/json_text.hpp"

namespace vumo::gui::panels {
namespace {

constexpr std::string_view kBadPath = "path contains invalid UTF-8 characters";

std::string indent(int depth) { return std::string(static_cast<size_t>(depth) * 2, ' '); }

}  // namespace

base::Result<void> serialize_transcript_checkpoint(const common::Checkpoint& record, std::string& out, int depth) {
  std::string text = "{\n" + indent(depth + 1) + "\"file\": ";
  if (!base::append_json_string(text, record.file)) return base::Err("{}", kBadPath);
  text += ",\n" + indent(depth + 1) + fmt::format("\"offset\": {}\n", record.offset) + indent(depth) + "}";
  out += text;
  return base::Ok();
}

base::Result<std::string> transcript_checkpoints_text(const common::CheckpointMap& map) {
  if (map.empty()) return std::string("{}");
  std::string out = "{\n";
  bool first = true;
  for (const auto& [key, record] : map) {
    if (!first) out += ",\n";
    first = false;
    out += indent(1);
    if (!base::append_json_string(out, key)) return base::Err("{}", kBadPath);
    out += ": ";
    if (auto st = serialize_transcript_checkpoint(record, out, 1); !st) return base::Err("{}", st.error());
  }
  out += "\n}";
  return out;
}

}  // namespace vumo::gui::panels
