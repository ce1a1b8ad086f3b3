// read, write, ls: node-as-keyspace over the engine's data routes.

#include "vumo/cli/data_verbs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "verb_grammars.hpp"
#include "verb_support.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/cli/request.hpp"

namespace vumo::cli {
namespace {

bool is_container_kind(std::string_view kind) {
  return kind == "View" || kind == "Table" || kind == "Vault" || kind == "Portal" || kind == "Dataset";
}

struct Resolution {
  bool container = false;
  // No node has that name: the key exists only if rows were written under it.
  bool no_node = false;
  std::string resolved;  // the container's name, or the key to use
};

// The board's nodes; nothing when the listing could not be read.
std::optional<std::vector<NodeEntry>> node_entries(const UrlBearer& engine) {
  auto reply = http_send(engine_request("GET", engine, "/api/v1/nodes"));
  if (!reply || reply->status != 200) return std::nullopt;
  std::vector<NodeEntry> entries;
  const json body = parse_reply(reply->body);
  if (!body.is_object() || !body.contains("nodes") || !body["nodes"].is_array()) return entries;
  for (const auto& node : body["nodes"]) {
    auto id = json_string(node, "id");
    auto name = json_string(node, "name");
    if (!id || !name) continue;
    entries.push_back({*id, *name, json_string(node, "kind").value_or("")});
  }
  return entries;
}

Resolution resolve_data_key(const UrlBearer& engine, const std::string& typed) {
  const auto entries = node_entries(engine);
  if (typed.find('/') != std::string::npos) return {false, true, typed};
  if (!entries) return {false, false, typed};
  auto found = find_node_entry(*entries, typed);
  if (!found) return {false, true, typed};
  if (is_container_kind(found->kind)) return {true, false, found->name};
  return {false, false, found->id};
}

std::string row_field(const json& row, std::string_view key) {
  return terminal_safe(json_string(row, key).value_or("?"));
}
int64_t row_number(const json& row, std::string_view key) { return json_int(row, key).value_or(0); }

int no_access(Cli& cli, std::string_view typed) { return exit_no_access_wire(cli, typed).code; }

int report_missing_key(Cli& cli, std::string_view typed) {
  cli.io.err_line(fmt::format("no node or key '{}' — try `jaxo ls` or `jaxo connections`", typed));
  return kExitNotFound;
}

// `no_node`: the name is no node, so without rows it names nothing at all.
int list_container_rows(Cli& cli, const UrlBearer& engine, const std::string& name, std::string_view typed,
                        bool as_json, bool no_node) {
  auto reply = http_send(engine_request("GET", engine, "/api/v1/data?prefix=" + encode_path_segment(name + "/")));
  if (!reply) return report_unreachable(cli, engine.url, reply.error().text).code;
  if (reply->status == 403) return no_access(cli, typed);
  if (reply->status != 200) return explain_http_error(cli, reply->status, reply->body).code;
  json rows = parse_reply(reply->body);
  if (!rows.is_array()) rows = json::array();
  if (rows.empty() && no_node) return report_missing_key(cli, typed);
  if (as_json) {
    cli.io.out_line(dump_compact(json{{"container", name}, {"rows", rows}}));
    return kExitOk;
  }
  cli.io.out_line(fmt::format("{}/  ({} row(s))", terminal_safe(name), rows.size()));
  const std::string prefix = name + "/";
  for (const auto& row : rows) {
    std::string key = json_string(row, "key").value_or("?");
    if (key.starts_with(prefix)) key.erase(0, prefix.size());
    cli.io.out_line(fmt::format("  {}  ({} bytes)", terminal_safe(key), row_number(row, "size")));
  }
  return kExitOk;
}

int list_keyspaces(Cli& cli, const UrlBearer& engine, bool as_json) {
  auto reply = http_send(engine_request("GET", engine, "/api/v1/data"));
  if (!reply) return report_unreachable(cli, engine.url, reply.error().text).code;
  if (reply->status == 403) {
    cli.io.err_line("ls: a bare `ls` (all keyspaces) is operator-only — name a container: `jaxo ls <table>`");
    return kExitNoAccess;
  }
  if (reply->status != 200) return explain_http_error(cli, reply->status, reply->body).code;
  json spaces = parse_reply(reply->body);
  if (!spaces.is_array()) spaces = json::array();
  if (as_json) {
    cli.io.out_line(dump_compact(json{{"keyspaces", spaces}}));
    return kExitOk;
  }
  cli.io.out_line(fmt::format("=== reachable keyspaces ({}) ===", spaces.size()));
  if (spaces.empty()) cli.io.out_line("  (none)");
  for (const auto& s : spaces) {
    cli.io.out_line(fmt::format("  {}  size={}  sha256={}  updated_at={}  by={}", row_field(s, "key"),
                                row_number(s, "size"), row_field(s, "digest"), row_number(s, "updated_at"),
                                row_field(s, "updated_by")));
  }
  return kExitOk;
}

struct WriteArgs {
  std::vector<std::string> targets;
  std::optional<std::string> value_word, file;
  bool from_stdin = false;
};

Step<WriteArgs> parse_write_args(Cli& cli, const std::vector<std::string>& words) {
  auto scanned = verb_args(cli, grammar::kWrite, words);
  if (!scanned) return std::move(scanned).take_error();
  WriteArgs args;
  args.file = scanned->value("--file");
  args.from_stdin = scanned->has("--stdin");
  std::vector<std::string> positional = std::move(scanned->positionals);
  if (args.from_stdin || args.file) {
    if (positional.empty()) return usage_error(cli, grammar::kWrite, "write: need a target.");
  } else {
    if (positional.size() < 2) return usage_error(cli, grammar::kWrite, "write: need a target and a value.");
    args.value_word = positional.back();
    positional.pop_back();
  }
  args.targets = std::move(positional);
  return args;
}

Step<std::string> write_value(Cli& cli, const WriteArgs& args) {
  if (args.from_stdin) {
    auto bytes = cli.io.read_input();
    if (!bytes) {
      cli.io.err_line("write: failed to read stdin");
      return Exit{kExitFailure};
    }
    return std::move(*bytes);
  }
  if (args.file) {
    auto bytes = read_file_bytes(*args.file);
    if (!bytes) {
      cli.io.err_line(fmt::format("write: failed to read {}: {}", *args.file, bytes.error()));
      return Exit{kExitFailure};
    }
    return std::move(*bytes);
  }
  return *args.value_word;
}

}  // namespace

std::string name_slug(std::string_view text) {
  std::string out;
  for (char32_t c : decode_utf8(text)) {
    if (is_alphanumeric(c)) {
      base::utf8_append(out, simple_lower(c));
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out;
}

std::optional<NodeEntry> find_node_entry(const std::vector<NodeEntry>& entries, std::string_view text) {
  for (const auto& e : entries) {
    if (e.name == text) return e;
  }
  const std::string slug = name_slug(text);
  for (const auto& e : entries) {
    if (name_slug(e.name) == slug) return e;
  }
  for (const auto& e : entries) {
    if (e.id == text) return e;
  }
  return std::nullopt;
}

int run_read_command(Cli& cli, const std::vector<std::string>& words) {
  auto args = verb_args(cli, grammar::kRead, words, 1);
  if (!args) return args.error().code;
  const bool as_json = args->has("--json");
  const auto& positional = args->positionals;
  const std::string typed = join_words(positional, "/");
  auto engine = engine_for_verb(cli);
  if (!engine) return engine.error().code;
  const Resolution resolution = resolve_data_key(*engine, typed);
  if (resolution.container) return list_container_rows(cli, *engine, resolution.resolved, typed, as_json, false);
  auto reply = http_send(engine_request("GET", *engine, "/api/v1/data/" + encode_key_path(resolution.resolved)));
  if (!reply) return report_unreachable(cli, engine->url, reply.error().text).code;
  switch (reply->status) {
    case 200:
      if (as_json) {
        cli.io.out_line(dump_compact(json{{"key", resolution.resolved}, {"value", base::utf8_lossy(reply->body)}}));
      } else {
        cli.io.out(reply->body);
      }
      return kExitOk;
    case 403:
      return no_access(cli, typed);
    case 404:
      return report_missing_key(cli, typed);
    default:
      return explain_http_error(cli, reply->status, reply->body).code;
  }
}

int run_write_command(Cli& cli, const std::vector<std::string>& words) {
  auto args = parse_write_args(cli, words);
  if (!args) return args.error().code;
  auto value = write_value(cli, *args);
  if (!value) return value.error().code;
  const std::string typed = join_words(args->targets, "/");
  auto engine = engine_for_verb(cli);
  if (!engine) return engine.error().code;
  const std::string key = resolve_data_key(*engine, typed).resolved;
  HttpRequest request = engine_request("PUT", *engine, "/api/v1/data/" + encode_key_path(key));
  request.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  request.body = std::move(*value);
  auto reply = http_send(request);
  if (!reply) return report_unreachable(cli, engine->url, reply.error().text).code;
  if (reply->status == 200) {
    const json body = parse_reply(reply->body);
    cli.io.out_line(fmt::format("OK wrote {} (sha256 {})", terminal_safe(key), row_field(body, "digest")));
    return kExitOk;
  }
  if (reply->status == 403) return no_access(cli, typed);
  return explain_http_error(cli, reply->status, reply->body).code;
}

int run_ls_command(Cli& cli, const std::vector<std::string>& words) {
  auto args = verb_args(cli, grammar::kLs, words);
  if (!args) return args.error().code;
  const bool as_json = args->has("--json");
  const auto& positional = args->positionals;
  auto engine = engine_for_verb(cli);
  if (!engine) return engine.error().code;
  if (positional.empty()) return list_keyspaces(cli, *engine, as_json);
  const std::string typed = join_words(positional, "/");
  const Resolution resolution = resolve_data_key(*engine, typed);
  return list_container_rows(cli, *engine, resolution.resolved, typed, as_json, resolution.no_node);
}

}  // namespace vumo::cli
