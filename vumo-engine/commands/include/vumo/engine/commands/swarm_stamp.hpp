#pragma once
// Stamping a swarm file (agents and wires) onto the board with fresh ids,
// and again from its recorded facts during the chain replay.
#include <optional>
#include <string>

#include "vumo/base/result.hpp"
#include "vumo/engine/commands/cmd_board.hpp"
#include "vumo/net/cmd.hpp"
#include "vumo/net/facts.hpp"
#include "vumo/protocol/swarm_file.hpp"

namespace vumo::engine::commands {

// The stamp body. Live (no `recorded`): finds free space near (gx, gy) and
// mints ids. Replay: stamps at the recorded anchor with the recorded ids.
base::Result<net::SwarmStampFacts> stamp_swarm(const BoardCtx& b, const std::optional<std::string>& actor,
                                               const protocol::SwarmFile& file, int32_t gx, int32_t gy,
                                               const std::optional<net::SwarmStampFacts>& recorded);

// The StampSwarm command: reads the file, then stamps it live.
base::Result<net::SwarmStampFacts> stamp_swarm_command(const BoardCtx& b, const std::string& actor,
                                                       const net::cmd::StampSwarm& c);

// Creates a dataset, vault or context node in the tray on behalf of `by`,
// optionally wired from `auto_wire_from`. Refuses an id in use.
struct MaterializeRequest {
  std::string id;
  std::string name;
  bool dataset = false;
  bool vault = false;
  std::string by;
  std::optional<std::string> auto_wire_from;
  uint64_t record_count = 0;
  std::optional<std::string> doc_text;
};
base::Result<net::MaterializeFacts> materialize_node(const BoardCtx& b, const MaterializeRequest& req);

}  // namespace vumo::engine::commands
