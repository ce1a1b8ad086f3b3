// The entry: help and version, the verb table and dispatch.

#include "vumo/cli/entry.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "verb_grammars.hpp"
#include "verb_support.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/cli/data_verbs.hpp"
#include "vumo/cli/dev_verbs.hpp"
#include "vumo/cli/email_verbs.hpp"
#include "vumo/cli/identity_verbs.hpp"
#include "vumo/cli/local_socket.hpp"
#include "vumo/cli/login_verbs.hpp"
#include "vumo/cli/message_verbs.hpp"
#include "vumo/cli/node_verbs.hpp"
#include "vumo/cli/place_verbs.hpp"
#include "vumo/cli/script_verbs.hpp"
#include "vumo/cli/secret_verbs.hpp"
#include "vumo/cli/swarm_verbs.hpp"
#include "vumo/cli/tool_registry.hpp"
#include "vumo/cli/request.hpp"
#include "vumo/cli/target.hpp"
#include "vumo/cli/wire_verbs.hpp"

namespace vumo::cli {
namespace {

using Words = std::vector<std::string>;

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> set) {
  return std::find(set.begin(), set.end(), word) != set.end();
}

// A word without a help entry is a failure, not a usage error: the command
// line asked for help correctly, and the reference that follows is the help.
int print_help(Cli& cli, std::string_view word) {
  std::string_view text = verb_help(word);
  if (text.empty()) {
    cli.io.err(fmt::format("{}: no help for '{}'. The full reference:\n\n", cli.program, word));
    cli.io.err(cli.named(reference_text()));
    return kExitFailure;
  }
  cli.io.out_line(cli.named(text));
  return kExitOk;
}

// The words after the node are the one value, and its flags are write's: a
// word that looks like a flag and is none is refused rather than written
// into the value. Handed on with a "--" so that the joined text is never
// read as a flag again.
int run_write_context(Cli& cli, const Words& rest) {
  auto args = verb_args(cli, grammar::kWriteContext, rest);
  if (!args) return args.error().code;
  const Words& text = args->positionals;
  if (text.size() < 2) return run_write_command(cli, rest);
  Words words;
  for (const auto& w : args->words) {
    if (w.flag.empty()) continue;
    words.push_back(w.flag);
    if (w.has_value) words.push_back(w.value);
  }
  words.push_back("--");
  if (args->has("--stdin") || args->has("--file")) {
    words.insert(words.end(), text.begin(), text.end());
  } else {
    words.push_back(text[0]);
    words.push_back(join_words(text, " ", 1));
  }
  return run_write_command(cli, words);
}

int print_version(Cli& cli, const Words& rest) {
  auto args = verb_args(cli, grammar::kVersion, rest);
  if (!args) return args.error().code;
  if (!args->positionals.empty()) {
    return usage_error(cli, grammar::kVersion, fmt::format("version: unexpected argument '{}'", args->positionals[0]))
        .code;
  }
  cli.io.out_line(cli.named("vumo-cli " + build_info()));
  return kExitOk;
}

// Verbs that resolve their own target; nullopt when `verb` is not one.
std::optional<int> dispatch_own(Cli& cli, const std::string& verb, const Words& rest) {
  if (verb == "whoami") return run_whoami_command(cli, rest);
  if (verb == "connections") return run_connections_command(cli, rest);
  if (verb == "token") return run_token_command(cli, rest);
  if (verb == "wire" || verb == "unwire") return run_wire_command(cli, rest, verb == "unwire");
  if (verb == "grant" || verb == "revoke" || verb == "ungrant") return run_grant_command(cli, rest, verb != "grant");
  if (verb == "auth") return run_auth_reset_command(cli, rest);
  if (verb == "run-script") return run_run_script_command(cli, rest);
  if (verb == "set-module") return run_set_module_command(cli, rest);
  if (verb == "start" || verb == "stop") return run_start_stop_command(cli, rest, verb == "start");
  if (verb == "loop") return run_loop_command(cli, rest);
  if (verb == "read" || verb == "read-context") return run_read_command(cli, rest);
  if (verb == "write") return run_write_command(cli, rest);
  if (verb == "write-context") return run_write_context(cli, rest);
  if (verb == "ls") return run_ls_command(cli, rest);
  if (verb == "data") {
    Words kept;
    std::copy_if(rest.begin(), rest.end(), std::back_inserter(kept), [](const std::string& w) { return w != "list"; });
    return run_ls_command(cli, kept);
  }
  if (verb == "secret") return run_secret_command(cli, rest);
  if (verb == "email") return run_email_command(cli, rest);
  if (verb == "tool") return run_tool_command(cli, rest);
  if (verb == "login") return run_login_command(cli, rest);
  if (verb == "logout") return run_logout_command(cli, rest);
  if (verb == "sso") return run_sso_command(cli, rest);
  if (verb == "swarms") return run_swarms_command(cli, rest);
  if (verb == "view") return run_view_command(cli, rest);
  if (verb == "publish") return run_publish_command(cli, rest);
  if (verb == "freeze") return run_freeze_command(cli, rest);
  if (verb == "destroy") return run_destroy_command(cli, rest);
  return std::nullopt;
}

// Verbs of a local board (no engine target resolved).
std::optional<int> dispatch_local(Cli& cli, const std::string& verb, const Words& rest) {
  if (verb == "msg") return run_msg_local_command(cli, rest);
  if (verb == "prompt") return run_prompt_command(cli, rest);
  if (verb == "run") return run_run_command(cli, rest);
  if (verb == "dev") return run_dev_command(cli, rest);
  if (verb == "pipe") return run_pipe_command(cli, rest);
  if (verb == "list") return run_list_command(cli, rest);
  if (verb == "place") return run_place_command(cli, rest);
  if (verb == "update") return run_update_command(cli, rest);
  if (verb == "remove") return run_remove_command(cli, rest);
  if (verb == "restart") return run_restart_command(cli, rest);
  if (verb == "webhook") return run_webhook_command(cli, rest);
  if (verb == "screenshot") return run_screenshot_command(cli, rest);
  return std::nullopt;
}

// Every verb reaching here is a verb of the table: an unknown one was told so
// before any target was resolved.
int dispatch_remote(Cli& cli, const std::string& verb, const Words& rest, const EngineTarget& target) {
  auto reached = reachable_target(cli, target);
  if (!reached) return reached.error().code;
  if (verb == "list") {
    auto args = verb_args(cli, grammar::kList, rest);
    if (!args) return args.error().code;
    return run_remote_list(cli, reached->url, reached->bearer);
  }
  if (verb == "msg") return run_msg_remote(cli, rest, *reached);
  if (verb == "prompt") return run_prompt_remote(cli, rest, *reached);
  if (verb == "place") return run_place_command(cli, rest);
  cli.io.err_line(fmt::format(
      "'{}' is not available in remote/agent mode — it runs only against a local engine. Run `{} help` for the "
      "verbs that work here.",
      verb, cli.program));
  cli.io.err_line(
      fmt::format("(targeting {} — `{}` to use the local engine)", target.label, cli.named("vumo-cli logout")));
  return kExitFailure;
}

}  // namespace

std::string program_name(const std::vector<std::string>& args) {
  if (args.empty() || !base::utf8_valid(args[0])) return "vumo-cli";
  std::string name = std::filesystem::path(args[0]).filename().string();
  return name.empty() ? "vumo-cli" : name;
}

std::string with_program_name(std::string_view program, std::string_view text) {
  std::string out(text);
  if (program != "jaxo") return out;
  constexpr std::string_view kDefault = "vumo-cli";
  for (size_t at = out.find(kDefault); at != std::string::npos; at = out.find(kDefault, at + 4)) {
    out.replace(at, kDefault.size(), "jaxo");
  }
  return out;
}

int run_cli(const std::vector<std::string>& args, Console& io) {
  Cli cli{io, program_name(args)};
  if (args.size() < 2) {
    io.out(cli.named(reference_text()));
    return kExitOk;
  }
  const std::string& verb = args[1];
  const Words rest(args.begin() + 2, args.end());
  if (is_one_of(verb, {"-h", "help", "--help"})) {
    if (rest.empty()) {
      io.out(cli.named(reference_text()));
      return kExitOk;
    }
    return print_help(cli, rest[0]);
  }
  if (is_one_of(verb, {"-V", "version", "--version"})) return print_version(cli, rest);
  const VerbGrammar* grammar = grammar_for(verb, rest);
  if (grammar == nullptr) {
    io.err_line(fmt::format("{}: unknown command '{}'", cli.program, verb));
    io.err_line(fmt::format("Run `{} help` for the command reference.", cli.program));
    return kExitUsage;
  }
  // Help is answered before anything is resolved or sent.
  if (asks_for_help(*grammar, rest)) return print_help(cli, verb);
  if (auto code = dispatch_own(cli, verb, rest)) return *code;

  auto target = resolve_target(cli);
  if (!target) return target.error().code;
  if (*target) return dispatch_remote(cli, verb, rest, **target);
  if (auto code = dispatch_local(cli, verb, rest)) return *code;
  return kExitFailure;
}

}  // namespace vumo::cli
