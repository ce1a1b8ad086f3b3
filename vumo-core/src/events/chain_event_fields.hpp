#pragma once
// The field list of a chain line, shared by its writer (record layer, keys in
// declaration order) and its reader (the strict reader, with positions).

#include <nlohmann/json.hpp>

#include "vumo/core/chain_event.hpp"
#include "vumo/core/record.hpp"
#include "vumo/core/strict_read.hpp"

namespace vumo::core {

// "Control" or "Data", or a one-member object {"Data": null}; any other
// value fails with "expected value".
struct EventClassCodec {
  static nlohmann::ordered_json to_json(EventClass c) { return std::string(kEventClassNames[static_cast<size_t>(c)]); }
  // to_json(c).dump() appended to `out`.
  static void append_json(std::string& out, EventClass c);
  static StrictStep read_strict(const JNodeView& n, EventClass& out);
};

// {"type":"User","peer_id":..,"name":..}: the tag first, then the variant's
// fields in order, an absent name left out. Read from an object whose "type"
// may stand anywhere among its members, or from an array [type, fields...].
struct ActorCodec {
  static nlohmann::ordered_json to_json(const Actor& a);
  // to_json(a).dump() appended to `out`; throws as dump does on invalid UTF-8.
  static void append_json(std::string& out, const Actor& a);
  static StrictStep read_strict(const JNodeView& n, Actor& out);
};

VUMO_FIELDS_OF(Event, r, v("v", r.v); v("id", r.id); v("seq", r.seq); v("prev_hash", r.prev_hash); v("ts", r.ts);
               v("class", r.event_class, fields::required<EventClassCodec>());
               v("actor", r.actor, fields::required<ActorCodec>()); v("kind", r.kind);
               v("correlation_id", r.correlation_id);
               // Lines may leave it out (or hold null) in either form; written only when set.
               v("causation_id", r.causation_id,
                 fields::defaulted().skip_when([](const std::optional<std::string>& c) { return !c; }));
               v("payload", r.payload);)

}  // namespace vumo::core
