// Writing chain lines: the line's field list through the record layer.
#include "chain_event_fields.hpp"

#include <charconv>
#include <string_view>
#include <type_traits>

#include "vumo/base/json_text.hpp"
#include "vumo/base/utf8.hpp"

namespace vumo::core {

namespace {

// A JSON string as the writer writes it: valid UTF-8 by hand (the same
// bytes), anything else through the writer, which refuses it.
void append_json_string(std::string& out, std::string_view v) {
  if (!base::append_json_string(out, v)) out += nlohmann::ordered_json(std::string(v)).dump();
}

}  // namespace

void EventClassCodec::append_json(std::string& out, EventClass c) {
  append_json_string(out, kEventClassNames[static_cast<size_t>(c)]);
}

namespace {

// Every text member of an actor after its "type", with its key, in the order
// the line writes them.
template <class F>
void visit_actor_texts(const Actor& a, F&& field) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, ActorUser>) {
          field("peer_id", x.peer_id);
          if (x.name) field("name", *x.name);
        } else if constexpr (std::is_same_v<T, ActorWebhook>) {
          field("node_id", x.node_id);
          field("remote_addr", x.remote_addr);
        } else if constexpr (std::is_same_v<T, ActorConnector>) {
          field("node_id", x.node_id);
          field("source", x.source);
          field("offset", x.offset);
        } else if constexpr (!std::is_same_v<T, ActorSystem>) {
          field("node_id", x.node_id);
        }
      },
      a);
}

bool actor_texts_valid(const Actor& a) {
  bool ok = true;
  visit_actor_texts(a, [&](std::string_view, std::string_view value) { ok = ok && base::utf8_valid(value); });
  return ok;
}

}  // namespace

void ActorCodec::append_json(std::string& out, const Actor& a) {
  out += "{\"type\":";
  append_json_string(out, kActorTypeNames[a.index()]);
  visit_actor_texts(a, [&](std::string_view key, std::string_view value) {
    out += ",\"";
    out += key;
    out += "\":";
    append_json_string(out, value);
  });
  out += '}';
}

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

namespace {

// One field's value as the JSON writer writes it. Integers and valid UTF-8
// text are written here; everything else goes through the writer.
template <class C, class T>
void append_json_value(std::string& out, const T& v) {
  if constexpr (requires(std::string & o) { C::append_json(o, v); }) {
    C::append_json(out, v);
  } else if constexpr (std::is_same_v<T, nlohmann::json>) {
    // v.dump(), written straight into the line.
    nlohmann::detail::serializer<nlohmann::json> writer(nlohmann::detail::output_adapter<char, std::string>(out), ' ');
    writer.dump(v, false, false, 0);
  } else if constexpr (std::is_same_v<C, Codec<T>> && requires {
                         typename T::value_type;
                         v.has_value();
                       }) {
    // An optional value: null, or the value as its own codec writes it.
    if (!v.has_value())
      out += "null";
    else
      append_json_value<Codec<typename T::value_type>>(out, *v);
  } else if constexpr (std::is_same_v<C, Codec<T>> && std::is_same_v<T, std::string>) {
    append_json_string(out, v);
  } else if constexpr (std::is_same_v<C, Codec<T>> && std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, end);
  } else {
    out += C::to_json(v).dump();
  }
}

// The text record_to_json(event).dump() gives, written field by field: a
// line is made for every command, and building its whole value tree (with a
// copy of the payload) cost more than writing it. `payload_json`, when given,
// is written for the payload.
Result<std::string> write_line(const Event& event, const std::string_view* payload_json) {
  try {
    std::string out;
    out.reserve(512);
    out += '{';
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
        append_json_value<C>(out, *m);
      } else if constexpr (std::is_same_v<std::decay_t<decltype(m)>, nlohmann::json>) {
        if (payload_json != nullptr)
          out += *payload_json;
        else
          append_json_value<C>(out, m);
      } else {
        append_json_value<C>(out, m);
      }
    });
    out += '}';
    return out;
  } catch (const nlohmann::json::exception& e) {
    return Err("{}", e.what());
  }
}

}  // namespace

Result<std::string> write_event_line(const Event& event) { return write_line(event, nullptr); }

bool event_line_writable(const Event& event) {
  bool ok = true;
  fields::visit(event, [&](std::string_view, const auto& m, const auto&) {
    using M = std::decay_t<decltype(m)>;
    if (!ok) return;
    if constexpr (std::is_same_v<M, std::string>) {
      ok = base::utf8_valid(m);
    } else if constexpr (std::is_same_v<M, std::optional<std::string>>) {
      ok = !m || base::utf8_valid(*m);
    } else if constexpr (std::is_same_v<M, Actor>) {
      ok = actor_texts_valid(m);
    }
  });
  return ok;
}

Result<std::string> write_event_line(const Event& event, std::string_view payload_json) {
  return write_line(event, &payload_json);
}

}  // namespace vumo::core
