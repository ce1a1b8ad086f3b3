// email send on its two paths: the engine's wire-gated relay for an agent,
// the control plane for an operator.

#include "vumo/cli/email_verbs.hpp"

#include <fmt/format.h>

#include "engine_json.hpp"
#include "verb_grammars.hpp"
#include "verb_support.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/cli/control_plane.hpp"
#include "vumo/cli/entry.hpp"
#include "vumo/cli/environment.hpp"
#include "vumo/cli/request.hpp"
#include "vumo/cli/target.hpp"

namespace vumo::cli {
namespace {

constexpr std::string_view kAgentUsage = "run `vumo-cli help email` for usage";
constexpr std::string_view kOperatorUsage =
    "usage: vumo-cli email send --to <addr> --subject <subject> [--reply-to <addr>] [--idempotency-key <k>] "
    "[--from-name <name>] <body words...>  (or --stdin)";
constexpr std::string_view kMissingSubcommand =
    "usage: vumo-cli email send [--to <addr>] --subject <subject> [--reply-to <addr>] [--idempotency-key <k>] "
    "[--from-name <name>] <body words...>  (or --stdin)";

int usage_error(Cli& cli, std::string_view error, std::string_view usage) {
  cli.io.err_line("email send: " + std::string(error));
  cli.io.err_line(cli.named(usage));
  return kExitUsage;
}

// A value worth sending on the agent path: trimmed, and only when something
// is left.
void put_trimmed(json& body, const char* key, const std::optional<std::string>& value) {
  if (!value) return;
  const std::string_view trimmed = base::utf8_trim(*value);
  if (!trimmed.empty()) body[key] = std::string(trimmed);
}

int agent_path(Cli& cli, const std::vector<std::string>& words, const UrlBearer& engine) {
  auto args = parse_email_args(words);
  if (!args) return usage_error(cli, args.error(), kAgentUsage);
  std::string text;
  if (args->stdin) {
    auto input = cli.io.read_input();
    if (!input) {
      cli.io.err_line("Failed to read stdin: " + input.error());
      return kExitFailure;
    }
    text = std::move(*input);
  } else {
    text = join_words(args->body_words, " ");
  }
  json body{{"subject", args->subject}, {"text", text}};
  put_trimmed(body, "to", args->to);
  put_trimmed(body, "reply_to", args->reply_to);
  put_trimmed(body, "idempotency_key", args->idempotency_key);
  HttpRequest request;
  request.method = "POST";
  request.url = engine.url + "/api/v1/email/send";
  request.headers = {{"Authorization", "Bearer " + engine.bearer}, {"Content-Type", "application/json"}};
  if (auto agent = env_either("AGENT_NAME")) request.headers.emplace_back("X-Vumo-Agent", *agent);
  request.body = dump_compact(body);
  auto reply = http_send(request);
  if (!reply) return report_unreachable(cli, engine.url, reply.error().text).code;
  if (reply->status != 200) return explain_http_error(cli, reply->status, reply->body).code;
  const json r = parse_reply(reply->body);
  const std::string domain = terminal_safe(json_string(r, "to_domain").value_or("?"));
  if (auto id = json_string(r, "message_id")) {
    cli.io.out_line(fmt::format("OK sent → @{} (message id {})", domain, terminal_safe(*id)));
  } else {
    cli.io.out_line(fmt::format("OK sent → @{}", domain));
  }
  return kExitOk;
}

int operator_path(Cli& cli, const std::vector<std::string>& words) {
  auto args = parse_email_args(words);
  if (!args) return usage_error(cli, args.error(), kOperatorUsage);
  if (!args->to)
    return usage_error(cli, "--to <addr> is required on the operator (control-plane) path", kOperatorUsage);
  if (!load_control_jwt()) {
    cli.io.err_line(cli.named("email requires a control-plane login. Run `vumo-cli sso login`."));
    cli.io.err_line("(v1 limitation: an agent session's engine cap token cannot send email —");
    cli.io.err_line(" the operator's control-plane session is required.)");
    return kExitNoAccess;
  }
  std::string text;
  if (args->stdin) {
    auto input = cli.io.read_input();
    if (!input || base::utf8_trim(*input).empty()) {
      cli.io.err_line("email send: --stdin given but no body was piped in.");
      return kExitUsage;
    }
    text = std::move(*input);
  } else {
    text = join_words(args->body_words, " ");
  }
  json body{{"to", *args->to}, {"subject", args->subject}, {"text", text}};
  if (args->reply_to) body["reply_to"] = *args->reply_to;
  if (args->idempotency_key) body["idempotency_key"] = *args->idempotency_key;
  if (args->from_name) body["from_name"] = *args->from_name;
  auto reply = control_request(cli, "POST", "/email/send", body);
  if (!reply) return reply.error().code;
  const json& r = reply->body;
  const std::string id = terminal_safe(json_string(r, "ses_message_id").value_or("?"));
  switch (reply->status) {
    case 200:
      if (r.is_object() && r.contains("deduplicated") && r["deduplicated"] == true) {
        cli.io.out_line("deduplicated — this idempotency key was already sent.");
        cli.io.out_line("original message id: " + id);
      } else {
        cli.io.out_line("sent — message id: " + id);
      }
      return kExitOk;
    case 400: {
      auto why = json_string(r, "message");
      if (!why) why = json_string(r, "error");
      cli.io.err_line("REJECTED: " + terminal_safe(why.value_or("bad request")));
      return kExitFailure;
    }
    case 401:
      return cli.fail(kExitNoAccess, {"UNAUTHORIZED: email requires a control-plane login — run `vumo-cli sso login`."})
          .code;
    case 403:
      cli.io.err_line("FORBIDDEN: your control-plane role lacks the email:send scope.");
      return kExitNoAccess;
    case 429:
      cli.io.err_line("RATE LIMITED: " + terminal_safe(json_string(r, "message").value_or("daily email cap reached.")));
      return kExitFailure;
    case 501:
      cli.io.err_line("The control plane has email disabled (not configured).");
      return kExitFailure;
    default:
      cli.io.err_line(fmt::format("email send failed ({}): {}", reply->status, terminal_safe(dump_compact(r))));
      return kExitFailure;
  }
}

// The engine an agent's mail goes through. Even the local engine's address
// comes from a file, and the bearer must not cross the network in clear to
// reach it, not even for the reachability probe.
Step<EngineTarget> email_engine(Cli& cli) {
  auto target = resolve_target_or_local(cli);
  if (!target) return target;
  if (is_plain_http_off_machine(target->url)) return refuse_plain_http(cli, target->url);
  return target;
}

}  // namespace

base::Result<EmailArgs> parse_email_args(const std::vector<std::string>& words) {
  auto scanned = scan_verb_args(grammar::kEmailSend, words);
  if (!scanned) return base::Err(scanned.error());
  EmailArgs a;
  const std::optional<std::string> subject = scanned->value("--subject");
  a.to = scanned->value("--to");
  a.reply_to = scanned->value("--reply-to");
  a.from_name = scanned->value("--from-name");
  a.idempotency_key = scanned->value("--idempotency-key");
  a.stdin = scanned->has("--stdin");
  a.body_words = std::move(scanned->positionals);
  if (!subject) return base::Err("--subject <subject> is required");
  if (a.stdin && !a.body_words.empty()) return base::Err("body via trailing words OR --stdin — not both");
  if (!a.stdin && a.body_words.empty()) return base::Err("a body is required: trailing words, or --stdin");
  a.subject = *subject;
  return a;
}

int run_email_command(Cli& cli, const std::vector<std::string>& words) {
  // Reached through `tool email …` too, where the entry did not look.
  if (asks_for_help(grammar::kEmailSend, words)) {
    cli.io.out_line(cli.named(verb_help("email")));
    return kExitOk;
  }
  if (words.empty() || words[0] != "send") {
    const bool four = !words.empty() && base::utf8_count(words[0]) == 4;
    cli.io.err_line(cli.named(four ? kOperatorUsage : kMissingSubcommand));
    return kExitUsage;
  }
  auto target = email_engine(cli);
  if (!target) return target.error().code;
  auto engine = reachable_target(cli, *target);
  if (!engine) return engine.error().code;
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (engine->bearer.size() >= 4 && engine->bearer.starts_with("cap_")) return agent_path(cli, rest, *engine);
  return operator_path(cli, rest);
}

}  // namespace vumo::cli
