#include "vumo/net/chain_line.hpp"

#include <array>

#include "vumo/net/strict_json.hpp"

namespace vumo::net {

namespace {

using Kind = JNode::Kind;

// An error text tied to a place in the line.
struct Failure {
  std::string message;
  TextPos pos;
};
using Step = std::optional<Failure>;

std::string describe(const JNode& n) { return describe_json(to_json(n)); }

Step read_text(const JNode& n, std::string& out) {
  if (n.kind != Kind::String) return Failure{invalid_type(describe(n), "a string"), n.end};
  out = n.text;
  return std::nullopt;
}

template <class I>
Step read_int(const JNode& n, I& out, std::string_view expected) {
  if (auto err = json_detail::read_integer(to_json(n), out, expected)) return Failure{*err, n.end};
  return std::nullopt;
}

Step read_class(const JNode& n, EventClass& out) {
  const std::string* name = nullptr;
  if (n.kind == Kind::String) {
    name = &n.text;
  } else if (n.kind == Kind::Object && n.members.size() == 1) {
    name = &n.members[0].key;
  } else {
    return Failure{"expected value", n.end};
  }
  if (auto err = json_detail::enum_from_name(*name, out)) return Failure{*err, n.end};
  if (n.kind == Kind::Object && n.members[0].value.kind != Kind::Null)
    return Failure{invalid_type(describe(n.members[0].value), "unit"), n.members[0].value.end};
  return std::nullopt;
}

constexpr std::array<std::string_view, 6> kActorNames = {"User", "Agent", "Trigger", "Webhook", "Connector", "System"};

struct ActorFields {
  std::array<std::string_view, 3> names;
  size_t count;
  size_t required;
};
constexpr std::array<ActorFields, 6> kActorFields = {{
    {{"peer_id", "name", ""}, 2, 1},
    {{"node_id", "", ""}, 1, 1},
    {{"node_id", "", ""}, 1, 1},
    {{"node_id", "remote_addr", ""}, 2, 2},
    {{"node_id", "source", "offset"}, 3, 3},
    {{"", "", ""}, 0, 0},
}};

Actor build_actor(size_t variant, std::array<std::optional<std::string>, 3>& f) {
  switch (variant) {
    case 0: return actor::User{*f[0], f[1]};
    case 1: return actor::Agent{*f[0]};
    case 2: return actor::Trigger{*f[0]};
    case 3: return actor::Webhook{*f[0], *f[1]};
    case 4: return actor::Connector{*f[0], *f[1], *f[2]};
    default: return actor::System{};
  }
}

// Field values: strings, or null for User's optional name.
Step read_actor_field(size_t variant, size_t field, const JNode& v, std::optional<std::string>& out) {
  if (variant == 0 && field == 1 && v.kind == Kind::Null) {
    out.reset();
    return std::nullopt;
  }
  std::string s;
  if (auto err = read_text(v, s)) return err;
  out = std::move(s);
  return std::nullopt;
}

Step variant_index(const JNode& tag, size_t& out) {
  if (tag.kind != Kind::String) return Failure{invalid_type(describe(tag), "variant identifier"), tag.end};
  for (size_t i = 0; i < kActorNames.size(); ++i)
    if (kActorNames[i] == tag.text) {
      out = i;
      return std::nullopt;
    }
  return Failure{unknown_variant(tag.text, kActorNames), tag.end};
}

Step read_actor_object(const JNode& n, Actor& out) {
  const JNode* tag = nullptr;
  std::vector<const JMember*> rest;
  for (const auto& m : n.members) {
    if (m.key == "type") {
      if (tag) return Failure{duplicate_field("type"), m.value.end};
      if (m.value.kind != Kind::String)
        return Failure{invalid_type(describe(m.value), "variant identifier"), m.value.end};
      tag = &m.value;
    } else {
      rest.push_back(&m);
    }
  }
  if (!tag) return Failure{missing_field("type"), n.end};
  size_t variant = 0;
  if (auto err = variant_index(*tag, variant)) return err;
  const auto& layout = kActorFields[variant];
  std::array<std::optional<std::string>, 3> values;
  std::array<bool, 3> seen{};
  for (const auto* m : rest) {
    for (size_t f = 0; f < layout.count; ++f) {
      if (layout.names[f] != m->key) continue;
      if (seen[f]) return Failure{duplicate_field(layout.names[f]), m->value.end};
      seen[f] = true;
      if (auto err = read_actor_field(variant, f, m->value, values[f])) return err;
    }
  }
  for (size_t f = 0; f < layout.required; ++f)
    if (!seen[f]) return Failure{missing_field(layout.names[f]), n.end};
  out = build_actor(variant, values);
  return std::nullopt;
}

Step read_actor_array(const JNode& n, Actor& out) {
  if (n.items.empty()) return Failure{missing_field("type"), n.end};
  size_t variant = 0;
  if (auto err = variant_index(n.items[0], variant)) return err;
  const auto& layout = kActorFields[variant];
  const size_t given = n.items.size() - 1;
  std::array<std::optional<std::string>, 3> values;
  for (size_t f = 0; f < layout.count && f < given; ++f)
    if (auto err = read_actor_field(variant, f, n.items[f + 1], values[f])) return err;
  if (given < layout.required) {
    std::string expected = "struct variant Actor::" + std::string(kActorNames[variant]) + " with " +
                           std::to_string(layout.count) + (layout.count == 1 ? " element" : " elements");
    return Failure{invalid_length(given, expected), n.end};
  }
  if (given > layout.count) {
    std::string expected =
        std::to_string(layout.count) + (layout.count == 1 ? " element in sequence" : " elements in sequence");
    return Failure{invalid_length(given, expected), n.end};
  }
  out = build_actor(variant, values);
  return std::nullopt;
}

Step read_actor(const JNode& n, Actor& out) {
  if (n.kind == Kind::Object) return read_actor_object(n, out);
  if (n.kind == Kind::Array) return read_actor_array(n, out);
  return Failure{invalid_type(describe(n), "internally tagged enum Actor"), n.end};
}

constexpr std::array<std::string_view, 11> kKeys = {"v",    "id",     "seq",  "prev_hash",      "ts",          "class",
                                                    "actor", "kind", "correlation_id", "causation_id", "payload"};

Step read_member(size_t key, const JNode& v, ChainLine& out) {
  switch (key) {
    case 0: return read_int(v, out.v, "u32");
    case 1: return read_text(v, out.id);
    case 2: return read_int(v, out.seq, "u64");
    case 3: return read_text(v, out.prev_hash);
    case 4: return read_int(v, out.ts, "i64");
    case 5: return read_class(v, out.event_class);
    case 6: return read_actor(v, out.actor);
    case 7: return read_text(v, out.kind);
    case 8: return read_text(v, out.correlation_id);
    case 9:
      if (v.kind == Kind::Null) {
        out.causation_id.reset();
        return std::nullopt;
      } else {
        std::string s;
        if (auto err = read_text(v, s)) return err;
        out.causation_id = std::move(s);
        return std::nullopt;
      }
    default:
      out.payload = to_json(v);
      return std::nullopt;
  }
}

// The record as an array of its values in key order; a missing causation id
// at the end is none.
base::Result<ChainLine> read_array_form(const JNode& root) {
  ChainLine out;
  for (size_t k = 0; k < kKeys.size(); ++k) {
    if (k < root.items.size()) {
      if (auto err = read_member(k, root.items[k], out)) return base::Err(at_position(err->message, err->pos));
    } else if (kKeys[k] != "causation_id") {
      return base::Err(at_position(invalid_length(k, "struct Event with 11 elements"), root.end));
    }
  }
  if (root.items.size() > kKeys.size())
    return base::Err(at_position(invalid_length(root.items.size(), "fewer elements in array"), root.end));
  return out;
}

}  // namespace

base::Result<ChainLine> read_chain_line(std::string_view line) {
  auto doc = parse_json_text(line);
  if (!doc) return std::move(doc).take_error();
  const JNode& root = *doc;
  if (root.kind == Kind::Array) return read_array_form(root);
  if (root.kind != Kind::Object) return base::Err(at_position(invalid_type(describe(root), "struct Event"), root.end));
  ChainLine out;
  std::array<bool, kKeys.size()> seen{};
  for (const auto& m : root.members) {
    for (size_t k = 0; k < kKeys.size(); ++k) {
      if (kKeys[k] != m.key) continue;
      if (seen[k]) return base::Err(at_position(duplicate_field(kKeys[k]), m.value.end));
      seen[k] = true;
      if (auto err = read_member(k, m.value, out)) return base::Err(at_position(err->message, err->pos));
    }
  }
  for (size_t k = 0; k < kKeys.size(); ++k)
    if (!seen[k] && kKeys[k] != "causation_id") return base::Err(at_position(missing_field(kKeys[k]), root.end));
  return out;
}

}  // namespace vumo::net
