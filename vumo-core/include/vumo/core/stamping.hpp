#pragma once
// Blueprint stamping: expands a blueprint at an origin into node
// descriptions and pipe tiles with ids, depth first (a blueprint's own
// nodes, then each nested blueprint's in reference order; pipes likewise).
// A replay hands out the ids recorded at the first stamping so the same
// members get the same ids.
//
// Expansion stops with an error on a nested reference back to a blueprint it
// is inside, beyond kMaxBlueprintDepth levels, beyond kMaxBlueprintMembers
// members, and when a member would leave the 32-bit grid; fresh and replayed
// stampings fail alike.
#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/core/blueprints.hpp"
#include "vumo/core/node_records.hpp"
#include "vumo/core/templates.hpp"

namespace vumo::core {

inline constexpr size_t kMaxBlueprintDepth = 32;
inline constexpr size_t kMaxBlueprintMembers = 10000;
// Fresh ids are drawn again while they collide with taken ids.
inline constexpr int kMaxStampIdAttempts = 65;

struct BlueprintStamp {
  std::vector<NodeSpec> nodes;
  std::vector<PipeNode> pipes;
};

// Recorded ids, consumed front first across the whole expansion.
struct RecordedStampIds {
  std::deque<std::string> node_ids;
  std::deque<std::string> pipe_ids;
};

// 8 lowercase hexadecimal digits from 4 random bytes.
std::string mint_stamp_id();

// With `recorded`, ids come from it; without, fresh ids are minted that
// differ from `taken` and from each other.
base::Result<BlueprintStamp> stamp_blueprint_tree(const Blueprint& bp, int32_t ox, int32_t oy,
                                                  const TemplateCatalogue& templates,
                                                  const BlueprintCatalogue& blueprints, RecordedStampIds* recorded,
                                                  const std::set<std::string>& taken = {});

// Fresh stamping; `taken` holds the ids already on the board.
base::Result<BlueprintStamp> stamp_blueprint(const Blueprint& bp, int32_t ox, int32_t oy,
                                             const TemplateCatalogue& templates, const BlueprintCatalogue& blueprints,
                                             const std::set<std::string>& taken = {});

// Replay with the recorded ids; shortages and leftovers are errors.
base::Result<BlueprintStamp> stamp_blueprint_replay(const Blueprint& bp, int32_t ox, int32_t oy,
                                                    const TemplateCatalogue& templates,
                                                    const BlueprintCatalogue& blueprints,
                                                    const std::vector<std::string>& node_ids,
                                                    const std::vector<std::string>& pipe_ids);

// True when one of the blueprint's own nodes (at their declared size) or
// pipes would share a cell with a node or pipe on the board.
bool blueprint_overlaps(const Blueprint& bp, int32_t ox, int32_t oy, const std::vector<NodeSpec>& nodes,
                        const std::vector<PipeNode>& pipes);

AgentNode agent_node_from_stamp(const NodeSpec& spec);

}  // namespace vumo::core
