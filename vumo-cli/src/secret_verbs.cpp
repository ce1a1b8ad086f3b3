// secret set, get, list. The vault and the secret name each go as one URL
// segment: a "/" inside a secret's name is %2F, never a second segment.

#include "vumo/cli/secret_verbs.hpp"

#include <fmt/format.h>

#include "verb_grammars.hpp"
#include "verb_support.hpp"
#include "vumo/cli/request.hpp"

namespace vumo::cli {
namespace {

struct SecretKey {
  std::string vault, name;
  std::string path() const { return "/api/v1/secret/" + encode_path_segment(vault) + "/" + encode_path_segment(name); }
};

Step<SecretKey> parse_secret_key(Cli& cli, const std::string& word) {
  const size_t slash = word.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == word.size()) {
    cli.io.err_line("Error: secret key must be '<vault>/<name>' (e.g. creds/api_token)");
    return Exit{kExitUsage};
  }
  return SecretKey{word.substr(0, slash), word.substr(slash + 1)};
}

int run_list(Cli& cli, const std::vector<std::string>& all_words) {
  auto args = verb_args(cli, grammar::kSecretList, all_words);
  if (!args) return args.error().code;
  if (args->positionals.size() != 1) return usage_error(cli, grammar::kSecretList, "").code;
  const std::string& vault = args->positionals[0];
  auto engine = engine_for_verb(cli);
  if (!engine) return engine.error().code;
  auto reply = http_send(engine_request("GET", *engine, "/api/v1/secret/" + encode_path_segment(vault)));
  if (!reply) return report_unreachable(cli, engine->url, reply.error().text).code;
  if (reply->status != 200) return explain_http_error(cli, reply->status, reply->body).code;
  const json body = parse_reply(reply->body);
  cli.io.out_line(fmt::format("=== VAULT {} ===", vault));
  const json* secrets = body.is_object() && body.contains("secrets") ? &body["secrets"] : nullptr;
  if (secrets == nullptr || !secrets->is_array() || secrets->empty()) {
    cli.io.out_line("  (none)");
    return kExitOk;
  }
  for (const auto& s : *secrets) {
    cli.io.out_line(fmt::format("  {}  updated_at={}  by={}", terminal_safe(json_string(s, "name").value_or("?")),
                                json_int(s, "updated_at").value_or(0),
                                terminal_safe(json_string(s, "updated_by").value_or("?"))));
  }
  return kExitOk;
}

int run_get(Cli& cli, const std::vector<std::string>& words) {
  auto args = verb_args(cli, grammar::kSecretGet, words, 1);
  if (!args) return args.error().code;
  auto key = parse_secret_key(cli, args->positionals[0]);
  if (!key) return key.error().code;
  const bool reveal = args->has("--reveal");
  auto engine = engine_for_verb(cli);
  if (!engine) return engine.error().code;
  auto reply = http_send(engine_request("GET", *engine, key->path() + (reveal ? "?reveal=true" : "")));
  if (!reply) return report_unreachable(cli, engine->url, reply.error().text).code;
  if (reply->status == 404) {
    cli.io.err_line(fmt::format("not found: {}/{}", key->vault, key->name));
    return kExitNotFound;
  }
  if (reply->status != 200) return explain_http_error(cli, reply->status, reply->body).code;
  cli.io.out(reply->body);
  return kExitOk;
}

// Where the value comes from. An unexpected word is named by its position
// only: it is most often the rest of an unquoted secret.
Step<std::string> read_set_value(Cli& cli, const VerbArgs& args) {
  if (args.positionals.size() > 2) {
    return usage_error(
        cli, grammar::kSecretSet,
        fmt::format("Unexpected argument at position {} (quote multi-word values)", args.position_of(2)));
  }
  std::optional<std::string> value_word, file = args.value("--file");
  if (args.positionals.size() == 2) value_word = args.positionals[1];
  const bool from_stdin = args.has("--stdin");
  if (int(value_word.has_value()) + int(file.has_value()) + int(from_stdin) != 1) {
    return usage_error(cli, grammar::kSecretSet,
                       "Exactly one content source required: a value argument, --stdin, or --file <path>.");
  }
  if (value_word) return *value_word;
  if (file) {
    auto bytes = read_file_bytes(*file);
    if (!bytes) {
      cli.io.err_line(fmt::format("Failed to read {}: {}", *file, bytes.error()));
      return Exit{kExitFailure};
    }
    return std::move(*bytes);
  }
  auto bytes = cli.io.read_input();
  if (!bytes) {
    cli.io.err_line(fmt::format("Failed to read stdin: {}", bytes.error()));
    return Exit{kExitFailure};
  }
  return std::move(*bytes);
}

int run_set(Cli& cli, const std::vector<std::string>& words) {
  auto args = verb_args(cli, grammar::kSecretSet, words, 1);
  if (!args) return args.error().code;
  auto key = parse_secret_key(cli, args->positionals[0]);
  if (!key) return key.error().code;
  auto value = read_set_value(cli, *args);
  if (!value) return value.error().code;
  auto engine = engine_for_verb(cli);
  if (!engine) return engine.error().code;
  HttpRequest request = engine_request("PUT", *engine, key->path());
  request.headers.emplace_back("Content-Type", "application/octet-stream");
  request.body = std::move(*value);
  auto reply = http_send(request);
  if (!reply) return report_unreachable(cli, engine->url, reply.error().text).code;
  if (reply->status != 200) return explain_http_error(cli, reply->status, reply->body).code;
  cli.io.out_line(fmt::format("OK set secret {}/{}", key->vault, key->name));
  return kExitOk;
}

}  // namespace

int run_secret_command(Cli& cli, const std::vector<std::string>& words) {
  if (!words.empty() && words[0] == "list") return run_list(cli, words);
  if (!words.empty() && words[0] == "get") return run_get(cli, words);
  if (!words.empty() && words[0] == "set") return run_set(cli, words);
  return usage_error(cli, grammar::kSecret, "").code;
}

}  // namespace vumo::cli
