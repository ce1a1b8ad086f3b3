#include "vumo/gui/files/selection_swarm.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include "vumo/core/pasted_secrets.hpp"

namespace vumo::gui::files {
namespace {

// A setting carried only when it is not a pasted secret value.
std::optional<std::string> carried(const std::optional<std::string>& v) {
  if (!v || core::looks_like_secret(*v)) return std::nullopt;
  return v;
}

// Cell arithmetic in 64 bits, kept to what a 32-bit cell count can hold:
// a selection spanning the whole grid would otherwise wrap.
int32_t clamp_cells(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

protocol::SwarmAgent swarm_agent_from_node(const core::AgentNode& node, std::optional<std::string_view> doc_text,
                                           std::optional<protocol::Direction> orientation) {
  protocol::SwarmAgent a;
  a.id = node.id;
  a.name = node.name;
  a.gx = node.gx;
  a.gy = node.gy;
  a.width = node.width;
  a.height = node.height;
  a.template_id = carried(node.template_id);
  a.orientation = orientation;
  a.webhook_path = carried(node.webhook_path);
  a.graph_query = carried(node.graph_query);
  a.portal_endpoint = carried(node.portal_endpoint);
  a.endpoint_auth = carried(node.endpoint_auth);
  a.tool_id = carried(node.tool_id);
  a.tool_env_var = carried(node.tool_env_var);
  a.email_default_to = carried(node.email_default_to);
  a.email_from_name = carried(node.email_from_name);
  if (a.email_default_to) a.config["email_default_to"] = *a.email_default_to;
  if (a.email_from_name) a.config["email_from_name"] = *a.email_from_name;
  if (doc_text && !doc_text->empty()) a.doc_text = std::string(*doc_text);
  return a;
}

SelectionSwarm build_selection_swarm(const core::GridSnapshot& board, std::span<const std::string> selected_ids,
                                     const std::map<std::string, std::string>& doc_texts) {
  const std::set<std::string> wanted(selected_ids.begin(), selected_ids.end());
  std::vector<const core::AgentNode*> nodes;
  for (const auto& a : board.agents)
    if (wanted.contains(a.id)) nodes.push_back(&a);
  SelectionSwarm out;
  if (nodes.empty()) return out;

  int64_t left = std::numeric_limits<int64_t>::max(), top = left;
  int64_t right = std::numeric_limits<int64_t>::min(), bottom = right;
  for (const auto* n : nodes) {
    left = std::min<int64_t>(left, n->gx);
    top = std::min<int64_t>(top, n->gy);
    right = std::max<int64_t>(right, int64_t{n->gx} + n->width);
    bottom = std::max<int64_t>(bottom, int64_t{n->gy} + n->height);
  }

  std::set<std::string> kept;
  for (const auto* n : nodes) {
    std::optional<std::string_view> doc;
    if (auto it = doc_texts.find(n->id); it != doc_texts.end() && !it->second.empty()) doc = it->second;
    std::optional<protocol::Direction> facing;
    if (auto it = board.node_orientations.find(n->id); it != board.node_orientations.end()) facing = it->second;
    protocol::SwarmAgent a = swarm_agent_from_node(*n, doc, facing);
    a.gx = clamp_cells(n->gx - left);
    a.gy = clamp_cells(n->gy - top);
    if (doc && core::contains_pasted_secret(*doc)) out.secret_suspects.push_back(n->name);
    out.file.agents.push_back(std::move(a));
    kept.insert(n->id);
  }
  for (const auto& w : board.wires) {
    const bool from = kept.contains(w.from), to = kept.contains(w.to);
    if (from && to)
      out.file.wires.push_back(protocol::SwarmWire{w.from, w.to, w.value});
    else if (from || to)
      ++out.cut_wires;
  }
  out.width = clamp_cells(right - left);
  out.height = clamp_cells(bottom - top);
  return out;
}

base::Result<void> check_export_secrets(const SelectionSwarm& selection, bool confirmed) {
  if (selection.secret_suspects.empty() || confirmed) return base::Ok();
  std::vector<std::string> labels;
  labels.reserve(selection.secret_suspects.size());
  for (const auto& name : selection.secret_suspects) labels.push_back(name + std::string(core::kSecretInContextDoc));
  return base::Err(core::pasted_secret_message(core::SwarmExportError::pasted_secrets(std::move(labels))));
}

}  // namespace vumo::gui::files
