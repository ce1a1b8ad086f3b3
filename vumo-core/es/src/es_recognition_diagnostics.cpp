#include <fmt/format.h>

#include "vumo/core/es/es_recognition.hpp"

namespace vumo::core::es {

namespace {

template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

// Subject and hints of one diagnostic; `second` is the workaround of a GATED
// line and empty otherwise.
struct Wording {
  DiagnosticClass cls;
  std::string subject;
  std::string_view first;
  std::string_view second = {};
};

Wording wording(const TopologyDiagnostic& d) {
  using C = DiagnosticClass;
  return std::visit(
      Overload{
          [](const NoAdjacentBelt& v) -> Wording {
            return {C::Incomplete, fmt::format("loop={} reason=no-adjacent-belt", v.loop_id),
                    "place a Belt tile adjacent to the Loop"};
          },
          [](const AmbiguousFeed& v) -> Wording {
            return {C::Partial,
                    fmt::format("loop={} reason=ambiguous-feed belts={}", v.loop_id, quoted_list(v.belt_heads)),
                    "leave exactly one belt chain adjacent to the Loop"};
          },
          [](const ContestedBelt& v) -> Wording {
            return {C::Partial,
                    fmt::format("belt={} reason=contested-belt feeders={}", v.belt_head, quoted_list(v.feeders)),
                    "remove all but one feeder from this belt"};
          },
          [](const BeltToBeltIllegalV1& v) -> Wording {
            return {C::Gated, fmt::format("cell=({},{}) reason=belt-to-belt-illegal-v1", v.cell.x, v.cell.y),
                    "splitters/junctions arrive with ES part two", "separate the belt segments with a Loader"};
          },
          [](const PipeWiredUnsupportedV1& v) -> Wording {
            return {C::Gated, fmt::format("loop={} reason=pipe-wired-unsupported-v1", v.loop_id),
                    "v1 belts connect by adjacency, not pipes", "place the Loop directly adjacent to the belt"};
          },
          [](const OrphanBelt& v) -> Wording {
            return {C::Incomplete, fmt::format("belt={} reason=orphan-belt", v.belt_head),
                    "feed this belt with a Loop"};
          },
          [](const OrphanLoader& v) -> Wording {
            return {C::Incomplete, fmt::format("loader={} reason=orphan-loader", v.id),
                    "attach this Loader between a fed belt and its next hop"};
          },
          [](const OrphanChest& v) -> Wording {
            return {C::Incomplete, fmt::format("chest={} reason=orphan-chest", v.id),
                    "attach this Chest downstream of a Loader"};
          },
          [](const NoConsumer& v) -> Wording {
            return {C::Incomplete, fmt::format("loop={} reason=no-consumer", v.loop_id),
                    "attach a Loader and Chest downstream to complete the atom"};
          },
          [](const LoaderHalfAttached& v) -> Wording {
            return {C::Incomplete, fmt::format("loader={} reason=loader-half-attached", v.loader_id),
                    "attach a Belt or Chest to the loader's open side"};
          },
          [](const ContestedLoaderInput& v) -> Wording {
            return {C::Partial, fmt::format("loader={} reason=contested-loader-input", v.loader_id),
                    "feed the loader from exactly one belt"};
          },
          [](const JaxoMissingOutLoader& v) -> Wording {
            return {C::Incomplete, fmt::format("agent={} reason=jaxo-missing-out-loader", v.agent_id),
                    "place a Loader on the agent's far side"};
          },
          [](const JaxoAgentContested& v) -> Wording {
            return {C::Partial, fmt::format("agent={} reason=jaxo-agent-contested", v.agent_id),
                    "an agent jaxos between exactly two loaders — remove the extras"};
          },
      },
      d);
}

// The fields of a variant in declared order, written as the canonical text
// writes them.
struct CanonicalFields {
  std::string out;
  bool first = true;
  void field(std::string_view name, const std::string& rendered) {
    out += first ? " " : ", ";
    first = false;
    out += name;
    out += ": ";
    out += rendered;
  }
  void text(std::string_view name, const std::string& value) { field(name, quoted_text(value)); }
  void list(std::string_view name, const std::vector<std::string>& value) { field(name, quoted_list(value)); }
};

}  // namespace

std::string quoted_text(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", u);
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += quoted_text(texts[i]);
  }
  out += ']';
  return out;
}

DiagnosticClass diagnostic_class(const TopologyDiagnostic& d) { return wording(d).cls; }

std::string format_diagnostic(const TopologyDiagnostic& d) {
  const Wording w = wording(d);
  switch (w.cls) {
    case DiagnosticClass::Partial:
      return fmt::format("PARTIAL {} fix: {}", w.subject, w.first);
    case DiagnosticClass::Gated:
      return fmt::format("GATED {} gate: {}; workaround: {}", w.subject, w.first, w.second);
    case DiagnosticClass::Incomplete:
      break;
  }
  return fmt::format("INCOMPLETE {} next: {}", w.subject, w.first);
}

std::string diagnostic_canonical_text(const TopologyDiagnostic& d) {
  CanonicalFields f;
  std::string_view name = std::visit([](const auto& v) { return std::decay_t<decltype(v)>::kName; }, d);
  std::visit(Overload{
                 [&f](const NoAdjacentBelt& v) { f.text("loop_id", v.loop_id); },
                 [&f](const AmbiguousFeed& v) {
                   f.text("loop_id", v.loop_id);
                   f.list("belt_heads", v.belt_heads);
                 },
                 [&f](const ContestedBelt& v) {
                   f.text("belt_head", v.belt_head);
                   f.list("feeders", v.feeders);
                 },
                 [&f](const BeltToBeltIllegalV1& v) { f.field("cell", fmt::format("({}, {})", v.cell.x, v.cell.y)); },
                 [&f](const PipeWiredUnsupportedV1& v) { f.text("loop_id", v.loop_id); },
                 [&f](const OrphanBelt& v) { f.text("belt_head", v.belt_head); },
                 [&f](const OrphanLoader& v) { f.text("id", v.id); },
                 [&f](const OrphanChest& v) { f.text("id", v.id); },
                 [&f](const NoConsumer& v) { f.text("loop_id", v.loop_id); },
                 [&f](const LoaderHalfAttached& v) { f.text("loader_id", v.loader_id); },
                 [&f](const ContestedLoaderInput& v) { f.text("loader_id", v.loader_id); },
                 [&f](const JaxoMissingOutLoader& v) { f.text("agent_id", v.agent_id); },
                 [&f](const JaxoAgentContested& v) { f.text("agent_id", v.agent_id); },
             },
             d);
  return fmt::format("{} {{{} }}", name, f.out);
}

std::optional<std::string> diagnosed_loop(const TopologyDiagnostic& d) {
  if (const auto* v = std::get_if<NoAdjacentBelt>(&d)) return v->loop_id;
  if (const auto* v = std::get_if<AmbiguousFeed>(&d)) return v->loop_id;
  if (const auto* v = std::get_if<PipeWiredUnsupportedV1>(&d)) return v->loop_id;
  if (const auto* v = std::get_if<NoConsumer>(&d)) return v->loop_id;
  return std::nullopt;
}

std::string hop_text(const Hop& hop) {
  return std::visit(
      Overload{
          [](const MoverHop& h) { return fmt::format("mover({})", h.loader); },
          [](const JaxoHop& h) { return fmt::format("jaxo({},{},{})", h.in_loader, h.agent, h.out_loader); },
      },
      hop);
}

std::string terminus_text(const Terminus& terminus) {
  return std::visit(Overload{
                        [](const BeltEnd&) { return std::string("belt-end"); },
                        [](const LoaderEnd& t) { return fmt::format("loader-end({})", t.loader); },
                        [](const ChestEnd& t) { return fmt::format("chest({}) — COMPLETE LOOP", t.chest); },
                    },
                    terminus);
}

}  // namespace vumo::core::es
