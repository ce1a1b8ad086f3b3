// wire, unwire, grant, revoke: flow edges and access capabilities.

#include "vumo/cli/wire_verbs.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "verb_grammars.hpp"
#include "engine_json.hpp"
#include "verb_support.hpp"
#include "vumo/cli/http_client.hpp"
#include "vumo/cli/request.hpp"
#include "vumo/cli/target.hpp"

namespace vumo::cli {
namespace {

struct Posted {
  long status = 0;
  json body;
  std::string raw;
};

Step<Posted> post(Cli& cli, const UrlBearer& target, std::string_view verb, const json& body, bool as_agent) {
  HttpRequest request;
  request.method = "POST";
  request.url = fmt::format("{}/api/v1/{}", target.url, verb);
  request.headers = engine_headers(target.bearer, as_agent);
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = dump_compact(body);
  auto reply = http_send(request);
  if (!reply) {
    cli.io.err_line(fmt::format("unreachable: request to {} failed: {}", target.url, reply.error().text));
    return Exit{kExitFailure};
  }
  return Posted{reply->status, parse_reply(reply->body), reply->body};
}

// The engine text of a failure reply, shown safely; `fallback` when absent.
std::string text_or(const json& body, std::initializer_list<const char*> keys, std::string_view fallback) {
  for (const char* key : keys) {
    if (auto v = json_string(body, key)) return terminal_safe(*v);
  }
  return std::string(fallback);
}

}  // namespace

int run_wire_command(Cli& cli, const std::vector<std::string>& all_words, bool unwire) {
  const char* verb = unwire ? "unwire" : "wire";
  const VerbGrammar& grammar = unwire ? grammar::kUnwire : grammar::kWire;
  auto args = verb_args(cli, grammar, all_words);
  if (!args) return args.error().code;
  const std::vector<std::string>& words = args->positionals;
  if (words.size() != 2) return usage_error(cli, grammar, "").code;
  auto target = engine_for_verb(cli);
  if (!target) return target.error().code;
  auto reply = post(cli, *target, verb, json{{"from", words[0]}, {"to", words[1]}}, false);
  if (!reply) return reply.error().code;
  const json& body = reply->body;
  switch (reply->status) {
    case 200:
      cli.io.out_line(fmt::format("{}: {} -> {}", unwire ? "unwired" : "wired", text_or(body, {"from_id"}, "?"),
                                  text_or(body, {"to_id"}, "?")));
      if (!unwire && body.is_object() && body.contains("context_injection") && body["context_injection"] == true) {
        cli.io.out_line(
            "context-injection wire created: the agent will receive this context in its prompt AND be able to "
            "read it over the API.");
      }
      return kExitOk;
    case 403:
      cli.io.err_line(
          "unauthorized: an agent may only create a Comms wire FROM its own node; other wires need the admin "
          "VUMO_API_KEY");
      return kExitNoAccess;
    case 404:
      cli.io.err_line("not found: " + text_or(body, {"reason", "error"}, "?"));
      return kExitNotFound;
    case 422:
      cli.io.err_line("rejected: " + text_or(body, {"reason"}, "rejected"));
      return kExitFailure;
    default:
      cli.io.err_line(format_http_error(reply->status, reply->raw));
      return exit_for_status(reply->status);
  }
}

int run_grant_command(Cli& cli, const std::vector<std::string>& words, bool revoke) {
  const char* verb = revoke ? "revoke" : "grant";
  const char* preposition = revoke ? "from" : "to";
  const VerbGrammar& grammar = revoke ? grammar::kRevoke : grammar::kGrant;
  auto args = verb_args(cli, grammar, words);
  if (!args) return args.error().code;
  std::vector<std::string> rest;
  std::copy_if(args->positionals.begin(), args->positionals.end(), std::back_inserter(rest),
               [&](const std::string& w) { return w != preposition; });
  if (rest.size() != 2) return usage_error(cli, grammar, "").code;
  auto target = engine_for_verb(cli);
  if (!target) return target.error().code;
  auto reply = post(cli, *target, verb, json{{"node", rest[0]}, {"agent", rest[1]}}, true);
  if (!reply) return reply.error().code;
  const json& body = reply->body;
  const auto status_text = json_string(body, "status");
  switch (reply->status) {
    case 200: {
      const std::string node = text_or(body, {"node"}, "?");
      const std::string agent = text_or(body, {"agent"}, "?");
      if (status_text == "already_granted") {
        cli.io.out_line(fmt::format("already granted: {} -> {}", node, agent));
      } else if (status_text == "granted") {
        cli.io.out_line(fmt::format("granted: {} -> {}", node, agent));
      } else if (status_text == "revoked") {
        cli.io.out_line(fmt::format("revoked: {} -/-> {}", node, agent));
      } else {
        cli.io.out_line(dump_pretty(body));
      }
      return kExitOk;
    }
    case 400:
      cli.io.err_line("bad request: " + text_or(body, {"error"}, "?"));
      return kExitFailure;
    case 401:
      cli.io.err_line(fmt::format("unauthorized: the engine refused this bearer for {}", verb));
      return kExitNoAccess;
    case 403:
      cli.io.err_line("forbidden: " + text_or(body, {"error"}, "you can only grant what you hold"));
      return kExitNoAccess;
    case 404:
      if (auto reason = json_string(body, "reason")) {
        cli.io.err_line("not found: " + terminal_safe(*reason));
      } else if (status_text == "nothing_to_revoke") {
        cli.io.err_line("nothing to revoke: no such grant");
      } else {
        cli.io.err_line("not found: " + text_or(body, {"error"}, "?"));
      }
      return kExitNotFound;
    case 422:
      cli.io.err_line("rejected: " + text_or(body, {"reason"}, "rejected"));
      return kExitFailure;
    default:
      cli.io.err_line(format_http_error(reply->status, reply->raw));
      return exit_for_status(reply->status);
  }
}

}  // namespace vumo::cli
