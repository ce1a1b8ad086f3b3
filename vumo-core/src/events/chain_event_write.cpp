// Writing chain lines: the line's field list through the record layer.
#include "chain_event_fields.hpp"

namespace vumo::core {

nlohmann::ordered_json ActorCodec::to_json(const Actor& a) {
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

// The text record_to_json(event).dump() gives, written field by field: a
// line is made for every command, and building its whole value tree (with a
// copy of the payload) cost more than writing it.
Result<std::string> write_event_line(const Event& event) {
  try {
    std::string out = "{";
    fields::visit(event, [&](std::string_view name, const auto& m, const auto& rule) {
      using R = std::decay_t<decltype(rule)>;
      using C = detail::CodecOf<std::decay_t<decltype(m)>, R>;
      if (rule.skipped(m)) return;
      if constexpr (R::presence == fields::Presence::Optional) {
        if (!m.has_value() && !rule.json_null) return;
      }
      if (out.size() > 1) out += ',';
      out += '"';
      out += name;
      out += "\":";
      if constexpr (R::presence == fields::Presence::Optional) {
        if (!m.has_value()) {
          out += "null";
          return;
        }
        out += C::to_json(*m).dump();
      } else if constexpr (std::is_same_v<std::decay_t<decltype(m)>, nlohmann::json>) {
        out += m.dump();
      } else {
        out += C::to_json(m).dump();
      }
    });
    out += '}';
    return out;
  } catch (const nlohmann::json::exception& e) {
    return Err("{}", e.what());
  }
}

}  // namespace vumo::core
