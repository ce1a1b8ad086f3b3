#pragma once
// The tool registry: the tool kinds whose use a wire grants, compiled in, and
// the `tool` verb that lists them, prints their usage and, for e-mail, hands
// the words on to `email send`.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/cli/console.hpp"

namespace vumo::cli {

struct ToolConfigKey {
  std::string_view key, description;
  bool required = false;
};

struct ToolEntry {
  std::string_view id;
  std::vector<std::string_view> aliases;
  std::string_view template_name;  // the node catalog template that places one
  std::string_view name, summary, help;
  std::vector<ToolConfigKey> config_keys;
};

std::span<const ToolEntry> tool_registry();
// The row whose id or one of whose aliases is exactly `word`.
const ToolEntry* find_tool(std::string_view word);
// The row's help and, when it reads keys off its node, the aligned key block;
// ends with a line feed.
std::string tool_help_text(const ToolEntry& entry);
// The listing `tool list` prints (before the program's name is applied).
std::string tool_listing();

int run_tool_command(Cli& cli, const std::vector<std::string>& words);

}  // namespace vumo::cli
