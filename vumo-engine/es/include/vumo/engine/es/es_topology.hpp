#pragma once
// The ES drive's view of the placed board: `es_topology_recognize` publishes
// the recognised atoms and diagnostics for the drive, and `es_topology_watch`
// recognises on its own to keep the loop diagnoses, the figures of /metrics,
// the topology report lines sent to clients and the Chest health styles.
//
//   SystemTable table;
//   provide_es_topology_systems(table);   // es_topology_recognize, es_topology_watch
//   ...
//   const auto& published = world.get_resource<PublishedTopology>()->atoms;
//
// Promises:
//   - Both systems recognise only on frames on which a node's kind tag,
//     cell, size, trigger configuration or Unplaced marker changed or a node
//     id was added, a node-removal notice is still unread (one is read per
//     frame that finds nothing else), or they never have; every other frame
//     costs one pass over the changed components (and, for the watch, one
//     counter increment).
//   - Their input is every entity with NodeId, NodeKindTag and GridPos and
//     without Unplaced, in the world's view order; tags 9 and 10 read as the
//     node kinds 10 and 9, and tags outside 0..15 (the floor item) stay out.
//   - Recognising costs the part of the board the recognition reads: kinds
//     that take no part and Agents beside no Loader are compared, not
//     recognised, and a layout both systems see alike is recognised once.
//   - The watch logs, broadcasts and restyles Chests only when the recognised
//     topology differs from the one it reported last; a lost client link
//     never stops it.
//   - The resources below exist from the systems' first run on (or from
//     install_es_topology, whichever comes first).
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vumo/core/es/es_recognition.hpp"
#include "vumo/core/es/es_topology_metrics.hpp"
#include "vumo/ecs/entity.hpp"
#include "vumo/ecs/params.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/common/schedule_plan.hpp"

namespace vumo::engine::es {

// The last recognition of es_topology_recognize. Every publication replaces
// both lists, also with equal ones, and raises `publications`; a reader that
// needs to know whether the topology differs compares the lists.
struct PublishedTopology {
  std::vector<core::es::Atom> atoms;
  std::vector<core::es::TopologyDiagnostic> diagnostics;
  uint64_t publications = 0;
};

// The watch's last recognition as the manual fire consults it: the loop of
// every atom, and for each loop named by a board-level NoAdjacentBelt,
// AmbiguousFeed, PipeWiredUnsupportedV1 or NoConsumer the formatted line of
// the last such diagnostic. `revision` rises with every rewrite.
struct RecognizedLoops {
  std::unordered_set<std::string> loops;
  std::unordered_map<std::string, std::string> diagnoses;
  uint64_t revision = 0;
};

// The watch's figures, shared with the HTTP API's /metrics.
struct EsWatchCounters {
  std::shared_ptr<core::es::EsWatchFigures> figures = std::make_shared<core::es::EsWatchFigures>();
};

// Sent when an entity loses its NodeId (removed or despawned).
struct NodeIdRemoved {
  ecs::Entity entity;
};

// Creates the resources above (when absent), the removal notices and their
// observer (once).
void install_es_topology(ecs::World& w);

// Each system's memory between runs: where it is in the removal notices.
struct TopologyChangeCheck {
  size_t next_notice = 0;
  bool ran = false;  // published (recognize) or reported (watch) at least once
};

// Whether the board's layout changed since the calling system's last run
// (steps of the change check above; `ran` is the caller's to set).
bool topology_changed(ecs::World& w, TopologyChangeCheck& check);
// The recognition input: one node per placed node, in view order.
std::vector<core::es::TopologyNode> topology_input(ecs::World& w);
// core::recognition_input(topology_input(w)), without reading the ids of
// the Agents it leaves out.
std::vector<core::es::TopologyNode> placed_recognition_input(ecs::World& w);
// What core::recognize_topology(topology_input(w)) gives, recognising again
// only when placed_recognition_input differs from that of the last call (on
// any system): both systems share one recognition per layout, and a move of
// a node the recognition does not read costs no recognition at all.
const core::es::RecognizedTopology& recognize_placed_board(ecs::World& w);

// The watch's report: one line per atom, each followed by its standing
// diagnostics, then the board-level diagnostics, every line starting
// "es.topology: ".
std::vector<std::string> topology_report_lines(const core::es::RecognizedTopology& t);

struct WatchState {
  TopologyChangeCheck check;
  std::optional<core::es::RecognizedTopology> reported;
};

void es_topology_recognize(ecs::World& w, ecs::Local<TopologyChangeCheck> check);
void es_topology_watch(ecs::World& w, ecs::Local<WatchState> state);

void provide_es_topology_systems(SystemTable& table);

}  // namespace vumo::engine::es
