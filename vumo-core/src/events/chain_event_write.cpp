// Writing chain lines goes through the record layer; it is kept apart from
// the reader, which needs none of it.
#include "vumo/core/chain_event.hpp"
#include "vumo/core/record.hpp"

namespace vumo::core {

// Hooks of the record layer, found by argument-dependent lookup.
constexpr std::array<std::string_view, 2> enum_names(RecordTag<EventClass>) { return kEventClassNames; }

namespace {

// {"type":"User","peer_id":..,"name":..}: the tag first, then the variant's
// fields in order, an absent name left out.
struct ActorCodec {
  static nlohmann::ordered_json to_json(const Actor& a) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["type"] = std::string(kActorTypeNames[a.index()]);
    struct Visitor {
      nlohmann::ordered_json& out;
      void operator()(const ActorUser& u) const {
        out["peer_id"] = u.peer_id;
        if (u.name) out["name"] = *u.name;
      }
      void operator()(const ActorAgent& x) const { out["node_id"] = x.node_id; }
      void operator()(const ActorTrigger& x) const { out["node_id"] = x.node_id; }
      void operator()(const ActorWebhook& x) const {
        out["node_id"] = x.node_id;
        out["remote_addr"] = x.remote_addr;
      }
      void operator()(const ActorConnector& x) const {
        out["node_id"] = x.node_id;
        out["source"] = x.source;
        out["offset"] = x.offset;
      }
      void operator()(const ActorSystem&) const {}
    };
    std::visit(Visitor{out}, a);
    return out;
  }
};

}  // namespace

VUMO_FIELDS_OF(Event, r,
               v("v", r.v, fields::required());
               v("id", r.id, fields::required());
               v("seq", r.seq, fields::required());
               v("prev_hash", r.prev_hash, fields::required());
               v("ts", r.ts, fields::required());
               v("class", r.event_class, fields::required());
               v("actor", r.actor, fields::required<ActorCodec>());
               v("kind", r.kind, fields::required());
               v("correlation_id", r.correlation_id, fields::required());
               v("causation_id", r.causation_id, fields::optional());
               v("payload", r.payload, fields::required());)

Result<std::string> write_event_line(const Event& event) {
  try {
    return record_to_json(event).dump();
  } catch (const nlohmann::json::exception& e) {
    return Err("{}", e.what());
  }
}

}  // namespace vumo::core
