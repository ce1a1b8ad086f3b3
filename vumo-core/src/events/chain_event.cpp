#include "vumo/core/chain_event.hpp"

#include <array>

#include "chain_event_fields.hpp"

namespace vumo::core {
namespace {

using Kind = JNode::Kind;

StrictStep read_text(const JNode& n, std::string& out) {
  if (n.kind != Kind::String) return StrictFailure{invalid_type(describe_json(n), "a string"), n.end};
  out = n.text;
  return {};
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
    case 0:
      return ActorUser{std::move(*f[0]), std::move(f[1])};
    case 1:
      return ActorAgent{std::move(*f[0])};
    case 2:
      return ActorTrigger{std::move(*f[0])};
    case 3:
      return ActorWebhook{std::move(*f[0]), std::move(*f[1])};
    case 4:
      return ActorConnector{std::move(*f[0]), std::move(*f[1]), std::move(*f[2])};
    default:
      return ActorSystem{};
  }
}

// Field values: strings, or null for User's optional name.
StrictStep read_actor_field(size_t variant, size_t field, const JNode& v, std::optional<std::string>& out) {
  if (variant == 0 && field == 1 && v.kind == Kind::Null) {
    out.reset();
    return {};
  }
  std::string s;
  if (auto st = read_text(v, s); !st) return st;
  out = std::move(s);
  return {};
}

StrictStep variant_index(const JNode& tag, size_t& out) {
  if (tag.kind != Kind::String) return StrictFailure{invalid_type(describe_json(tag), "variant identifier"), tag.end};
  for (size_t i = 0; i < kActorTypeNames.size(); ++i)
    if (kActorTypeNames[i] == tag.text) {
      out = i;
      return {};
    }
  return StrictFailure{unknown_variant(tag.text, kActorTypeNames), tag.end};
}

// The tag may stand anywhere, so the other members wait until the object ends.
StrictStep read_actor_object(const JNode& n, Actor& out) {
  const JNode* tag = nullptr;
  std::vector<const JMember*> rest;
  for (const auto& m : n.members) {
    if (m.key == "type") {
      if (tag) return StrictFailure{duplicate_field("type"), m.value.end};
      if (m.value.kind != Kind::String)
        return StrictFailure{invalid_type(describe_json(m.value), "variant identifier"), m.value.end};
      tag = &m.value;
    } else {
      rest.push_back(&m);
    }
  }
  if (!tag) return StrictFailure{missing_field("type"), n.end};
  size_t variant = 0;
  if (auto st = variant_index(*tag, variant); !st) return st;
  const auto& layout = kActorFields[variant];
  std::array<std::optional<std::string>, 3> values;
  std::array<bool, 3> seen{};
  for (const auto* m : rest) {
    for (size_t f = 0; f < layout.count; ++f) {
      if (layout.names[f] != m->key) continue;
      if (seen[f]) return StrictFailure{duplicate_field(layout.names[f]), m->value.end};
      seen[f] = true;
      if (auto st = read_actor_field(variant, f, m->value, values[f]); !st) return st;
    }
  }
  for (size_t f = 0; f < layout.required; ++f)
    if (!seen[f]) return StrictFailure{missing_field(layout.names[f]), n.end};
  out = build_actor(variant, values);
  return {};
}

StrictStep read_actor_array(const JNode& n, Actor& out) {
  if (n.items.empty()) return StrictFailure{missing_field("type"), n.end};
  size_t variant = 0;
  if (auto st = variant_index(n.items[0], variant); !st) return st;
  const auto& layout = kActorFields[variant];
  const size_t given = n.items.size() - 1;
  std::array<std::optional<std::string>, 3> values;
  for (size_t f = 0; f < layout.count && f < given; ++f)
    if (auto st = read_actor_field(variant, f, n.items[f + 1], values[f]); !st) return st;
  if (given < layout.required) {
    std::string expected = "struct variant Actor::" + std::string(kActorTypeNames[variant]) + " with " +
                           std::to_string(layout.count) + (layout.count == 1 ? " element" : " elements");
    return StrictFailure{invalid_length(given, expected), n.end};
  }
  if (given > layout.count) {
    std::string expected =
        std::to_string(layout.count) + (layout.count == 1 ? " element in sequence" : " elements in sequence");
    return StrictFailure{invalid_length(given, expected), n.end};
  }
  out = build_actor(variant, values);
  return {};
}

StrictStep read_actor(const JNode& n, Actor& out) {
  if (n.kind == Kind::Object) return read_actor_object(n, out);
  if (n.kind == Kind::Array) return read_actor_array(n, out);
  return StrictFailure{invalid_type(describe_json(n), "internally tagged enum Actor"), n.end};
}

}  // namespace

StrictStep EventClassCodec::read_strict(const JNodeView& view, EventClass& out) {
  const JNode& n = view.node();
  const std::string* name = nullptr;
  if (n.kind == Kind::String) {
    name = &n.text;
  } else if (n.kind == Kind::Object && n.members.size() == 1) {
    name = &n.members[0].key;
  } else {
    return StrictFailure{"expected value", n.end};
  }
  constexpr auto names = kEventClassNames;
  size_t index = names.size();
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == *name) index = i;
  if (index == names.size()) return StrictFailure{unknown_variant(*name, names), n.end};
  if (n.kind == Kind::Object && n.members[0].value.kind != Kind::Null)
    return StrictFailure{invalid_type(describe_json(n.members[0].value), "unit"), n.members[0].value.end};
  out = static_cast<EventClass>(index);
  return {};
}

StrictStep ActorCodec::read_strict(const JNodeView& view, Actor& out) { return read_actor(view.node(), out); }

Result<Event> parse_event_line(std::string_view line) {
  auto doc = parse_json_text(line);
  if (!doc) return std::move(doc).take_error();
  return read_strict<Event>(JNodeView(*doc));
}

}  // namespace vumo::core
