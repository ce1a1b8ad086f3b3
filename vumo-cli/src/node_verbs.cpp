// Node control: agent sessions, loop fires, agent edits, removal and the
// local listing.

#include "vumo/cli/node_verbs.hpp"

#include <fmt/format.h>

#include <toml++/toml.h>

#include "verb_grammars.hpp"
#include "verb_support.hpp"
#include "vumo/cli/environment.hpp"
#include "vumo/cli/local_socket.hpp"
#include "vumo/cli/request.hpp"

namespace vumo::cli {
namespace {

std::string toml_text(const toml::table& t, std::string_view key, std::string_view fallback) {
  if (const auto* v = t.get_as<std::string>(key)) return terminal_safe(v->get());
  return std::string(fallback);
}
int64_t toml_int(const toml::table& t, std::string_view key) {
  if (const auto* v = t.get_as<int64_t>(key)) return v->get();
  return kExitOk;
}

// The desktop client's listing, each line made safe for the terminal.
void print_socket_listing(Cli& cli, std::string_view reply) {
  const size_t newline = reply.find('\n');
  std::string_view listing = newline == std::string_view::npos ? std::string_view() : reply.substr(newline + 1);
  cli.io.out_line("=== AGENTS ===");
  if (listing.empty()) {
    cli.io.out_line("  (none)");
    return;
  }
  cli.io.out(terminal_safe_lines(listing));
}

int print_snapshot_listing(Cli& cli) {
  auto dir = data_dir();
  if (!dir) {
    cli.io.err_line("Error: " + dir.error());
    return kExitFailure;
  }
  const auto path = *dir / "snapshot.toml";
  auto text = read_file_bytes(path);
  if (!text) {
    cli.io.err_line(fmt::format("Cannot read snapshot at {}: {}", path.string(), text.error()));
    return kExitFailure;
  }
  toml::table snapshot;
  try {
    snapshot = toml::parse(*text);
  } catch (const toml::parse_error& e) {
    cli.io.err_line(fmt::format("Failed to parse snapshot: {}", e.description()));
    return kExitFailure;
  }
  cli.io.out_line("=== AGENTS ===");
  const auto* agents = snapshot.get_as<toml::array>("agents");
  if (agents == nullptr) cli.io.out_line("  (none)");
  if (agents != nullptr) {
    for (const auto& node : *agents) {
      static const toml::table kEmpty;
      const auto* a = node.as_table() != nullptr ? node.as_table() : &kEmpty;
      const auto* session = a->get_as<bool>("has_session");
      cli.io.out_line(fmt::format("  [{}] {}  pos=({},{})  session={}  template={}", toml_text(*a, "id", "?"),
                                  toml_text(*a, "name", "?"), toml_int(*a, "gx"), toml_int(*a, "gy"),
                                  session != nullptr && session->get() ? "true" : "false",
                                  toml_text(*a, "template_id", "custom")));
    }
  }
  cli.io.out_line("");
  cli.io.out_line("=== PIPES ===");
  const auto* pipes = snapshot.get_as<toml::array>("pipes");
  if (pipes == nullptr) {
    cli.io.out_line("  (none)");
    return kExitOk;
  }
  for (const auto& node : *pipes) {
    static const toml::table kEmpty;
    const auto* p = node.as_table() != nullptr ? node.as_table() : &kEmpty;
    cli.io.out_line(fmt::format("  [{}] pos=({},{})  dir={}", toml_text(*p, "id", "?"), toml_int(*p, "gx"),
                                toml_int(*p, "gy"), toml_text(*p, "dir", "Right")));
  }
  cli.io.out_line("");
  cli.io.out_line(fmt::format("  Total: {} agents, {} pipes", agents != nullptr ? agents->size() : 0, pipes->size()));
  return kExitOk;
}

}  // namespace

int run_start_stop_command(Cli& cli, const std::vector<std::string>& words, bool start) {
  const char* action = start ? "start" : "stop";
  auto args = verb_args(cli, start ? grammar::kStart : grammar::kStop, words, 1);
  if (!args) return args.error().code;
  const std::string reference = join_words(args->positionals, " ");
  auto engine = engine_for_verb(cli);
  if (!engine) return engine.error().code;
  auto reply = http_send(
      engine_request("POST", *engine, fmt::format("/api/v1/agent/{}/{}", encode_path_segment(reference), action)));
  if (!reply) {
    cli.io.err_line(fmt::format("{}: request to {} failed: {}", action, engine->url, reply.error().text));
    return kExitFailure;
  }
  const json body = parse_reply(reply->body);
  if (reply->status < 200 || reply->status > 299) {
    std::string reason = reply->body;
    if (auto r = json_string(body, "reason")) {
      reason = *r;
    } else if (body.is_object() && !body.contains("reason")) {
      if (auto e = json_string(body, "error")) reason = *e;
    }
    cli.io.err_line(fmt::format("{} failed ({}): {}", action, reply->status, terminal_safe(reason)));
    return exit_for_status(reply->status);
  }
  const std::string status = terminal_safe(json_string(body, "status").value_or("ok"));
  const std::string id = json_string(body, "id") ? terminal_safe(*json_string(body, "id")) : reference;
  if (auto host = json_string(body, "host")) {
    cli.io.out_line(fmt::format("{}: {} (host {})", status, id, terminal_safe(*host)));
  } else {
    cli.io.out_line(fmt::format("{}: {}", status, id));
  }
  return kExitOk;
}

int run_loop_command(Cli& cli, const std::vector<std::string>& all_words) {
  if (all_words.empty() || all_words[0] != "fire") return usage_error(cli, grammar::kLoopFire, "").code;
  auto args = verb_args(cli, grammar::kLoopFire, all_words, 1);
  if (!args) return args.error().code;
  const std::vector<std::string>& words = args->positionals;
  const std::string& loop = words[0];
  auto engine = engine_for_verb(cli);
  if (!engine) return engine.error().code;
  HttpRequest request = engine_request("POST", *engine, fmt::format("/api/v1/loop/{}/fire", encode_path_segment(loop)));
  request.headers.emplace_back("Content-Type", "application/json");
  if (words.size() > 1) request.body = dump_compact(json{{"payload", join_words(words, " ", 1)}});
  auto reply = http_send(request);
  if (!reply) return report_unreachable(cli, engine->url, reply.error().text).code;
  if (reply->status < 200 || reply->status > 299) return explain_http_error(cli, reply->status, reply->body).code;
  cli.io.out_line(fmt::format("[cli] loop {} fired", loop));
  return kExitOk;
}

int run_update_command(Cli& cli, const std::vector<std::string>& words) {
  auto args = verb_args(cli, grammar::kUpdate, words, 1);
  if (!args) return args.error().code;
  // Positional words after the reference are skipped, as the desktop client
  // takes only the named fields.
  json request{{"type", "update_agent"}, {"id", args->positionals[0]}};
  for (const auto& [flag, field] :
       {std::pair{"--name", "name_new"}, {"--projects", "projects"}, {"--prompt", "prompt"}}) {
    if (auto value = args->value(flag)) request[field] = *value;
  }
  auto sent = socket_command(cli, request);
  return sent ? kExitOk : sent.error().code;
}

int run_remove_command(Cli& cli, const std::vector<std::string>& words) {
  auto args = verb_args(cli, grammar::kRemove, words, 1);
  if (!args) return args.error().code;
  auto sent = socket_command(cli, json{{"type", "remove_node"}, {"id", args->positionals[0]}});
  return sent ? kExitOk : sent.error().code;
}

int run_list_command(Cli& cli, const std::vector<std::string>& words) {
  auto args = verb_args(cli, grammar::kList, words);
  if (!args) return args.error().code;
  if (auto reply = socket_request_quietly(json{{"type", "list"}}); reply && reply->starts_with("OK")) {
    print_socket_listing(cli, *reply);
    return kExitOk;
  }
  return print_snapshot_listing(cli);
}

}  // namespace vumo::cli
