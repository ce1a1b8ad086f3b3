#pragma once
// The board operations behind the placement, deletion and wiring commands.
// Commands, undo and the chain replay call the same operations; every check
// runs before anything changes, and both halves of the board (entities and
// snapshot) change together.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "nlohmann/json.hpp"
#include "vumo/base/result.hpp"
#include "vumo/engine/commands/cmd_board.hpp"
#include "vumo/net/cmd.hpp"
#include "vumo/net/facts.hpp"

namespace vumo::engine::commands {

inline constexpr size_t kTrashCap = 200;

// An id may name at most one node or pipe: both placements refuse an id in use.
base::Result<void> place_agent_node(const BoardCtx& b, const net::cmd::PlaceNode& c);
base::Result<void> place_pipe_node(const BoardCtx& b, const net::cmd::PlacePipe& c);
// Answers the former cell.
base::Result<std::pair<int32_t, int32_t>> move_node(const BoardCtx& b, const std::string& id, int32_t gx, int32_t gy);

// Moves the node and its wires into the trash (capped at kTrashCap, oldest
// dropped); answers the number of wire entities removed.
base::Result<size_t> delete_node(const BoardCtx& b, const std::string& id);
// Brings a node back from the trash with the wires whose other end is live;
// answers the number of dead wires skipped. `actor` is none during replay.
base::Result<size_t> restore_from_trash(const BoardCtx& b, const std::string& id,
                                        const std::optional<std::string>& actor);

// Refuses a pair that is already wired in this direction.
base::Result<protocol::WireKind> wire_nodes(const BoardCtx& b, const std::string& from, const std::string& to,
                                            const std::optional<std::string>& value, const std::string& actor);
base::Result<protocol::WireKind> unwire_nodes(const BoardCtx& b, const std::string& from, const std::string& to);

// Template placement; `recorded` comes from the chain during replay (it
// also lets the retired prompt-loader template place again).
base::Result<net::TemplatePlacementFacts> apply_place_from_template(
    const BoardCtx& b, const BoardCatalog& catalog, const std::string& template_id, const std::string& id, int32_t gx,
    int32_t gy, protocol::Direction orientation, const std::optional<net::TemplatePlacementFacts>& recorded);

// What a blueprint stamping placed: "members", "node_ids", "pipe_ids".
struct BlueprintFacts {
  std::vector<std::string> node_ids;
  std::vector<std::string> pipe_ids;
  nlohmann::json members = nlohmann::json::array();
  nlohmann::json to_json() const;
};
// Live: fresh ids, refused on collision. Replay: the recorded (node, pipe) ids.
base::Result<BlueprintFacts> apply_place_blueprint(
    const BoardCtx& b, const BoardCatalog& catalog, const std::string& blueprint_id, int32_t gx, int32_t gy,
    const std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>>& recorded);

// Every Agent record without a slug gets one, in list order.
void assign_missing_agent_slugs(core::GridSnapshot& s);

}  // namespace vumo::engine::commands
