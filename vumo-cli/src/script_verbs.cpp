// run, run-script, set-module.

#include "vumo/cli/script_verbs.hpp"

#include <fmt/format.h>

#include "verb_grammars.hpp"
#include "verb_support.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/cli/environment.hpp"
#include "vumo/cli/local_socket.hpp"
#include "vumo/cli/request.hpp"

namespace vumo::cli {
namespace {

using namespace std::chrono_literals;

constexpr int kResultPolls = 80;
constexpr auto kPollPause = 250ms;
constexpr auto kScriptTimeout = 5s;

std::optional<uint64_t> result_seq(const json& reply) {
  if (!reply.is_object()) return std::nullopt;
  auto it = reply.find("seq");
  if (it == reply.end() || !it->is_number_unsigned()) return std::nullopt;
  return it->get<uint64_t>();
}

HttpRequest script_request(std::string method, const UrlBearer& engine, const std::string& node, const char* action) {
  HttpRequest request =
      engine_request(std::move(method), engine, fmt::format("/api/v1/script/{}/{}", encode_path_segment(node), action));
  request.timeout = kScriptTimeout;
  return request;
}

int print_result(Cli& cli, std::string_view ok_word, std::string_view output) {
  cli.io.out_line(fmt::format("[cli] result ok={} {}", ok_word, terminal_safe(output)));
  return ok_word == "true" ? kExitOk : kExitFailure;
}

int timed_out(Cli& cli, const std::string& node) {
  cli.io.err_line(fmt::format("run-script: timed out waiting for a result on {}", node));
  return kExitFailure;
}

int run_script_http(Cli& cli, const std::string& node, const std::string& input) {
  auto engine = engine_for_verb(cli);
  if (!engine) return engine.error().code;
  HttpRequest run = script_request("POST", *engine, node, "run");
  run.headers.emplace_back("Content-Type", "application/json");
  run.body = dump_compact(json{{"input", input}});
  auto started = http_send(run);
  if (!started) return report_unreachable(cli, engine->url, started.error().text).code;
  if (started->status < 200 || started->status > 299) {
    return explain_http_error(cli, started->status, started->body).code;
  }
  const uint64_t baseline = result_seq(parse_reply(started->body)).value_or(0);
  for (int i = 0; i < kResultPolls; ++i) {
    cli.io.pause(kPollPause);
    auto reply = http_send(script_request("GET", *engine, node, "result"));
    if (!reply || reply->status < 200 || reply->status > 299) continue;
    const json result = parse_reply(reply->body);
    if (result.is_null()) continue;
    const auto seq = result_seq(result);
    if (!seq || *seq == 0 || *seq <= baseline) continue;
    const bool ok = result.contains("ok") && result["ok"] == true;
    return print_result(cli, ok ? "true" : "false", json_string(result, "output").value_or(""));
  }
  return timed_out(cli, node);
}

int run_script_socket(Cli& cli, const std::string& node, const std::string& input) {
  auto dispatched = socket_request(cli, json{{"type", "run_script"}, {"id", node}, {"input", input}});
  if (!dispatched) return dispatched.error().code;
  if (dispatched->size() < 2 || !dispatched->starts_with("OK")) {
    cli.io.err_line("run-script dispatch failed: " + terminal_safe(base::utf8_trim(*dispatched)));
    return kExitFailure;
  }
  for (int i = 0; i < kResultPolls; ++i) {
    cli.io.pause(kPollPause);
    auto reply = socket_request(cli, json{{"type", "result"}, {"id", node}});
    if (!reply) return reply.error().code;
    std::string_view payload = reply->starts_with("OK ") ? std::string_view(*reply).substr(3) : std::string_view();
    // The reply line's own line break is not part of the output.
    if (payload.ends_with('\n')) payload.remove_suffix(1);
    if (payload.ends_with('\r')) payload.remove_suffix(1);
    const size_t first = payload.find(' ');
    const std::string_view state = payload.substr(0, first);
    if (state == "0") continue;
    std::string_view ok_word = "false", output;
    if (first != std::string_view::npos) {
      const std::string_view rest = payload.substr(first + 1);
      const size_t second = rest.find(' ');
      ok_word = rest.substr(0, second);
      if (second != std::string_view::npos) output = rest.substr(second + 1);
    }
    return print_result(cli, ok_word, output);
  }
  return timed_out(cli, node);
}

}  // namespace

int run_run_command(Cli& cli, const std::vector<std::string>& all_words) {
  auto args = verb_args(cli, grammar::kRun, all_words, 1);
  if (!args) return args.error().code;
  const std::vector<std::string>& words = args->positionals;
  auto agent = env_either("AGENT_NAME");
  if (!agent) {
    return cli.fail(kExitFailure, {"vumo-cli run must be invoked by an agent (VUMO_AGENT_NAME is unset)"}).code;
  }
  auto sent = socket_command(
      cli, json{{"type", "run"}, {"from", *agent}, {"script", words[0]}, {"input", join_words(words, " ", 1)}});
  return sent ? kExitOk : sent.error().code;
}

int run_run_script_command(Cli& cli, const std::vector<std::string>& all_words) {
  auto args = verb_args(cli, grammar::kRunScript, all_words, 1);
  if (!args) return args.error().code;
  const std::vector<std::string>& words = args->positionals;
  const std::string& node = words[0];
  const std::string input = join_words(words, " ", 1);
  cli.io.out_line(fmt::format("[cli] run-script {} (input {}B)", node, input.size()));
  auto resolved = resolve_target(cli);
  if (!resolved) return resolved.error().code;
  return *resolved ? run_script_http(cli, node, input) : run_script_socket(cli, node, input);
}

int run_set_module_command(Cli& cli, const std::vector<std::string>& all_words) {
  auto args = verb_args(cli, grammar::kSetModule, all_words, 2);
  if (!args) return args.error().code;
  const std::vector<std::string>& words = args->positionals;
  const std::string& node = words[0];
  const std::string& path = words[1];
  auto module = read_file_bytes(path);
  if (!module) {
    cli.io.err_line(fmt::format("read {}: {}", path, module.error()));
    return kExitFailure;
  }
  const std::string wasm_b64 = base::base64_encode(base::as_bytes(*module));
  cli.io.out_line(fmt::format("[cli] set-module {} <- {} ({} bytes)", node, path, module->size()));
  auto resolved = resolve_target(cli);
  if (!resolved) return resolved.error().code;
  if (!*resolved) {
    auto reply = socket_request(cli, json{{"type", "set_script_module"}, {"id", node}, {"wasm_b64", wasm_b64}});
    if (!reply) return reply.error().code;
    const std::string text = terminal_safe(base::utf8_trim(*reply));
    if (text.empty() || text.starts_with("ERR")) {
      cli.io.err_line(
          "set-module FAILED: " +
          (text.empty() ? std::string("the local relay/engine closed the connection without a reply") : text));
      return kExitFailure;
    }
    cli.io.out_line("[cli] " + text);
    cli.io.err_line(fmt::format(
        "NOTE: the local socket applies the module ASYNCHRONOUSLY and cannot confirm it here. If '{}' does not exist "
        "or is not a Script node, the engine REJECTS the attach (nothing is stored) and only its log shows it. Verify "
        "the node, or target a remote engine (JAXO_ENGINE_URL/VUMO_ENGINE_URL) — that HTTP path validates the node "
        "inline (404/422).",
        node));
    return kExitOk;
  }
  auto engine = engine_for_verb(cli);
  if (!engine) return engine.error().code;
  HttpRequest upload = script_request("POST", *engine, node, "module");
  upload.headers.emplace_back("Content-Type", "application/json");
  upload.body = dump_compact(json{{"wasm_b64", wasm_b64}});
  auto reply = http_send(upload);
  if (!reply) return report_unreachable(cli, engine->url, reply.error().text).code;
  if (reply->status < 200 || reply->status > 299) return explain_http_error(cli, reply->status, reply->body).code;
  const json body = parse_reply(reply->body);
  cli.io.out_line("[cli] attached " + terminal_safe(json_string(body, "wasm_sha256").value_or("")));
  if (body.is_object() && body.contains("durability_error")) {
    const json& problem = body["durability_error"];
    cli.io.err_line(fmt::format(
        "WARNING: attach is NOT durable — it will be LOST at the next engine restart.\n  {}\n  [{}] full detail is in "
        "the ENGINE host's log.",
        terminal_safe(json_string(problem, "message").value_or("the engine could not persist the module")),
        terminal_safe(json_string(problem, "code").value_or("unknown"))));
  }
  return kExitOk;
}

}  // namespace vumo::cli
