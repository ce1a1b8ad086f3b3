#include "vumo/core/es/saved_fold.hpp"

#include <exception>
#include <utility>

#include <fmt/format.h>

#include "es_json_read.hpp"
#include "es_json_write.hpp"
#include "vumo/base/encoding.hpp"
#include "es_small_helpers.hpp"

namespace vumo::core::es {

namespace {

using Json = nlohmann::json;

struct SavedFoldHead {
  static constexpr std::string_view kName = "SavedFoldHead";
  uint32_t format = 0;
  uint64_t seq = 0;
  std::string hash;
  std::string digest;
  VUMO_FIELDS(v("format", format); v("seq", seq); v("hash", hash); v("digest", digest);)
};

struct SavedFoldBody {
  static constexpr std::string_view kName = "SavedFoldBody";
  uint64_t stamp = 0;
  uint64_t max_trace_ts_ms = 0;
  std::unordered_map<std::string, uint64_t> leases_folded;
  Folded state;
  VUMO_FIELDS(v("stamp", stamp); v("max_trace_ts_ms", max_trace_ts_ms); v("leases_folded", leases_folded);
              v("state", state);)
};

Result<Json> parse_line(std::string_view line, std::string_view what) {
  Json j = Json::parse(line.begin(), line.end(), nullptr, false);
  if (j.is_discarded()) return base::Err("its {} is not JSON", what);
  return j;
}

}  // namespace

Result<std::string> encode_saved_fold(const SavedFold& saved) {
  SavedFoldBody body{saved.folded.stamp, saved.folded.max_trace_ts_ms, saved.folded.leases_folded, {}};
  std::string body_text;
  try {
    Json j = es_json::write<Json>(body);
    j["state"] = es_json::write<Json>(saved.folded);
    body_text = j.dump();
  } catch (const std::exception& e) {
    return base::Err("encode saved fold: {}", e.what());
  }
  SavedFoldHead head{kSavedFoldFormat, saved.seq, saved.hash, base::sha256_hex(body_text)};
  std::string text = es_json::write<Json>(head).dump();
  text += '\n';
  text += body_text;
  text += '\n';
  return text;
}

Result<SavedFold> decode_saved_fold(std::string_view text) {
  const size_t cut = text.find('\n');
  if (cut == std::string_view::npos) return base::Err("it is cut short");
  auto head_json = parse_line(text.substr(0, cut), "head");
  if (!head_json.ok()) return std::move(head_json).take_error();
  // The format first: another format's head need not read as this one's.
  const auto format = head_json->is_object() ? head_json->find("format") : head_json->end();
  if (format == head_json->end() || !format->is_number_unsigned()) return base::Err("its head names no format");
  if (format->get<uint64_t>() != kSavedFoldFormat)
    return base::Err("format {}, this engine reads format {}", format->get<uint64_t>(), kSavedFoldFormat);
  auto head = es_json::read_value<SavedFoldHead>(*head_json, es_json::EsPath::State);
  if (!head.ok()) return base::Err("its head does not read: {}", head.error());

  std::string_view body_text = text.substr(cut + 1);
  if (!body_text.empty() && body_text.back() == '\n') body_text.remove_suffix(1);
  if (base::sha256_hex(body_text) != head->digest) return base::Err("its body does not match its digest");
  auto body_json = parse_line(body_text, "body");
  if (!body_json.ok()) return std::move(body_json).take_error();
  auto body = es_json::read_value<SavedFoldBody>(*body_json, es_json::EsPath::State);
  if (!body.ok()) return base::Err("its body does not read: {}", body.error());

  SavedFold out;
  out.seq = head->seq;
  out.hash = std::move(head->hash);
  out.folded = std::move(body->state);
  keep_tail(out.folded.kinds);
  keep_tail(out.folded.trace);
  out.folded.stamp = body->stamp;
  out.folded.max_trace_ts_ms = body->max_trace_ts_ms;
  out.folded.leases_folded = std::move(body->leases_folded);
  return out;
}

std::filesystem::path saved_fold_path(const std::filesystem::path& snapshot) {
  return snapshot.parent_path() / (snapshot.stem().string() + ".es_fold.json");
}

}  // namespace vumo::core::es
