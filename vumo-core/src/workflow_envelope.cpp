#include "vumo/core/workflow_envelope.hpp"

#include <charconv>
#include <cmath>

#include "vumo/base/encoding.hpp"
#include "vumo/core/record.hpp"
#include "vumo/core/strict_json.hpp"

namespace vumo::core {

constexpr std::array<std::string_view, 2> enum_names(RecordTag<PutStatus>) { return {"Written", "Duplicate"}; }
constexpr std::array<std::string_view, 3> enum_names(RecordTag<Kind>) { return {"Event", "Action", "Error"}; }
constexpr std::array<std::string_view, 2> enum_names(RecordTag<EvalDisposition>) {
  return enum_names(EvalDisposition{});
}

namespace {

// Exactly 32 integers from 0 to 255; no other form.
struct IKeyCodec {
  static Result<IKey> from_json(const nlohmann::json& j, ReadContext& cx) {
    if (!j.is_array()) return json_type_error(cx, j, "an array of 32 bytes");
    if (j.size() != 32) return json_error(cx, fmt::format("invalid length {}, expected an array of 32 bytes", j.size()));
    IKey out{};
    for (size_t i = 0; i < 32; ++i) {
      PathGuard g(cx, i);
      auto b = Codec<uint8_t>::from_json(j[i], cx);
      if (!b) return std::move(b).take_error();
      out[i] = *b;
    }
    return out;
  }
  static nlohmann::ordered_json to_json(const IKey& k) {
    auto out = nlohmann::ordered_json::array();
    for (uint8_t b : k) out.push_back(b);
    return out;
  }
};

// Written as the shortest decimal that reads back to the same f32 (the
// value form widens it afterwards); a non-finite value as null.
struct ScalarCodec {
  static Result<float> from_json(const nlohmann::json& j, ReadContext& cx) { return Codec<float>::from_json(j, cx); }
  static nlohmann::ordered_json to_json(float v) {
    if (!std::isfinite(v)) return nullptr;
    char buf[32];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    double d = 0;
    std::from_chars(buf, res.ptr, d);
    return d;
  }
};

}  // namespace

VUMO_FIELDS_OF(PutResult, r,
               v("status", r.status, fields::required());
               v("version", r.version, fields::required());
               v("ikey", r.ikey, fields::required<IKeyCodec>());)

VUMO_FIELDS_OF(TickId, r,
               v("trigger_id", r.trigger_id, fields::required());
               v("seq", r.seq, fields::required());)

VUMO_FIELDS_OF(Lineage, r,
               v("workflow_id", r.workflow_id, fields::required());
               v("tick_id", r.tick_id, fields::required());
               v("step_seq", r.step_seq, fields::required());
               v("source_node_id", r.source_node_id, fields::required());)

VUMO_FIELDS_OF(EvalStamp, r,
               v("disposition", r.disposition, fields::required());
               v("scalar", r.scalar, fields::optional<ScalarCodec>());)

VUMO_FIELDS_OF(Envelope, r,
               v("item_id", r.item_id, fields::required());
               v("kind", r.kind, fields::required());
               v("lineage", r.lineage, fields::required());
               v("ikey", r.ikey, fields::required<IKeyCodec>());
               v("payload", r.payload, fields::required());
               v("enqueued_at_ms", r.enqueued_at_ms, fields::required());
               v("parent_ids", r.parent_ids, fields::defaulted());
               v("eval", r.eval, fields::optional());)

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
