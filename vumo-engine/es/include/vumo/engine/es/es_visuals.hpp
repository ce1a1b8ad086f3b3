#pragma once
// The ES visuals: after the drive, es_visuals shows what the drive's engine
// holds on the tiles (RecordCount, DocText, the "es:package" entry of an
// agent's InjectedContext, a loader's NodeStyle) and tells the clients what
// moved (ActivityPulse, kind Data) and what was sealed or judged (LogLine).
//
//   SystemTable table;
//   provide_es_visuals_system(table);                    // es_visuals
//   std::string t = held_visual("belt-tile", envelope, false);
//   // {"held":{"item_id":"L1-tick-1","leased":false,"payload":"tick"},"role":"belt-tile","v":1}
//
// Promises:
//   - Nothing is read or written until the drive holds a topology; the ES
//     engine is only read. Without an engine every view counts as empty.
//   - A frame in which neither the engine, nor the drive's topology, nor a
//     tile's id, kind, place or shown components changed, and no verdict
//     line waits, reads and writes nothing; one in which only tiles moved
//     (no tile came or went) reads no tile: cells are not shown.
//   - A component is written only when its value differs; a missing
//     RecordCount is inserted only for a value other than 0, a missing
//     DocText always. A missing NodeStyle or InjectedContext is left missing.
//   - Pulses and chest seal lines go out on transitions only, and only while
//     ClientLinks exists (the server runs): without it they are dropped, and
//     VerdictLines keeps its lines (the newest kVerdictLinesKept) for the
//     first frame that has links.
//   - Tile visual records are compact JSON whose objects list their keys in
//     ascending byte order at every depth, with "v" 1; text that is not valid
//     UTF-8 is written with U+FFFD in its place. A chest record longer than
//     4,096 bytes has its payloads replaced by "(truncated)" from the first
//     item on until it fits; items are never dropped.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/core/es/folded.hpp"
#include "vumo/core/workflow_envelope.hpp"
#include "vumo/ecs/params.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/common/schedule_plan.hpp"

namespace vumo::engine::es {

// What a Belt, Loader, Lab or floor-item tile shows when it holds nothing.
inline constexpr std::string_view kEmptyVisual = R"({"held":null,"v":1})";
inline constexpr size_t kChestVisualLimit = 4096;
// Verdict lines kept while no client link exists (the newest).
inline constexpr size_t kVerdictLinesKept = 4096;

// One package on a tile: {"eval"?, "held": {item_id, leased, payload}, "role", "v"}.
std::string held_visual(std::string_view role, const core::Envelope& envelope, bool leased);
// One artifact of a chest: {ikey_short, item_id, payload, sealed_at_ms};
// ikey_short is the first four bytes of the key in lower-case hex.
nlohmann::json artifact_item_json(const core::es::Artifact& artifact);
// {"cap":8,"items":[...],"truncated":<flag>,"v":1} of the given items.
std::string chest_visual(const std::vector<nlohmann::json>& items, bool truncated);
// The chest record of an inventory, cut to kChestVisualLimit.
std::string chest_inventory_visual(const std::vector<core::es::Artifact>& inventory);

// What the previous run showed, to send pulses and lines on transitions.
struct VisualState {
  std::set<std::string> occupied_cells;
  std::map<std::string, uint64_t> chest_counts;
  std::map<std::string, uint64_t> agent_flags;  // 1 slot not injected, 2 slot injected, 4 output
  // Each chest's last record and the inventory it was written from: a chest
  // whose inventory did not change is not written again.
  struct ChestText {
    std::vector<core::es::Artifact> inventory;
    std::string text;
  };
  std::map<std::string, ChestText> chest_texts;
  // What the last run read: the engine's revision (none without an engine),
  // the drive's topology, the world tick of the run and how many entities
  // had a cell. A run over the same, with no tile component changed since
  // and no verdict line waiting, would write and send nothing, so it is
  // skipped; so is the reading of a run after which only cells changed.
  struct Read {
    std::optional<uint64_t> engine_revision;
    uint64_t topology_changes = 0;
    ecs::Tick tick = 0;
    size_t cells = 0;
  };
  std::optional<Read> read;
  uint64_t runs = 0;  // runs that looked at the tiles
};

// One run of the system over `state`.
void run_es_visuals(ecs::World& w, VisualState& state);
void es_visuals(ecs::World& w, ecs::Local<VisualState> state);

void provide_es_visuals_system(SystemTable& table);

}  // namespace vumo::engine::es
