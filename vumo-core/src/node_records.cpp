#include "vumo/core/node_records.hpp"

#include "vumo/core/snapshot_codecs.hpp"
#include "vumo/core/types.hpp"

namespace vumo::core {

namespace {

using I32 = IntCodec<int32_t>;
using TextList = SeqCodec<std::string, TextCodec>;

}  // namespace

VUMO_FIELDS_OF(AgentNode, r, v("id", r.id, fields::defaulted<TextCodec>([] { return random_short_id(); }));
               v("name", r.name, fields::required<TextCodec>()); v("gx", r.gx, fields::required<I32>());
               v("gy", r.gy, fields::required<I32>()); v("width", r.width, fields::required<I32>());
               v("height", r.height, fields::required<I32>());
               v("system_prompt", r.system_prompt, fields::defaulted<TextCodec>());
               v("projects", r.projects, fields::defaulted<TextList>());
               v("has_session", r.has_session, fields::defaulted<BoolCodec>());
               v("last_status", r.last_status, fields::defaulted<TextCodec>());
               v("template_id", r.template_id, fields::optional<TextCodec>());
               v("template_color", r.template_color, fields::optional<RgbCodec>());
               v("overrides", r.overrides, fields::defaulted<TextList>());
               v("unplaced", r.unplaced, fields::defaulted<BoolCodec>());
               v("created_by", r.created_by, fields::defaulted<TextCodec>());
               v("webhook_path", r.webhook_path, fields::optional<TextCodec>());
               v("portal_endpoint", r.portal_endpoint, fields::optional<TextCodec>());
               v("endpoint_auth", r.endpoint_auth, fields::optional<TextCodec>());
               v("graph_query", r.graph_query, fields::optional<TextCodec>().alias("portal_aggregate"));
               v("tool_id", r.tool_id, fields::optional<TextCodec>());
               v("tool_env_var", r.tool_env_var, fields::optional<TextCodec>());
               v("capability", r.capability, fields::optional<TextCodec>());
               v("email_default_to", r.email_default_to, fields::optional<TextCodec>());
               v("email_from_name", r.email_from_name, fields::optional<TextCodec>());
               v("doc_text", r.doc_text, fields::optional<TextCodec>());)

VUMO_FIELDS_OF(PipeNode, r, v("id", r.id, fields::defaulted<TextCodec>([] { return random_short_id(); }));
               v("gx", r.gx, fields::required<I32>()); v("gy", r.gy, fields::required<I32>());
               v("dir", r.dir, fields::defaulted<UnitEnumCodec<PipeDir>>());)

size_t visit_agent_node_field(std::string_view key) { return record_field_index<AgentNode>(key); }
size_t visit_pipe_node_field(std::string_view key) { return record_field_index<PipeNode>(key); }

Result<AgentNode> read_agent_node_toml(const toml::node& value, ReadContext& cx) {
  return NamedRecordCodec<AgentNode>::from_toml(value, cx);
}
Result<PipeNode> read_pipe_node_toml(const toml::node& value, ReadContext& cx) {
  return NamedRecordCodec<PipeNode>::from_toml(value, cx);
}
Result<std::vector<AgentNode>> read_agent_node_list_toml(const toml::node& value, ReadContext& cx) {
  return SeqCodec<AgentNode, NamedRecordCodec<AgentNode>>::from_toml(value, cx);
}
Result<std::vector<PipeNode>> read_pipe_node_list_toml(const toml::node& value, ReadContext& cx) {
  return SeqCodec<PipeNode, NamedRecordCodec<PipeNode>>::from_toml(value, cx);
}

Result<void> write_agent_node_toml(TomlWriter& w, const AgentNode& node) { return write_toml_record_table(w, node); }
Result<void> write_pipe_node_toml(TomlWriter& w, const PipeNode& pipe) { return write_toml_record_table(w, pipe); }

}  // namespace vumo::core
