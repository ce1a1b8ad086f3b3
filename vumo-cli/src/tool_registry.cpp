// The compiled-in tool registry and the `tool` verb.

#include "vumo/cli/tool_registry.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "verb_grammars.hpp"
#include "vumo/cli/email_verbs.hpp"

namespace vumo::cli {
namespace {

constexpr std::string_view kToolEmailHelp =
    R"(jaxo tool email send [--to <addr>] --subject <subject> [--reply-to <addr>]
                     [--idempotency-key <key>] [--from-name <name>]
                     <body words...>            (or pipe the body with --stdin)

Send ONE transactional email through the platform relay. Inside an agent session
the engine wire-gates the call: the agent must hold a wire to an Email tool node
(`builtin-email`), and the engine relays to the control plane with a box-level
service credential — the agent never holds control credentials. `--to` may be
omitted when the wired node carries `email_default_to`; `--from-name` is ignored
on this path (the node's `email_from_name` wins).

`jaxo tool email send <args>` and `jaxo tool email <args>` are equivalent, and
both route through the same code path as the standalone `jaxo email send`.

Example:  jaxo tool email send --subject "Nightly report" all checks passed
          jaxo tool email --subject "Build done" --to ops@example.com release 1.4 is out)";

constexpr std::string_view kToolHelp =
    R"(The generic Tool node runs a shell command and pipes its output to the agents
wired to it. It has NO `jaxo tool tool …` invocation: its command + args are
configured on the node (the ToolComponent), not passed on the CLI. Place one
from the node catalog (`builtin-tool`) and wire an agent to it to grant use.)";

const std::vector<ToolEntry>& registry() {
  static const std::vector<ToolEntry> rows{
      {"email",
       {"email-sender"},
       "builtin-email",
       "Email",
       "Wire an agent to it to grant platform email send (`jaxo tool email send`)",
       kToolEmailHelp,
       {{"email_default_to", "Fallback recipient used when --to is omitted (agent/engine path)", false},
        {"email_from_name", "Display name shown on the forced From address", false}}},
      {"tool", {}, "builtin-tool", "Tool", "Runs a shell command, sends its output to connected agents", kToolHelp, {}},
  };
  return rows;
}

}  // namespace

std::span<const ToolEntry> tool_registry() { return registry(); }

const ToolEntry* find_tool(std::string_view word) {
  for (const auto& row : registry()) {
    if (row.id == word || std::find(row.aliases.begin(), row.aliases.end(), word) != row.aliases.end()) return &row;
  }
  return nullptr;
}

std::string tool_help_text(const ToolEntry& entry) {
  std::string out(entry.help);
  if (!entry.config_keys.empty()) {
    size_t width = 0;
    for (const auto& k : entry.config_keys) width = std::max(width, k.key.size());
    out += "\n\nConfig keys (set on the tool node):\n";
    for (const auto& k : entry.config_keys) {
      out += fmt::format("  {:<{}}  ({})  {}\n", k.key, width, k.required ? "required" : "optional", k.description);
    }
    out.pop_back();
  }
  return out + "\n";
}

std::string tool_listing() {
  size_t id_width = 2, name_width = 4;
  for (const auto& row : registry()) {
    id_width = std::max(id_width, row.id.size());
    name_width = std::max(name_width, row.name.size());
  }
  std::string out = "Available tools  (run `vumo-cli tool <id> --help` for a tool's command usage)\n\n";
  auto line = [&](std::string_view id, std::string_view name, std::string_view summary) {
    out += fmt::format("  {:<{}}  {:<{}}  {}\n", id, id_width, name, name_width, summary);
  };
  line("ID", "NAME", "SUMMARY");
  for (const auto& row : registry()) line(row.id, row.name, row.summary);
  return out;
}

int run_tool_command(Cli& cli, const std::vector<std::string>& all_words) {
  // The words after the tool's id are that tool's own.
  auto args = verb_args(cli, grammar::kTool, all_words);
  if (!args) return args.error().code;
  const std::vector<std::string>& words = args->positionals;
  if (words.empty() || words[0] == "list") {
    cli.io.out(cli.named(tool_listing()));
    return kExitOk;
  }
  const ToolEntry* row = find_tool(words[0]);
  if (row == nullptr) {
    cli.io.err_line(fmt::format("{}: unknown tool '{}'. Run `{} tool list` to see available tools.", cli.program,
                                words[0], cli.program));
    return kExitUsage;
  }
  if (words.size() == 1 || words[1] == "-h" || words[1] == "--help") {
    cli.io.out(cli.named(tool_help_text(*row)));
    return kExitOk;
  }
  if (row->id == "email") {
    std::vector<std::string> rest(words.begin() + 1, words.end());
    if (rest.front() != "send") rest.insert(rest.begin(), "send");
    return run_email_command(cli, rest);
  }
  cli.io.err_line(
      fmt::format("{}: tool `{}` has no CLI invocation — it is configured on the node.", cli.program, row->id));
  cli.io.out(cli.named(tool_help_text(*row)));
  return kExitUsage;
}

}  // namespace vumo::cli
