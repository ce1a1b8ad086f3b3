#pragma once
// Views of the engine for the drive and the visuals, agent turns, loop
// controls, belt and agent handles, and the hand-over of parked invocations
// to agents.
//
//   for (auto& [belt_id, entries] : all_belt_contents(engine)) ...
//   FireOutcome o = *fire_loop(engine, "loop-1", "belt-1", 1000, 8, "tick");
//   if (auto inv = poll_atom_invocation(seam, "agent-1"))
//     if (mark_invocation_sent(atom, inv->first)) ... hand it over once ...
//
// Promises:
//   - Views take a shared borrow only while they copy; answers never alias
//     the fold. An id the fold does not know gives the answer each call names.
//   - Nothing here journals but the loop emission of a manual fire and the
//     settling a closed turn feeds to a configured loader.
//   - Paused loops, open turns and pending fires live in the handle only: a
//     restart starts them empty.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/core/es/body_seam.hpp"
#include "vumo/core/es/es_engine.hpp"

namespace vumo::core::es {

struct BeltEntryView {
  Envelope envelope;
  uint64_t offset = 0;
  uint64_t arrived_ms = 0;
  bool leased = false;
  bool operator==(const BeltEntryView&) const = default;
};

enum class FireOutcome : uint8_t { Placed = 0, Full = 1, Paused = 3 };

// Reads current state on every use; the engine must outlive the handle.
struct AgentHandle {
  std::string agent_id;
  const EsEngine* engine = nullptr;
};
struct BeltHandle {
  std::string belt_id;
  const EsEngine* engine = nullptr;
};

// The drive's record of one recognised atom, as far as these calls use it.
struct AtomSeam {
  std::string atom;
  std::optional<std::string> last_sent;  // the last invocation handed to its agent
};

struct LabSourceCandidate {
  std::string node_id;
  bool first_mark = false;
  bool second_mark = false;  // only a candidate with both marks is eligible
};

// What a lab pulls next: a node id, or a code: 1 the slot is full, 2 the tray
// is full, 0 nothing to do.
using LabSource = std::variant<std::string, uint8_t>;

// ---- views of the fold ------------------------------------------------------
std::optional<Envelope> agent_slot(const EsEngine& engine, const std::string& agent_id);
std::optional<Envelope> agent_output(const EsEngine& engine, const std::string& agent_id);
// None: no such agent.
std::optional<bool> agent_injected(const EsEngine& engine, const std::string& agent_id);
// (agent id, correlation) of every agent holding an injected package.
std::vector<std::pair<std::string, std::string>> agent_ids(const EsEngine& engine);
std::optional<Envelope> loader_holding(const EsEngine& engine, const std::string& loader_id);
std::optional<Envelope> lab_slot(const EsEngine& engine, const std::string& lab_id);
std::optional<Envelope> lab_tray(const EsEngine& engine, const std::string& lab_id);
std::vector<Artifact> chest_inventory(const EsEngine& engine, const std::string& chest_id);
// None: a chest the fold does not know.
std::optional<uint64_t> chest_inventory_len(const EsEngine& engine, const std::string& chest_id);
bool chest_has_room(const EsEngine& engine, const std::string& chest_id, uint64_t capacity);
uint64_t belt_available_count(const EsEngine& engine, const std::string& belt_id);
bool belt_has_room(const EsEngine& engine, const std::string& belt_id, uint64_t capacity);
std::vector<BeltEntryView> belt_contents(const EsEngine& engine, const std::string& belt_id);
// Every belt with its contents, by belt id in byte order.
std::vector<std::pair<std::string, std::vector<BeltEntryView>>> all_belt_contents(const EsEngine& engine);
std::vector<FloorItem> floor_items(const EsEngine& engine);
bool v2_cut_done(const EsEngine& engine);

// ---- views of engine state --------------------------------------------------
std::optional<LoaderIdleReason> last_loader_idle_reason(const EsEngine& engine);
std::string explain_loader_idle(const LoaderIdleReason& reason);
bool loop_fire_pending(const EsEngine& engine, const std::string& loop_id);
// None: the agent has no body registry entry.
std::optional<bool> agent_turn_open(const EsEngine& engine, const std::string& agent_id);
std::optional<uint64_t> chain_integrity_break_seq(const EsEngine& engine);
LabSource pick_lab_source(bool slot_full, bool tray_full, const std::vector<LabSourceCandidate>& candidates);

// ---- handles ----------------------------------------------------------------
// InvalidArg "unknown belt `<id>`" unless the id is the workflow's belt or
// its second belt.
base::Result<BeltHandle, EsError> belt_handle(const EsEngine& engine, const std::string& belt_id);
std::vector<BeltEntryView> belt_entry_views(const BeltHandle& handle);
uint64_t belt_leased_count(const BeltHandle& handle);
AgentHandle agent_handle(const EsEngine& engine, const std::string& agent_id);
std::optional<PendingInvocation> pending_invocation(const AgentHandle& handle);
// (invocation id, payload as compact JSON text) of the agent's parked invocation.
std::optional<std::pair<std::string, std::string>> poll_atom_invocation(const BodySeam& seam,
                                                                        const std::string& agent_id);
// (atom id, invocation id) the first time an invocation is marked; then none.
std::optional<std::pair<std::string, std::string>> mark_invocation_sent(AtomSeam& atom,
                                                                        const std::string& invocation_id);
std::optional<std::string> last_sent_invocation(const AtomSeam& atom);

// ---- turns and loop controls ------------------------------------------------
// InvalidArg "unknown agent `<id>`" for an agent without a body registry entry.
base::Result<void, EsError> open_agent_turn(EsEngine& engine, const std::string& agent_id);
// Ends the turn; a configured loader waiting on this agent settles with the
// answer (a JSON string), and its error is this call's.
base::Result<void, EsError> close_agent_turn(EsEngine& engine, const std::string& agent_id, const std::string& answer);
void set_loop_paused(EsEngine& engine, const std::string& loop_id, bool paused);
base::Result<FireOutcome, EsError> fire_loop(EsEngine& engine, const std::string& loop_id, const std::string& belt_id,
                                             uint64_t interval_ms, uint64_t capacity, const std::string& payload);
// As fire_loop, paused or not.
base::Result<FireOutcome, EsError> fire_loop_forced(EsEngine& engine, const std::string& loop_id,
                                                    const std::string& belt_id, uint64_t interval_ms, uint64_t capacity,
                                                    const std::string& payload);
void set_loop_emission_flag(EsEngine& engine, bool manual_fire_only);
void set_skip_loader_step(EsEngine& engine, bool skip);

}  // namespace vumo::core::es
