#pragma once
// A deleted node kept in the board's trash with what is needed to put it
// back: its own record, the settings of a loader-type node, its document
// text and the wires removed with it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/core/node_records.hpp"
#include "vumo/core/record.hpp"
#include "vumo/core/runtime_nodes.hpp"
#include "vumo/core/wire_records.hpp"

namespace vumo::core {

struct TrashedNode {
  int64_t deleted_at_epoch_ms = 0;
  std::optional<std::string> doc_text;
  std::optional<AgentNode> agent;
  std::optional<PipeNode> pipe;
  std::optional<LoaderSnapshot> trigger_cfg;
  std::optional<PromptLoaderSnapshot> prompt_loader_cfg;
  std::optional<HttpFetchSnapshot> http_cfg;
  std::optional<WebhookSnapshot> webhook_cfg;
  std::vector<WireSnapshot> wires;

  bool operator==(const TrashedNode&) const = default;
};

size_t visit_trashed_node_field(std::string_view key);

Result<TrashedNode> deserialize_trashed_node_value_toml(const toml::node& value, ReadContext& cx);
Result<std::vector<TrashedNode>> read_trashed_node_list_toml(const toml::node& value, ReadContext& cx);
// The record as a table where the writer stands.
Result<void> write_trashed_node_toml(TomlWriter& w, const TrashedNode& entry);

// The id of the entry's agent, else of its pipe, else empty. A view into
// `entry`.
std::string_view trashed_node_id(const TrashedNode& entry);

}  // namespace vumo::core
