#pragma once
// In-place edits of one node: rotation, agent, tool, trigger, prompt-loader
// and document edits, portal settings, and moving a node between the tray
// and the board. Each keeps the components and the snapshot record in step,
// checks everything before it changes anything, and answers the former
// values so that the caller can record the inverse. Commands, undo and the
// chain replay share these bodies.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/engine/commands/cmd_board.hpp"

namespace vumo::engine::commands {

// The configuration and enabled flag that the snapshot holds for a trigger
// node (timer, fetch or webhook record), if any.
std::optional<std::pair<protocol::TriggerConfig, bool>> trigger_config_from_snapshot(const core::GridSnapshot& s,
                                                                                     std::string_view id);
// "timer", "http_fetch" or "webhook".
std::string_view trigger_strategy_name(const protocol::TriggerConfig& config);

base::Result<protocol::PipeDirTag> set_pipe_direction(const BoardCtx& b, const std::string& id,
                                                      protocol::PipeDirTag dir);
base::Result<protocol::Direction> set_orientation(const BoardCtx& b, const std::string& id, protocol::Direction dir);

// The three optional agent fields; the answer holds the former value of each
// field that was given.
struct AgentFields {
  std::optional<std::string> name;
  std::optional<std::string> system_prompt;
  std::optional<std::vector<std::string>> projects;
};
base::Result<AgentFields> apply_update_agent(const BoardCtx& b, const std::string& id, const AgentFields& fields);

base::Result<void> apply_update_tool(const BoardCtx& b, const std::string& id, const std::string& tool_id,
                                     const std::string& env_var, const std::optional<std::string>& capability);

// A secret given as the mask "***" (as clients are shown it) keeps the value
// the node holds. Answers the former configuration, secrets included.
base::Result<std::pair<protocol::TriggerConfig, bool>> apply_update_trigger(const BoardCtx& b, const std::string& id,
                                                                            const protocol::TriggerConfig& config,
                                                                            bool enabled);

base::Result<std::string> apply_update_prompt_template(const BoardCtx& b, const std::string& id,
                                                       const std::string& text);

// Sets a context node's DocText; with an actor the text is also persisted.
// Answers the former text.
base::Result<std::string> update_doc_text(const BoardCtx& b, const std::string& id, const std::string& text,
                                          const std::optional<std::string>& actor);
// Writes the node's document: the store when open, else the legacy context
// file. Failures are logged.
void persist_doc_text(const BoardCtx& b, const std::string& id, const std::string& text, const std::string& actor,
                      const std::optional<std::string>& event_id);
// The node's current document text (store, else legacy file, else none).
std::optional<std::string> read_doc_text(const BoardCtx& b, const std::string& id);

// Collection and aggregate of a Table or Graph node; answers the former
// aggregate. The store steps run before the node is renamed, so a store
// error leaves the node as it was.
base::Result<std::optional<std::string>> update_portal(const BoardCtx& b, const std::string& id,
                                                       const std::optional<std::string>& collection,
                                                       const std::optional<std::string>& aggregate);
// Whether the text is a single SELECT statement.
bool is_single_select(std::string_view aggregate);

base::Result<void> apply_place_materialized(const BoardCtx& b, const std::string& id, int32_t gx, int32_t gy);
// Sends a placed node back to the tray; answers its former cell.
base::Result<std::pair<int32_t, int32_t>> unplace_node(const BoardCtx& b, const std::string& id);

}  // namespace vumo::engine::commands
