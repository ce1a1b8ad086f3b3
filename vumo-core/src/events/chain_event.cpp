#include "vumo/core/chain_event.hpp"

#include <array>
#include <limits>
#include <type_traits>

#include "vumo/core/strict_json.hpp"

namespace vumo::core {
namespace {

using Kind = JNode::Kind;

// An error text tied to a place in the line.
struct Failure {
  std::string message;
  TextPos pos;
};
using Step = std::optional<Failure>;

Step read_text(const JNode& n, std::string& out) {
  if (n.kind != Kind::String) return Failure{invalid_type(describe_json(n), "a string"), n.end};
  out = n.text;
  return std::nullopt;
}

template <class I>
Step read_int(const JNode& n, I& out, std::string_view expected) {
  if (n.kind == Kind::Unsigned) {
    if (n.unsigned_value > static_cast<uint64_t>(std::numeric_limits<I>::max()))
      return Failure{invalid_value(describe_json(n), expected), n.end};
    out = static_cast<I>(n.unsigned_value);
    return std::nullopt;
  }
  if (n.kind == Kind::Signed) {
    if constexpr (std::is_unsigned_v<I>) {
      return Failure{invalid_value(describe_json(n), expected), n.end};  // negative
    } else {
      if (n.signed_value < std::numeric_limits<I>::min() || n.signed_value > std::numeric_limits<I>::max())
        return Failure{invalid_value(describe_json(n), expected), n.end};
      out = static_cast<I>(n.signed_value);
      return std::nullopt;
    }
  }
  return Failure{invalid_type(describe_json(n), expected), n.end};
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
  constexpr auto names = kEventClassNames;
  size_t index = names.size();
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == *name) index = i;
  if (index == names.size()) return Failure{unknown_variant(*name, names), n.end};
  if (n.kind == Kind::Object && n.members[0].value.kind != Kind::Null)
    return Failure{invalid_type(describe_json(n.members[0].value), "unit"), n.members[0].value.end};
  out = static_cast<EventClass>(index);
  return std::nullopt;
}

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
    case 0: return ActorUser{std::move(*f[0]), std::move(f[1])};
    case 1: return ActorAgent{std::move(*f[0])};
    case 2: return ActorTrigger{std::move(*f[0])};
    case 3: return ActorWebhook{std::move(*f[0]), std::move(*f[1])};
    case 4: return ActorConnector{std::move(*f[0]), std::move(*f[1]), std::move(*f[2])};
    default: return ActorSystem{};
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
  if (tag.kind != Kind::String) return Failure{invalid_type(describe_json(tag), "variant identifier"), tag.end};
  for (size_t i = 0; i < kActorTypeNames.size(); ++i)
    if (kActorTypeNames[i] == tag.text) {
      out = i;
      return std::nullopt;
    }
  return Failure{unknown_variant(tag.text, kActorTypeNames), tag.end};
}

// The tag may stand anywhere, so the other members wait until the object ends.
Step read_actor_object(const JNode& n, Actor& out) {
  const JNode* tag = nullptr;
  std::vector<const JMember*> rest;
  for (const auto& m : n.members) {
    if (m.key == "type") {
      if (tag) return Failure{duplicate_field("type"), m.value.end};
      if (m.value.kind != Kind::String)
        return Failure{invalid_type(describe_json(m.value), "variant identifier"), m.value.end};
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
    std::string expected = "struct variant Actor::" + std::string(kActorTypeNames[variant]) + " with " +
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
  return Failure{invalid_type(describe_json(n), "internally tagged enum Actor"), n.end};
}

constexpr std::array<std::string_view, 11> kKeys = {"v",     "id",   "seq",           "prev_hash",    "ts",     "class",
                                                    "actor", "kind", "correlation_id", "causation_id", "payload"};
constexpr size_t kCausationKey = 9;

Step read_member(size_t key, const JNode& v, Event& out) {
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
    case kCausationKey: {
      if (v.kind == Kind::Null) {
        out.causation_id.reset();
        return std::nullopt;
      }
      std::string s;
      if (auto err = read_text(v, s)) return err;
      out.causation_id = std::move(s);
      return std::nullopt;
    }
    default:
      out.payload = generic_json(v);
      return std::nullopt;
  }
}

Error positioned(const Failure& f) { return Error{at_position(f.message, f.pos)}; }

// The record as an array of its values in key order; a missing causation id
// at the end is none.
Result<Event> read_array_form(const JNode& root) {
  Event out;
  for (size_t k = 0; k < kKeys.size(); ++k) {
    if (k < root.items.size()) {
      if (auto err = read_member(k, root.items[k], out)) return positioned(*err);
    } else if (k != kCausationKey) {
      return Error{at_position(invalid_length(k, "struct Event with 11 elements"), root.end)};
    }
  }
  if (root.items.size() > kKeys.size())
    return Error{at_position(invalid_length(root.items.size(), "fewer elements in array"), root.end)};
  return out;
}

}  // namespace

Result<Event> parse_event_line(std::string_view line) {
  auto doc = parse_json_text(line);
  if (!doc) return std::move(doc).take_error();
  const JNode& root = *doc;
  if (root.kind == Kind::Array) return read_array_form(root);
  if (root.kind != Kind::Object) return Error{at_position(invalid_type(describe_json(root), "struct Event"), root.end)};
  Event out;
  std::array<bool, kKeys.size()> seen{};
  for (const auto& m : root.members) {
    for (size_t k = 0; k < kKeys.size(); ++k) {
      if (kKeys[k] != m.key) continue;
      if (seen[k]) return Error{at_position(duplicate_field(kKeys[k]), m.value.end)};
      seen[k] = true;
      if (auto err = read_member(k, m.value, out)) return positioned(*err);
    }
  }
  for (size_t k = 0; k < kKeys.size(); ++k)
    if (!seen[k] && k != kCausationKey) return Error{at_position(missing_field(kKeys[k]), root.end)};
  return out;
}

}  // namespace vumo::core
