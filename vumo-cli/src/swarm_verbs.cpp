// swarms, view swarms, publish, freeze, destroy.

#include "vumo/cli/swarm_verbs.hpp"

#include <unistd.h>

#include <chrono>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "verb_grammars.hpp"
#include "engine_json.hpp"
#include "verb_support.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/cli/control_plane.hpp"
#include "vumo/cli/request.hpp"

namespace vumo::cli {
namespace {

using namespace std::chrono_literals;

constexpr int kProvisionPolls = 150;
constexpr auto kProvisionPollGap = 2s;

int unauthorized(Cli& cli) {
  return cli.fail(kExitNoAccess, {"UNAUTHORIZED: sign in with `vumo-cli sso login`."}).code;
}

int forbidden(Cli& cli) {
  cli.io.err_line("FORBIDDEN: that swarm belongs to another org.");
  return kExitNoAccess;
}

std::string shown(const json& body) { return terminal_safe(dump_compact(body)); }

std::string text_or(const json& body, std::string_view key, std::string_view fallback) {
  return terminal_safe(json_string(body, key).value_or(std::string(fallback)));
}

// freeze and destroy: the same request shape and the same answers.
int swarm_intent(Cli& cli, std::string_view verb, std::string_view method, const std::string& id,
                 std::string_view suffix, std::string_view effect) {
  auto reply = control_request(cli, method, "/swarms/" + encode_path_segment(id) + std::string(suffix));
  if (!reply) return reply.error().code;
  switch (reply->status) {
    case 202:
      cli.io.out_line(fmt::format("{} requested for swarm {} (the box will be {}).", verb, terminal_safe(id), effect));
      return kExitOk;
    case 401:
      return unauthorized(cli);
    case 403:
      return forbidden(cli);
    case 404:
      cli.io.err_line(fmt::format("No such swarm: {}", terminal_safe(id)));
      return kExitNotFound;
    default:
      cli.io.err_line(fmt::format("{} failed ({}): {}", verb, reply->status, shown(reply->body)));
      return kExitFailure;
  }
}

struct PublishArgs {
  std::optional<std::string> path, key;
};

// The words in order: --template replaces a path given before it, while a
// path after one is unexpected.
Step<PublishArgs> parse_publish(Cli& cli, const std::vector<std::string>& words) {
  auto scanned = verb_args(cli, grammar::kPublish, words);
  if (!scanned) return std::move(scanned).take_error();
  PublishArgs a;
  for (const auto& [flag, value, has_value, position] : scanned->words) {
    if (flag == "--template") {
      a.path = value;
    } else if (flag == "--idempotency-key") {
      a.key = std::string(base::utf8_trim(value));
      if (a.key->empty()) return usage_error(cli, grammar::kPublish, "publish: --idempotency-key cannot be empty");
    } else if (!a.path) {
      a.path = value;
    } else {
      return usage_error(cli, grammar::kPublish, "publish: unexpected argument: " + value);
    }
  }
  if (!a.path || base::utf8_trim(*a.path).empty()) {
    return usage_error(cli, grammar::kPublish,
                       "publish: a swarm-file path is required (vumo-cli publish <path> or --template <path>)");
  }
  return a;
}

std::string default_idempotency_key() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  return fmt::format("cli-{}-{}", ::getpid(), ns < 0 ? 0 : ns);
}

int follow_provision(Cli& cli, const std::string& job) {
  std::string last;
  for (int poll = 0; poll < kProvisionPolls; ++poll) {
    auto reply = control_request(cli, "GET", "/provision/" + encode_path_segment(job));
    if (!reply) return reply.error().code;
    if (reply->status != 200) {
      cli.io.err_line(fmt::format("poll failed ({}): {}", reply->status, shown(reply->body)));
      return exit_for_status(reply->status);
    }
    const std::string status = text_or(reply->body, "status", "?");
    if (status != last) cli.io.out_line("  status: " + status);
    last = status;
    if (status == "live") {
      const auto url = json_string(reply->body, "box_url");
      cli.io.out_line(fmt::format("LIVE — your swarm is up{}",
                                  url && !url->empty() ? " at " + terminal_safe(*url) : std::string()));
      return kExitOk;
    }
    if (status == "failed") {
      cli.io.err_line("FAILED: " + text_or(reply->body, "error", "unknown error"));
      return kExitFailure;
    }
    cli.io.pause(kProvisionPollGap);
  }
  return cli.fail(kExitFailure, {"still provisioning after the poll window — check `vumo-cli swarms` shortly."}).code;
}

}  // namespace

std::string template_ref(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !base::utf8_valid(name)) return "swarm";
  return name;
}

int run_swarms_command(Cli& cli, const std::vector<std::string>& words) {
  auto args = verb_args(cli, grammar::kSwarms, words);
  if (!args) return args.error().code;
  auto reply = control_request(cli, "GET", "/swarms");
  if (!reply) return reply.error().code;
  if (reply->status == 401) return unauthorized(cli);
  if (reply->status != 200) {
    cli.io.err_line(fmt::format("Control plane returned {}: {}", reply->status, shown(reply->body)));
    return exit_for_status(reply->status);
  }
  cli.io.out_line("=== SWARMS ===");
  cli.io.out_line(fmt::format("  {:<28} {:<10} {:<32} ORG", "NAME", "STATUS", "URL"));
  if (!reply->body.is_array() || reply->body.empty()) {
    cli.io.out_line("  (none)");
    return kExitOk;
  }
  for (const auto& swarm : reply->body) {
    cli.io.out_line(
        fmt::format("  {:<28} {:<10} {:<32} {}", text_or(swarm, "name", "?"), "-", "-", text_or(swarm, "org_id", "?")));
  }
  return kExitOk;
}

int run_view_command(Cli& cli, const std::vector<std::string>& words) {
  if (words.empty() || words[0] != "swarms") return usage_error(cli, grammar::kViewSwarms, "").code;
  auto args = verb_args(cli, grammar::kViewSwarms, words);
  if (!args) return args.error().code;
  return run_swarms_command(cli, {});
}

int run_freeze_command(Cli& cli, const std::vector<std::string>& words) {
  auto args = verb_args(cli, grammar::kFreeze, words, 1);
  if (!args) return args.error().code;
  return swarm_intent(cli, "freeze", "POST", args->positionals[0], "/freeze", "stopped");
}

int run_destroy_command(Cli& cli, const std::vector<std::string>& words) {
  auto args = verb_args(cli, grammar::kDestroy, words);
  if (!args) return args.error().code;
  const bool confirmed = args->has("--yes");
  if (args->positionals.size() > 1) {
    return usage_error(cli, grammar::kDestroy, "destroy: unexpected argument: " + args->positionals[1]).code;
  }
  if (args->positionals.empty()) {
    return usage_error(cli, grammar::kDestroy, "destroy: a swarm id is required (vumo-cli destroy <swarm-id>)").code;
  }
  const std::optional<std::string> id = args->positionals[0];
  if (!confirmed) {
    cli.io.err(fmt::format("Destroy swarm {}? This TERMINATES the box and cannot be undone. Type 'yes' to confirm: ",
                           terminal_safe(*id)));
    cli.io.flush();
    auto answer = cli.io.read_line();
    if (!answer || base::utf8_trim(*answer) != "yes") {
      cli.io.out_line("Aborted.");
      return kExitFailure;
    }
  }
  return swarm_intent(cli, "destroy", "DELETE", *id, "", "terminated");
}

int run_publish_command(Cli& cli, const std::vector<std::string>& words) {
  auto args = parse_publish(cli, words);
  if (!args) return args.error().code;
  const std::string& path = *args->path;
  auto text = read_file_bytes(path);
  if (!text) {
    cli.io.err_line(fmt::format("publish: cannot read swarm file '{}': {}", path, text.error()));
    return kExitFailure;
  }
  try {
    (void)toml::parse(*text);
  } catch (const std::exception&) {
    cli.io.err_line(fmt::format("publish: '{}' is not a valid swarm file (TOML parse failed).", path));
    return kExitFailure;
  }
  const json body{{"swarm_file", base::utf8_lossy(*text)},
                  {"template_ref", template_ref(path)},
                  {"idempotency_key", args->key.value_or(default_idempotency_key())}};
  auto reply = control_request(cli, "POST", "/provision", body);
  if (!reply) return reply.error().code;
  const json& r = reply->body;
  switch (reply->status) {
    case 201:
      break;
    case 400:
      cli.io.err_line("publish rejected: " + text_or(r, "error", "bad request"));
      return kExitFailure;
    case 401:
      return unauthorized(cli);
    case 402:
      cli.io.err_line(fmt::format("{}: {}", json_string(r, "code") == "no_card" ? "NO CARD" : "NOT FUNDED",
                                  text_or(r, "message", "Payment required to launch.")));
      return kExitFailure;
    case 429:
      cli.io.err_line("TOO MANY IN FLIGHT: " +
                      text_or(r, "message",
                              "You have too many swarms starting up at once. Wait for one to finish, then try again."));
      return kExitFailure;
    default:
      cli.io.err_line(fmt::format("publish failed ({}): {}", reply->status, shown(r)));
      return kExitFailure;
  }
  if (r.is_object() && r.contains("deduplicated") && r["deduplicated"] == true) {
    cli.io.out_line(
        "this launch was already started (same --idempotency-key) — following the original instead of starting a "
        "second box.");
  }
  const std::string job = json_string(r, "job_id").value_or("");
  cli.io.out_line(fmt::format("launch started (job {}) — provisioning your box…", terminal_safe(job)));
  return follow_provision(cli, job);
}

}  // namespace vumo::cli
