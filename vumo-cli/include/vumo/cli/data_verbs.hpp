#pragma once
// read, write and ls: the engine's data keyspaces, every node one of them.
//
// A typed name is resolved against the board's node list before the data
// route is touched: exact name, then the loose slug of the name, then the id.
// Container nodes (View, Table, Vault, Portal, Dataset) list their rows.
//
// Exit codes: 2 usage, 3 no access wire (or a bare `ls` by an agent), 4 no
// such key on `read`, 1 any other failure.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/cli/console.hpp"

namespace vumo::cli {

struct NodeEntry {
  std::string id, name, kind;
};

// The loose form of a name: alphanumerics lower-cased (Unicode, simple case
// mapping), every run of other characters one "-", no "-" at either end.
std::string name_slug(std::string_view text);
// Exact name, then slug, then id; the earliest entry of the earliest pass.
std::optional<NodeEntry> find_node_entry(const std::vector<NodeEntry>& entries, std::string_view text);
// The words that do not begin with "--".
std::vector<std::string> positional_args(const std::vector<std::string>& words);

int run_read_command(Cli& cli, const std::vector<std::string>& words);
int run_write_command(Cli& cli, const std::vector<std::string>& words);
int run_ls_command(Cli& cli, const std::vector<std::string>& words);

}  // namespace vumo::cli
