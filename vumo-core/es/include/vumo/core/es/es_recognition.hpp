#pragma once
// ES topology recognition: which Loops of the placed board form workflow
// atoms (Loop -> belt chain -> hops through Loaders and Agents -> terminus),
// and what keeps the others from it, as diagnostics an operator can act on.
//
//   std::vector<TopologyNode> nodes = ...;               // one per placed node
//   RecognizedTopology t = recognize_topology(nodes);
//   for (const Atom& a : t.atoms) show(a.loop_id, terminus_text(a.terminus));
//   for (const auto& d : t.diagnostics) show(format_diagnostic(d));
//
// Promises:
//   - recognize_topology is pure and never fails; it keeps nothing between
//     calls. Only Agent, Pipe, Loop, Belt, Chest and Loader nodes take part.
//   - Belts connect by adjacency alone; a Belt's size plays no part, the later
//     of two belts on one cell is the one that exists. Other nodes cover the
//     cells of their rectangle (none when a side is 0 or negative), and where
//     two nodes of one kind overlap the later one in input order owns the
//     cell. Small tiles are found through a cell index and large ones
//     geometrically, so neither a huge node nor a big board costs time in
//     proportion to the cells covered.
//   - `atoms` come sorted by loop_id (byte-wise, stable); `diagnostics` hold
//     every diagnostic that belongs to no atom (not deduplicated), sorted by
//     diagnostic_canonical_text (byte-wise, stable). An atom's `standing` is
//     empty or the one NoConsumer of a walk that ended on a belt.
//   - format_diagnostic gives one line without a line end; ids go into the
//     subject as they are, lists of ids in the quoted list form.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vumo/core/es/es_record.hpp"
#include "vumo/core/templates.hpp"

namespace vumo::core::es {

// One placed node as the recognition sees it. `interval_ms` is a Loop's
// Timer interval when it has one.
struct TopologyNode {
  std::string id;
  NodeKind kind = NodeKind::Agent;
  GridCell cell;
  int32_t width = 1;
  int32_t height = 1;
  std::optional<uint64_t> interval_ms;
  bool operator==(const TopologyNode&) const = default;
};

// ---- diagnostics ----------------------------------------------------------

struct NoAdjacentBelt {
  static constexpr std::string_view kName = "NoAdjacentBelt";
  std::string loop_id;
  bool operator==(const NoAdjacentBelt&) const = default;
};
struct AmbiguousFeed {
  static constexpr std::string_view kName = "AmbiguousFeed";
  std::string loop_id;
  std::vector<std::string> belt_heads;
  bool operator==(const AmbiguousFeed&) const = default;
};
struct ContestedBelt {
  static constexpr std::string_view kName = "ContestedBelt";
  std::string belt_head;
  std::vector<std::string> feeders;
  bool operator==(const ContestedBelt&) const = default;
};
struct BeltToBeltIllegalV1 {
  static constexpr std::string_view kName = "BeltToBeltIllegalV1";
  GridCell cell;
  bool operator==(const BeltToBeltIllegalV1&) const = default;
};
struct PipeWiredUnsupportedV1 {
  static constexpr std::string_view kName = "PipeWiredUnsupportedV1";
  std::string loop_id;
  bool operator==(const PipeWiredUnsupportedV1&) const = default;
};
struct OrphanBelt {
  static constexpr std::string_view kName = "OrphanBelt";
  std::string belt_head;
  bool operator==(const OrphanBelt&) const = default;
};
struct OrphanLoader {
  static constexpr std::string_view kName = "OrphanLoader";
  std::string id;
  bool operator==(const OrphanLoader&) const = default;
};
struct OrphanChest {
  static constexpr std::string_view kName = "OrphanChest";
  std::string id;
  bool operator==(const OrphanChest&) const = default;
};
struct NoConsumer {
  static constexpr std::string_view kName = "NoConsumer";
  std::string loop_id;
  bool operator==(const NoConsumer&) const = default;
};
struct LoaderHalfAttached {
  static constexpr std::string_view kName = "LoaderHalfAttached";
  std::string loader_id;
  bool operator==(const LoaderHalfAttached&) const = default;
};
struct ContestedLoaderInput {
  static constexpr std::string_view kName = "ContestedLoaderInput";
  std::string loader_id;
  bool operator==(const ContestedLoaderInput&) const = default;
};
struct JaxoMissingOutLoader {
  static constexpr std::string_view kName = "JaxoMissingOutLoader";
  std::string agent_id;
  bool operator==(const JaxoMissingOutLoader&) const = default;
};
struct JaxoAgentContested {
  static constexpr std::string_view kName = "JaxoAgentContested";
  std::string agent_id;
  bool operator==(const JaxoAgentContested&) const = default;
};

using TopologyDiagnostic =
    std::variant<NoAdjacentBelt, AmbiguousFeed, ContestedBelt, BeltToBeltIllegalV1, PipeWiredUnsupportedV1, OrphanBelt,
                 OrphanLoader, OrphanChest, NoConsumer, LoaderHalfAttached, ContestedLoaderInput, JaxoMissingOutLoader,
                 JaxoAgentContested>;

// PARTIAL: the tiles conflict (the line offers a fix). INCOMPLETE: something
// is missing (the line names the next step). GATED: the placement needs a
// capability this version lacks (the line names the gate and a workaround).
enum class DiagnosticClass : uint8_t { Partial, Incomplete, Gated };

DiagnosticClass diagnostic_class(const TopologyDiagnostic& d);
// "PARTIAL <subject> fix: <fix>", "INCOMPLETE <subject> next: <next>" or
// "GATED <subject> gate: <gate>; workaround: <workaround>".
std::string format_diagnostic(const TopologyDiagnostic& d);
// The text diagnostics are ordered by: `Variant { field: value, ... }` with
// texts quoted and escaped, lists in brackets and the cell as (x, y).
std::string diagnostic_canonical_text(const TopologyDiagnostic& d);
// The loop a diagnostic is about, for the four variants that name one
// (NoAdjacentBelt, AmbiguousFeed, PipeWiredUnsupportedV1, NoConsumer).
std::optional<std::string> diagnosed_loop(const TopologyDiagnostic& d);

// A text between double quotes, with backslash escapes for a double quote, a
// backslash and control characters.
std::string quoted_text(std::string_view text);
// `["a", "b"]`: each text quoted, separated by a comma and a blank; `[]`
// when empty.
std::string quoted_list(const std::vector<std::string>& texts);

// ---- atoms ----------------------------------------------------------------

// A Loader passing packages from one belt chain on to whatever lies beside it.
struct MoverHop {
  std::string loader;
  bool operator==(const MoverHop&) const = default;
};
// A Loader feeding an Agent, and the second Loader taking the Agent's output.
struct JaxoHop {
  std::string in_loader;
  std::string agent;
  std::string out_loader;
  bool operator==(const JaxoHop&) const = default;
};
using Hop = std::variant<MoverHop, JaxoHop>;

struct BeltEnd {
  bool operator==(const BeltEnd&) const = default;
};
struct LoaderEnd {
  std::string loader;
  bool operator==(const LoaderEnd&) const = default;
};
struct ChestEnd {
  std::string chest;
  bool operator==(const ChestEnd&) const = default;
};
using Terminus = std::variant<BeltEnd, LoaderEnd, ChestEnd>;

// "mover(<loader>)" or "jaxo(<in>,<agent>,<out>)".
std::string hop_text(const Hop& hop);
// "belt-end", "loader-end(<loader>)" or "chest(<chest>) — COMPLETE LOOP".
std::string terminus_text(const Terminus& terminus);

// A Loop that feeds exactly one uncontested belt chain, and where its walk
// ended. `belts` holds the chains (belt ids in ascending cell order) in the
// order the walk entered them.
struct Atom {
  Terminus terminus;
  std::string loop_id;
  std::vector<std::vector<std::string>> belts;
  std::vector<Hop> hops;
  std::vector<TopologyDiagnostic> standing;
  uint64_t interval_ms = 0;
  bool operator==(const Atom&) const = default;
};

struct RecognizedTopology {
  std::vector<Atom> atoms;
  std::vector<TopologyDiagnostic> diagnostics;
  bool operator==(const RecognizedTopology&) const = default;
};

RecognizedTopology recognize_topology(const std::vector<TopologyNode>& nodes);

// ---- keeping the input small ------------------------------------------------

// Where a node lies, as in TopologyNode.
struct NodeFootprint {
  GridCell cell;
  int32_t width = 1;
  int32_t height = 1;
};

// For each of `agents`: whether its rectangle reaches a cell next to (or
// on) one of `loaders`, corners included. An Agent takes part in the
// recognition only by owning a cell beside a Loader, so the result is the
// same without the Agents this marks false. Costs about one hash lookup per
// Agent, not one per pair.
std::vector<bool> agents_beside_loaders(const std::vector<NodeFootprint>& agents,
                                        const std::vector<NodeFootprint>& loaders);

// `nodes` without what recognize_topology never reads: nodes of kinds that
// take no part, Agents beside no Loader (as above) and the interval of
// every node that is not a Loop. What stays keeps its order, and
// recognize_topology(recognition_input(nodes)) == recognize_topology(nodes).
// Two boards with equal inputs here have equal recognitions.
std::vector<TopologyNode> recognition_input(std::vector<TopologyNode> nodes);

// Whether a node of this kind is read by the recognition.
bool takes_part_in_recognition(NodeKind kind);

}  // namespace vumo::core::es
