#pragma once
// The swarm file of a canvas selection, for export, blueprint saving and
// copy, and the secret check those paths share.
//
//   auto board = build_canvas_snapshot(world, nodes, wires);
//   SelectionSwarm sel = build_selection_swarm(board, selected_ids, doc_texts);
//   if (sel.file.agents.empty()) return nothing_to_export();
//   if (auto ok = check_export_secrets(sel, operator_confirmed); !ok) {
//     show(ok.error(), kExportAnywayLabel);  // nothing written or sent yet
//     return;
//   }
//   write(serialize_swarm_file(sel.file, core::SwarmFormat::Toml));
//
// Only agent records are selected (pipes never are); positions are measured
// from the selection's top-left cell; wires with one end outside are left
// out and counted; nodes whose document text looks like a pasted secret are
// named as suspects but still carried in full. Never fails.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/protocol/swarm_file.hpp"

namespace vumo::gui::files {

struct SelectionSwarm {
  protocol::SwarmFile file;
  std::vector<std::string> secret_suspects;  // node names, in node order
  uint32_t cut_wires = 0;
  int32_t width = 0;  // of the selection's bounding box, in cells
  int32_t height = 0;
};

// The node as a swarm-file agent: id, name, cell and size as they are, the
// given orientation and document text (an empty one counts as none), the
// optional settings that do not look like a pasted secret, and the e-mail
// recipient and sender name also under `config` ("email_default_to",
// "email_from_name").
protocol::SwarmAgent swarm_agent_from_node(const core::AgentNode& node, std::optional<std::string_view> doc_text,
                                           std::optional<protocol::Direction> orientation);

// `doc_texts`: node id to the text of its DocText, for every node that has one.
SelectionSwarm build_selection_swarm(const core::GridSnapshot& board, std::span<const std::string> selected_ids,
                                     const std::map<std::string, std::string>& doc_texts);

// The button that confirms an export or blueprint save despite suspects.
inline constexpr std::string_view kExportAnywayLabel = "export anyway";

// Ok when the selection names no suspect or the operator confirmed;
// otherwise "these nodes look like they contain a pasted secret value:
// Name (context doc), ..." and the caller writes and sends nothing.
base::Result<void> check_export_secrets(const SelectionSwarm& selection, bool confirmed);

}  // namespace vumo::gui::files
