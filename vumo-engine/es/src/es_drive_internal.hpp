#pragma once
// Shared between the drive's step files.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/oneshot.hpp"
#include "vumo/engine/es/es_drive.hpp"
#include "vumo/core/es/es_views.hpp"
#include "vumo/core/es/saved_fold.hpp"
#include "vumo/runtime/api/board_requests.hpp"

namespace vumo::engine::es {

// API fire replies kept from step 18 until step 19 has tried the fire: keyed
// by the index of the fire's TriggerFired entry.
struct PendingApiFires {
  std::map<size_t, base::ReplySender<runtime::api::ApiLoopFireReply>> replies;
};

// The census tiles of one kind, sorted by id (byte order).
std::vector<const EsTile*> tiles_of_kind(const FrameCtx& f, EsTileKind kind);
// Whether the frame's census holds a tile of `kind`: a step over one kind
// skips walking the census without one.
inline bool census_has(const FrameCtx& f, EsTileKind kind) { return f.s.census_kinds[static_cast<size_t>(kind)] != 0; }

// ---- the fold's saved state (es_drive_saved_fold.cpp) ----

// The state saved with the last checkpoint, none when there is none or it
// does not read (then one line says why).
std::optional<core::es::SavedFold> load_saved_fold(ecs::World& w);
// Where that state is kept, none without a snapshot path.
std::optional<std::filesystem::path> saved_fold_location(const ecs::World& w);
// The one line saying why a saved state is not used.
void note_saved_fold_refused(ecs::World& w, const std::filesystem::path& file, const std::string& reason);
// From now on each checkpoint saves the fold's state beside the snapshot.
void save_fold_with_checkpoints(ecs::World& w);

// ---- agents and labs (es_drive_agents.cpp, es_drive_labs.cpp) ----

// Every loader of the census by id, with the cell it faces.
struct LoaderFront {
  std::string id;
  CellXY cell;
};
std::vector<LoaderFront> loader_fronts(FrameCtx& f);
// The loaders that could feed a machine, by id: each with whether it holds
// a package (looked at only for an aimed loader) and whether its front cell
// lies in the machine's rectangle; only a loader with both is eligible.
std::vector<core::es::LabSourceCandidate> pull_candidates(FrameCtx& f, const std::vector<LoaderFront>& loaders,
                                                          const EsTile& machine);

// The text an agent receives for a package: a stamped package as one JSON
// object (its lineage, stamp and payload), a JSON-string payload as the
// string itself, anything else as compact JSON.
std::string agent_prompt_text(const core::Envelope& p);

// "webhook" or "fetch" when the package came from a loop fed by outside
// text (by the trigger of the node its lineage names); none otherwise.
std::optional<std::string> package_origin(ecs::World& w, const core::Envelope& p);

// What the agents step remembers of prompts between frames: the agents
// whose not-journaled line was logged since their last send, and prompts
// that left but whose injection the engine refused (retried under the
// correlation the agent already received, never sent twice).
struct AgentPromptMemory {
  struct Sent {
    std::string item_id;
    std::string correlation;
    bool failure_logged = false;  // its injection's refusal is logged once
  };
  std::unordered_set<std::string> unsent_warned;
  std::unordered_map<std::string, Sent> unjournaled;
};

// Step 11: pulls, injections and prompt delivery.
void step_agents(FrameCtx& f);
// Step 14: turn edges open and close turns; a closed turn consumes.
void step_turn_edges(FrameCtx& f, const DriveLinks& links);

// The lab subject scripts read: item id, payload, lineage (workflow id,
// source node, step) and parent ids.
nlohmann::json lab_subject_json(const core::Envelope& p);
// Step 12: lab subjects to scripts, script verdicts queued, queued verdicts
// applied.
void step_verdicts(FrameCtx& f, const DriveLinks& links);
// Step 13: labs take packages under glass.
void step_lab_pulls(FrameCtx& f);

}  // namespace vumo::engine::es
