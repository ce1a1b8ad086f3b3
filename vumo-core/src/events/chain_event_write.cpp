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

Result<std::string> write_event_line(const Event& event) {
  try {
    return record_to_json(event).dump();
  } catch (const nlohmann::json::exception& e) {
    return Err("{}", e.what());
  }
}

}  // namespace vumo::core
