#include "vumo/core/trash.hpp"

#include <tuple>

#include "snapshot_record_codecs.hpp"

namespace vumo::core {

constexpr std::string_view record_name(RecordTag<TrashedNode>) { return "TrashedNode"; }

using namespace snapshot_codecs;

auto record_fields(RecordTag<TrashedNode>) {
  using namespace fields;
  using R = TrashedNode;
  return std::make_tuple(required<IntCodec<int64_t>>("deleted_at_epoch_ms", &R::deleted_at_epoch_ms),
                         optional<TextCodec>("doc_text", &R::doc_text), optional<AgentCodec>("agent", &R::agent),
                         optional<PipeCodec>("pipe", &R::pipe), optional<LoaderCodec>("trigger_cfg", &R::trigger_cfg),
                         optional<PromptLoaderCodec>("prompt_loader_cfg", &R::prompt_loader_cfg),
                         optional<HttpCodec>("http_cfg", &R::http_cfg),
                         optional<WebhookCodec>("webhook_cfg", &R::webhook_cfg),
                         defaulted<SeqCodec<WireSnapshot, WireCodec>>("wires", &R::wires));
}

size_t visit_trashed_node_field(std::string_view key) { return record_field_index<TrashedNode>(key); }

Result<TrashedNode> deserialize_trashed_node_value_toml(const toml::node& value, ReadContext& cx) {
  return NamedRecordCodec<TrashedNode>::from_toml(value, cx);
}

Result<std::vector<TrashedNode>> read_trashed_node_list_toml(const toml::node& value, ReadContext& cx) {
  return SeqCodec<TrashedNode, NamedRecordCodec<TrashedNode>>::from_toml(value, cx);
}

Result<TomlTable> write_trashed_node_toml(const TrashedNode& entry) { return record_to_toml_table(entry); }

std::string_view trashed_node_id(const TrashedNode& entry) {
  if (entry.agent) return entry.agent->id;
  if (entry.pipe) return entry.pipe->id;
  return {};
}

}  // namespace vumo::core
