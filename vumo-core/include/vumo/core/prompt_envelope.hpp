#pragma once
// The AgentPrompt envelope in which every prompt reaches an agent:
//
//   <AgentPrompt id="d-17" from="alice">the body</AgentPrompt>
//
// `id` is written only when not empty, `from` always. Attribute values escape
// & < > and the double quote; the body is unchanged except that a closing tag
// inside it is written "<\/AgentPrompt>". Reading also accepts the older plain
// form "[MESSAGE FROM sender] body" (which has no id).

#include <optional>
#include <string>
#include <string_view>

namespace vumo::core {

struct ParsedAgentPrompt {
  std::string id;
  std::string from;
  std::string body;
  bool operator==(const ParsedAgentPrompt&) const = default;
};

std::string render_agent_prompt(std::string_view id, std::string_view from, std::string_view body);
std::string escape_prompt_attr(std::string_view value);
// None when neither the envelope nor the plain form can be read.
std::optional<ParsedAgentPrompt> parse_agent_prompt(std::string_view text);
// The decoded value of `name="..."` in an opening tag's attribute area.
std::optional<std::string> read_agent_prompt_attr(std::string_view attrs, std::string_view name);

}  // namespace vumo::core
