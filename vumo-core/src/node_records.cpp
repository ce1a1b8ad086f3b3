#include "vumo/core/node_records.hpp"

#include <tuple>

#include "vumo/core/snapshot_codecs.hpp"
#include "vumo/core/types.hpp"

namespace vumo::core {

constexpr std::string_view record_name(RecordTag<AgentNode>) { return "AgentNode"; }
constexpr std::string_view record_name(RecordTag<PipeNode>) { return "PipeNode"; }

namespace {

using I32 = IntCodec<int32_t>;
using TextList = SeqCodec<std::string, TextCodec>;

}  // namespace

auto record_fields(RecordTag<AgentNode>) {
  using namespace fields;
  using R = AgentNode;
  return std::make_tuple(
      defaulted<TextCodec>("id", &R::id, +[] { return random_short_id(); }),
      required<TextCodec>("name", &R::name), required<I32>("gx", &R::gx), required<I32>("gy", &R::gy),
      required<I32>("width", &R::width), required<I32>("height", &R::height),
      defaulted<TextCodec>("system_prompt", &R::system_prompt), defaulted<TextList>("projects", &R::projects),
      defaulted<BoolCodec>("has_session", &R::has_session), defaulted<TextCodec>("last_status", &R::last_status),
      optional<TextCodec>("template_id", &R::template_id), optional<RgbCodec>("template_color", &R::template_color),
      defaulted<TextList>("overrides", &R::overrides), defaulted<BoolCodec>("unplaced", &R::unplaced),
      defaulted<TextCodec>("created_by", &R::created_by), optional<TextCodec>("webhook_path", &R::webhook_path),
      optional<TextCodec>("portal_endpoint", &R::portal_endpoint),
      optional<TextCodec>("endpoint_auth", &R::endpoint_auth),
      optional<TextCodec>("graph_query", &R::graph_query).alias("portal_aggregate"),
      optional<TextCodec>("tool_id", &R::tool_id), optional<TextCodec>("tool_env_var", &R::tool_env_var),
      optional<TextCodec>("capability", &R::capability),
      optional<TextCodec>("email_default_to", &R::email_default_to),
      optional<TextCodec>("email_from_name", &R::email_from_name), optional<TextCodec>("doc_text", &R::doc_text));
}

auto record_fields(RecordTag<PipeNode>) {
  using namespace fields;
  using R = PipeNode;
  return std::make_tuple(defaulted<TextCodec>("id", &R::id, +[] { return random_short_id(); }),
                         required<I32>("gx", &R::gx), required<I32>("gy", &R::gy),
                         defaulted<UnitEnumCodec<PipeDir>>("dir", &R::dir));
}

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

Result<TomlTable> write_agent_node_toml(const AgentNode& node) { return record_to_toml_table(node); }
Result<TomlTable> write_pipe_node_toml(const PipeNode& pipe) { return record_to_toml_table(pipe); }

}  // namespace vumo::core
