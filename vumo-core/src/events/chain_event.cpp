#include "vumo/core/chain_event.hpp"

namespace vumo::core {
namespace {

constexpr VariantName kActorTypes[] = {{"User", true},      {"Agent", true},     {"Trigger", true},
                                       {"Webhook", true},   {"Connector", true}, {"System", false}};

Result<std::string> text_member(const nlohmann::json& obj, const char* key, ReadContext& cx) {
  auto it = obj.find(key);
  if (it == obj.end()) return json_error(cx, fmt::format("missing field `{}`", key));
  PathGuard g(cx, key);
  return Codec<std::string>::from_json(*it, cx);
}

}  // namespace

Result<Actor> ActorCodec::from_json(const nlohmann::json& j, ReadContext& cx) {
  if (!j.is_object()) return json_type_error(cx, j, "an actor object");
  auto type = j.find("type");
  if (type == j.end()) return json_error(cx, "missing field `type`");
  if (!type->is_string()) return json_type_error(cx, *type, "an actor type name");
  const auto& name = type->get_ref<const std::string&>();
  size_t index = std::size(kActorTypes);
  for (size_t i = 0; i < std::size(kActorTypes); ++i) {
    if (kActorTypes[i].name == name) index = i;
  }
  switch (index) {
    case 0: {
      auto peer = text_member(j, "peer_id", cx);
      if (!peer) return std::move(peer).take_error();
      ActorUser u{std::move(*peer), std::nullopt};
      if (auto n = j.find("name"); n != j.end() && !n->is_null()) {
        PathGuard g(cx, "name");
        auto v = Codec<std::string>::from_json(*n, cx);
        if (!v) return std::move(v).take_error();
        u.name = std::move(*v);
      }
      return Actor(std::move(u));
    }
    case 1:
    case 2: {
      auto node = text_member(j, "node_id", cx);
      if (!node) return std::move(node).take_error();
      if (index == 1) return Actor(ActorAgent{std::move(*node)});
      return Actor(ActorTrigger{std::move(*node)});
    }
    case 3: {
      auto node = text_member(j, "node_id", cx);
      if (!node) return std::move(node).take_error();
      auto remote = text_member(j, "remote_addr", cx);
      if (!remote) return std::move(remote).take_error();
      return Actor(ActorWebhook{std::move(*node), std::move(*remote)});
    }
    case 4: {
      auto node = text_member(j, "node_id", cx);
      if (!node) return std::move(node).take_error();
      auto source = text_member(j, "source", cx);
      if (!source) return std::move(source).take_error();
      auto offset = text_member(j, "offset", cx);
      if (!offset) return std::move(offset).take_error();
      return Actor(ActorConnector{std::move(*node), std::move(*source), std::move(*offset)});
    }
    case 5: return Actor(ActorSystem{});
    default: return json_error(cx, unknown_variant_error(name, kActorTypes, std::size(kActorTypes)).message);
  }
}

nlohmann::ordered_json ActorCodec::to_json(const Actor& a) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["type"] = std::string(kActorTypes[a.index()].name);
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

Result<Event> parse_event_line(std::string_view line) {
  auto j = nlohmann::json::parse(line, nullptr, false);
  if (j.is_discarded()) return Err("invalid JSON");
  if (!j.is_object()) return Err("an event line is a JSON object");
  return record_from_json<Event>(j);
}

}  // namespace vumo::core
