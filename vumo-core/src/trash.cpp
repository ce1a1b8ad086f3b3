#include "vumo/core/trash.hpp"

#include "snapshot_record_codecs.hpp"

namespace vumo::core {

using namespace snapshot_codecs;

VUMO_FIELDS_OF(TrashedNode, r, v("deleted_at_epoch_ms", r.deleted_at_epoch_ms, fields::required<IntCodec<int64_t>>());
               v("doc_text", r.doc_text, fields::optional<TextCodec>());
               v("agent", r.agent, fields::optional<AgentCodec>()); v("pipe", r.pipe, fields::optional<PipeCodec>());
               v("trigger_cfg", r.trigger_cfg, fields::optional<LoaderCodec>());
               v("prompt_loader_cfg", r.prompt_loader_cfg, fields::optional<PromptLoaderCodec>());
               v("http_cfg", r.http_cfg, fields::optional<HttpCodec>());
               v("webhook_cfg", r.webhook_cfg, fields::optional<WebhookCodec>());
               v("wires", r.wires, fields::defaulted<SeqCodec<WireSnapshot, WireCodec>>());)

size_t visit_trashed_node_field(std::string_view key) { return record_field_index<TrashedNode>(key); }

Result<TrashedNode> deserialize_trashed_node_value_toml(const toml::node& value, ReadContext& cx) {
  return NamedRecordCodec<TrashedNode>::from_toml(value, cx);
}

Result<std::vector<TrashedNode>> read_trashed_node_list_toml(const toml::node& value, ReadContext& cx) {
  return SeqCodec<TrashedNode, NamedRecordCodec<TrashedNode>>::from_toml(value, cx);
}

Result<void> write_trashed_node_toml(TomlWriter& w, const TrashedNode& entry) {
  return write_toml_record_table(w, entry);
}

std::string_view trashed_node_id(const TrashedNode& entry) {
  if (entry.agent) return entry.agent->id;
  if (entry.pipe) return entry.pipe->id;
  return {};
}

}  // namespace vumo::core
