#pragma once
// The lists the HTTP API reads about the board. Each frame the publishers
// rebuild the entries of the nodes that changed (by their change ticks, their
// removals, and the hosting and slug tables) and splice them into the shared
// snapshot's list only when an entry differs, so readers are not disturbed
// while the board stands still; a list a reader holds never changes under it
// (the snapshot edits a copy then).

#include <string>
#include <string_view>
#include <vector>

#include "vumo/core/grid_snapshot.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/runtime/api/api_context.hpp"
#include "vumo/runtime/api/api_records.hpp"
#include "vumo/runtime/api/relay_records.hpp"

namespace vumo::engine::startup {

// An Endpoint's mode text asks for wired access: not blank and not "public"
// (any letter case, blanks around it ignored).
bool is_wired_auth_mode(std::string_view mode);

// The lists as they stand now, built whole, ordered by id (entries sharing
// an id by their other fields). The published lists always equal these.
std::vector<vumo::runtime::api::NodeInfo> build_api_nodes(ecs::World& w);
std::vector<vumo::runtime::api::AgentInfo> build_api_agents(ecs::World& w);

// The merged grant of every node pair joined by DataAccess wires, and the
// warnings of values that do not parse (such a wire grants nothing). A wire
// whose value cannot be read (no store, or a mirror that missed it) grants
// nothing either: it is left out, never read as unrestricted.
struct DataGrants {
  vumo::runtime::api::GrantsMap grants;
  std::vector<std::string> warnings;
};
DataGrants build_data_grants(ecs::World& w);

// The board's Email tool nodes (records made from the "builtin-email"
// template), ordered by id; a default recipient or sender name that is blank
// is left out, one that is not is kept as written.
std::vector<vumo::runtime::api::ApiEmailTool> build_email_tools(const core::GridSnapshot& board);

// Update systems; each does nothing without its publisher.
void publish_api_nodes(ecs::World& w);
void publish_api_agents(ecs::World& w);
void publish_data_grants(ecs::World& w);
// Starts a read of the wire list once the store's wires moved past it;
// an idle frame looks at one number.
void publish_api_wires(ecs::World& w);
// Also nothing without the board snapshot. The tools follow the board's
// records, which change only together with their nodes' components: a frame
// that touched no node's id, name or kind reads no record.
void publish_email_tools(ecs::World& w);

}  // namespace vumo::engine::startup
