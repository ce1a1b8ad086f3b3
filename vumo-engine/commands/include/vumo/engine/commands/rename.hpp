#pragma once
// Renaming a node. An agent's name yields its slug and a vault's name the
// storage prefix of its secrets, so a vault rename re-keys them (all or
// nothing) and a Table, Puller or Graph, whose name is its data identity,
// is never renamed here.
#include <optional>
#include <string>

#include "vumo/base/result.hpp"
#include "vumo/engine/commands/cmd_board.hpp"

namespace vumo::engine::commands {

struct RenameOutcome {
  std::string id;
  std::string old_name;
  std::string new_name;
  std::optional<std::string> old_slug;
};

base::Result<RenameOutcome> apply_rename_node(const BoardCtx& b, const std::string& id, const std::string& new_name);

}  // namespace vumo::engine::commands
