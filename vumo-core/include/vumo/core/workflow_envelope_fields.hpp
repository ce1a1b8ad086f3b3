#pragma once
// The field lists of the workflow layer's package records, shared by the
// record layer's codecs (workflow_envelope.cpp) and the ES journal's readers
// and writers, which word their errors differently but walk the same lists.

#include <charconv>
#include <cmath>

#include "vumo/core/record.hpp"
#include "vumo/core/workflow_envelope.hpp"

namespace vumo::core {

constexpr std::array<std::string_view, 2> enum_names(RecordTag<PutStatus>) { return {"Written", "Duplicate"}; }
constexpr std::array<std::string_view, 3> enum_names(RecordTag<Kind>) { return {"Event", "Action", "Error"}; }
constexpr std::array<std::string_view, 2> enum_names(RecordTag<EvalDisposition>) {
  return enum_names(EvalDisposition{});
}

namespace envelope_codecs {

// Exactly 32 integers from 0 to 255; no other form.
struct IKeyCodec {
  static Result<IKey> from_json(const nlohmann::json& j, ReadContext& cx) {
    if (!j.is_array()) return json_type_error(cx, j, "an array of 32 bytes");
    if (j.size() != 32)
      return json_error(cx, fmt::format("invalid length {}, expected an array of 32 bytes", j.size()));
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

}  // namespace envelope_codecs

using envelope_codecs::IKeyCodec;
using envelope_codecs::ScalarCodec;

VUMO_FIELDS_OF(PutResult, r, v("status", r.status, fields::required()); v("version", r.version, fields::required());
               v("ikey", r.ikey, fields::required<IKeyCodec>());)

VUMO_FIELDS_OF(TickId, r, v("trigger_id", r.trigger_id, fields::required()); v("seq", r.seq, fields::required());)

VUMO_FIELDS_OF(Lineage, r, v("workflow_id", r.workflow_id, fields::required());
               v("tick_id", r.tick_id, fields::required()); v("step_seq", r.step_seq, fields::required());
               v("source_node_id", r.source_node_id, fields::required());)

VUMO_FIELDS_OF(EvalStamp, r, v("disposition", r.disposition, fields::required());
               v("scalar", r.scalar, fields::optional<ScalarCodec>());)

VUMO_FIELDS_OF(Envelope, r, v("item_id", r.item_id, fields::required()); v("kind", r.kind, fields::required());
               v("lineage", r.lineage, fields::required()); v("ikey", r.ikey, fields::required<IKeyCodec>());
               v("payload", r.payload, fields::required()); v("enqueued_at_ms", r.enqueued_at_ms, fields::required());
               v("parent_ids", r.parent_ids, fields::defaulted()); v("eval", r.eval, fields::optional());)

}  // namespace vumo::core
