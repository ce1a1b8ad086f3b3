#include "vumo/core/workflow_envelope.hpp"

#include <charconv>
#include <cmath>

#include "vumo/base/encoding.hpp"
#include "vumo/core/record.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/core/workflow_envelope_fields.hpp"

namespace vumo::core {

namespace {

void widen_scalar(nlohmann::json& stamp, const std::optional<EvalStamp>& eval) {
  if (eval && eval->scalar && std::isfinite(*eval->scalar)) stamp["scalar"] = static_cast<double>(*eval->scalar);
}

void put_le64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

template <class T>
Result<T> read(const nlohmann::json& j) {
  ReadContext cx;
  return record_from_json<T>(j, cx);
}

}  // namespace

IKey digest_ikey(const std::string& workflow_id, const TickId& tick, uint32_t step_seq) {
  std::string bytes;
  put_le64(bytes, workflow_id.size());
  bytes += workflow_id;
  put_le64(bytes, tick.trigger_id.size());
  bytes += tick.trigger_id;
  put_le64(bytes, 8);
  put_le64(bytes, tick.seq);
  put_le64(bytes, 4);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((step_seq >> (8 * i)) & 0xff));
  return base::sha256(std::string_view(bytes));
}

std::string write_json_text(const PutResult& v) { return record_to_json(v).dump(); }
std::string write_json_text(const TickId& v) { return record_to_json(v).dump(); }
std::string write_json_text(const Lineage& v) { return record_to_json(v).dump(); }
std::string write_json_text(const EvalStamp& v) { return record_to_json(v).dump(); }
std::string write_json_text(const Envelope& v) { return record_to_json(v).dump(); }

nlohmann::json to_json_value(const PutResult& v) { return nlohmann::json(record_to_json(v)); }
nlohmann::json to_json_value(const TickId& v) { return nlohmann::json(record_to_json(v)); }
nlohmann::json to_json_value(const Lineage& v) { return nlohmann::json(record_to_json(v)); }
nlohmann::json to_json_value(const EvalStamp& v) {
  nlohmann::json out(record_to_json(v));
  widen_scalar(out, v);
  return out;
}
nlohmann::json to_json_value(const Envelope& v) {
  nlohmann::json out(record_to_json(v));
  if (v.eval) widen_scalar(out["eval"], v.eval);
  return out;
}

Result<PutResult> read_put_result(const nlohmann::json& j) { return read<PutResult>(j); }
Result<TickId> read_tick_id(const nlohmann::json& j) { return read<TickId>(j); }
Result<Lineage> read_lineage(const nlohmann::json& j) { return read<Lineage>(j); }
Result<EvalStamp> read_eval_stamp(const nlohmann::json& j) { return read<EvalStamp>(j); }
Result<Envelope> read_envelope(const nlohmann::json& j) { return read<Envelope>(j); }

Result<Envelope> read_envelope_text(const std::string& text) {
  auto j = parse_json_bounded(text);
  if (!j) return std::move(j).take_error();
  return read_envelope(*j);
}

}  // namespace vumo::core
