#pragma once
// Persisted board nodes: AgentNode (every node that is not a pipe tile; its
// kind follows from template_id) and PipeNode (one cell with a direction).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/core/record.hpp"

namespace vumo::core {

// Right 0, Left 1, Up 2, Down 3. Not interchangeable with Direction.
enum class PipeDir : uint8_t { Right = 0, Left = 1, Up = 2, Down = 3 };

constexpr std::array<std::string_view, 4> enum_names(RecordTag<PipeDir>) { return {"Right", "Left", "Up", "Down"}; }

using Rgb = std::array<uint8_t, 3>;

struct AgentNode {
  std::string id;  // minted when a read finds none
  std::string name;
  int32_t gx = 0;
  int32_t gy = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::string system_prompt;
  std::vector<std::string> projects;
  bool has_session = false;
  std::string last_status;
  std::optional<std::string> template_id;
  std::optional<Rgb> template_color;
  std::vector<std::string> overrides;  // names of OverrideKind values
  bool unplaced = false;               // waits in a tray; occupies no cells
  std::string created_by;
  std::optional<std::string> webhook_path;
  std::optional<std::string> portal_endpoint;
  std::optional<std::string> endpoint_auth;
  std::optional<std::string> graph_query;  // also read from "portal_aggregate"
  std::optional<std::string> tool_id;
  std::optional<std::string> tool_env_var;
  std::optional<std::string> capability;
  std::optional<std::string> email_default_to;
  std::optional<std::string> email_from_name;
  std::optional<std::string> doc_text;

  bool operator==(const AgentNode&) const = default;
};

struct PipeNode {
  std::string id;  // minted when a read finds none
  int32_t gx = 0;
  int32_t gy = 0;
  PipeDir dir = PipeDir::Right;

  bool operator==(const PipeNode&) const = default;
};

size_t visit_agent_node_field(std::string_view key);
size_t visit_pipe_node_field(std::string_view key);

// Table or array form. Errors carry the value's path and position.
Result<AgentNode> read_agent_node_toml(const toml::node& value, ReadContext& cx);
Result<PipeNode> read_pipe_node_toml(const toml::node& value, ReadContext& cx);
Result<std::vector<AgentNode>> read_agent_node_list_toml(const toml::node& value, ReadContext& cx);
Result<std::vector<PipeNode>> read_pipe_node_list_toml(const toml::node& value, ReadContext& cx);

// The record as a table where the writer stands (write_toml_record_table):
// keys in declaration order; absent optional fields are left out.
Result<void> write_agent_node_toml(TomlWriter& w, const AgentNode& node);
Result<void> write_pipe_node_toml(TomlWriter& w, const PipeNode& pipe);

}  // namespace vumo::core
