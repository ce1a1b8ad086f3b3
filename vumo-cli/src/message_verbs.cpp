// msg and prompt: arguments, the body, the prompt route and the delivery wait.

#include "vumo/cli/message_verbs.hpp"

#include <algorithm>
#include <cstdint>
#include <thread>

#include <fmt/format.h>

#include "verb_grammars.hpp"
#include "verb_support.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/cli/environment.hpp"
#include "vumo/cli/local_socket.hpp"
#include "vumo/cli/place_verbs.hpp"
#include "vumo/cli/request.hpp"

namespace vumo::cli {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDeprecated =
    "warning: `vumo-cli prompt` is deprecated — use `vumo-cli msg <to> <message>` (the sender is derived from your "
    "identity; drop the <from> arg).";

struct Scanned {
  bool wait = false;
  uint64_t wait_secs = 0;
  bool from_stdin = false;
  std::optional<std::string> file, as_agent;
  std::vector<std::string> positional;
};

// The flags of msg or prompt as the grammar split them; the last of a kind
// counts.
base::Result<Scanned> scan(const VerbGrammar& grammar, const std::vector<std::string>& words) {
  auto args = scan_verb_args(grammar, words);
  if (!args) return base::Err(args.error());
  Scanned s;
  for (const auto& w : args->words) {
    if (w.flag == "--wait") {
      s.wait = true;
      s.wait_secs = 30;
      if (!w.has_value) continue;
      std::optional<uint64_t> secs;
      if (w.value != "+" && w.value != "-") secs = parse_unsigned(w.value);
      if (!secs) return base::Err("--wait needs whole seconds, got '{}'", w.value);
      s.wait_secs = *secs;
    } else if (w.flag == "--file") {
      s.file = w.value;
    } else if (w.flag == "--as") {
      s.as_agent = w.value;
    } else if (w.flag == "--stdin") {
      s.from_stdin = true;
    }
  }
  s.positional = std::move(args->positionals);
  return s;
}

// The one body source among what the scan found past the named positionals.
base::Result<BodySource> body_source(const Scanned& s, size_t named) {
  std::vector<std::string> words(s.positional.begin() + static_cast<ptrdiff_t>(named), s.positional.end());
  const int sources = int(s.from_stdin) + int(!words.empty()) + int(s.file.has_value());
  if (sources == 0) return base::Err("a message body is required: trailing words, --stdin, or --file <path>");
  if (sources > 1) {
    return base::Err("message body from exactly ONE source: trailing words, --stdin, or --file — not several");
  }
  BodySource body;
  if (s.from_stdin) {
    body.kind = BodySource::Kind::kStdin;
  } else if (s.file) {
    body.kind = BodySource::Kind::kFile;
    body.path = *s.file;
  } else {
    body.words = std::move(words);
  }
  return body;
}

std::string without_one_line_feed(std::string text) {
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

class SystemWaitClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  int64_t wall_ms() override {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms < 0 ? 0 : ms;
  }
  void sleep(std::chrono::milliseconds pause) override { std::this_thread::sleep_for(pause); }
};

// now + secs, or the clock's last instant when that lies beyond it.
std::chrono::steady_clock::time_point deadline_after(std::chrono::steady_clock::time_point now, uint64_t secs) {
  using Clock = std::chrono::steady_clock;
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
  if (room <= 0 || secs >= static_cast<uint64_t>(room)) return Clock::time_point::max();
  return now + std::chrono::seconds(static_cast<int64_t>(secs));
}

// The rejections a caller can act on: no such agent at either end, or no wire
// to prompt along.
ExitCode rejection_code(std::string_view reason) {
  if (reason == "unknown or non-agent target" || reason == "unknown sender") return kExitNotFound;
  if (reason == "no Comms wire to target") return kExitNoAccess;
  return kExitFailure;
}

std::optional<nlohmann::json> poll_state(const UrlBearer& engine, const std::string& prompt_id) {
  HttpRequest request;
  request.url = fmt::format("{}/api/v1/prompt/{}/state", engine.url, encode_path_segment(prompt_id));
  request.headers = engine_headers(engine.bearer, false);
  auto reply = http_send(request);
  if (!reply || reply->status < 200 || reply->status > 299) return std::nullopt;
  return parse_reply(reply->body);
}

int send_prompt_http(Cli& cli, const UrlBearer& engine, const std::string& from, const std::string& to, bool wait,
                     uint64_t wait_secs, const BodySource& source) {
  auto text = read_message_body(cli.io, source);
  if (!text) {
    cli.io.err_line(text.error());
    return kExitFailure;
  }
  cli.io.err_line(fmt::format("→ sending {} bytes {} → {}", text->size(), from, to));
  HttpRequest request = engine_request("POST", engine, "/api/v1/prompt");
  request.headers.emplace_back("Content-Type", "application/json");
  request.headers.emplace_back("x-vumo-body-source", source.wire_name());
  request.body = dump_compact(json{{"from", from}, {"to", to}, {"content", *text}});
  auto reply = http_send(request);
  if (!reply) {
    cli.io.err_line(fmt::format("unreachable: request to {} failed: {}", engine.url, reply.error().text));
    return kExitFailure;
  }
  const json body = parse_reply(reply->body);
  switch (reply->status) {
    case 202: {
      const std::string id = json_string(body, "prompt_id").value_or("?");
      if (!wait) {
        cli.io.out_line(fmt::format("queued {} (durable)", terminal_safe(id)));
        return kExitOk;
      }
      return wait_for_delivery(
          cli, id, wait_secs, [&] { return poll_state(engine, id); }, real_wait_clock());
    }
    case 401:
      cli.io.err_line("unauthorized: the engine refused this VUMO_API_KEY");
      return kExitNoAccess;
    case 422: {
      const std::string reason = json_string(body, "reason").value_or("rejected");
      cli.io.err_line("rejected: " + terminal_safe(reason));
      return rejection_code(reason);
    }
    default:
      cli.io.err_line(fmt::format("rejected: engine returned {}: {}", reply->status, terminal_safe(reply->body)));
      return exit_for_status(reply->status);
  }
}

int send_prompt_socket(Cli& cli, const std::string& from, const std::string& to, const BodySource& source) {
  auto text = read_message_body(cli.io, source);
  if (!text) {
    cli.io.err_line(text.error());
    return kExitFailure;
  }
  auto sent = socket_command(cli, json{{"type", "send"}, {"from", from}, {"to", to}, {"content", *text}});
  return sent ? kExitOk : sent.error().code;
}

int parse_failure(Cli& cli, const std::string& error, const VerbGrammar& grammar) {
  return usage_error(cli, grammar, error).code;
}

}  // namespace

const char* BodySource::wire_name() const {
  switch (kind) {
    case Kind::kStdin:
      return "stdin";
    case Kind::kFile:
      return "file";
    case Kind::kWords:
      break;
  }
  return "words";
}

base::Result<MsgArgs> parse_msg_args(const std::vector<std::string>& words) {
  auto s = scan(grammar::kMsg, words);
  if (!s) return base::Err(s.error());
  if (s->positional.empty()) return base::Err("msg needs <to>");
  auto body = body_source(*s, 1);
  if (!body) return base::Err(body.error());
  return MsgArgs{s->wait, s->wait_secs, std::move(*body), s->positional[0], s->as_agent};
}

base::Result<PromptArgs> parse_prompt_args(const std::vector<std::string>& words) {
  auto s = scan(grammar::kPromptRemote, words);
  if (!s) return base::Err(s.error());
  if (s->positional.size() < 2) return base::Err("prompt needs <from> and <to>");
  auto body = body_source(*s, 2);
  if (!body) return base::Err(body.error());
  return PromptArgs{s->wait, s->wait_secs, std::move(*body), s->positional[0], s->positional[1]};
}

base::Result<std::string> read_message_body(Console& io, const BodySource& body) {
  switch (body.kind) {
    case BodySource::Kind::kWords: {
      std::string text = join_words(body.words, " ");
      if (text.empty()) return base::Err("the message is empty");
      return text;
    }
    case BodySource::Kind::kStdin: {
      auto bytes = io.read_input();
      if (!bytes) return base::Err("failed to read the message from stdin: {}", bytes.error());
      if (!base::utf8_valid(*bytes))
        return base::Err("failed to read the message from stdin: the input is not valid UTF-8");
      std::string text = without_one_line_feed(std::move(*bytes));
      if (text.empty()) return base::Err("--stdin was given but no message was piped in");
      return text;
    }
    case BodySource::Kind::kFile: {
      auto bytes = read_file_bytes(body.path);
      if (!bytes) return base::Err("failed to read the message file {}: {}", body.path, bytes.error());
      if (!base::utf8_valid(*bytes)) {
        return base::Err("failed to read the message file {}: the file is not valid UTF-8", body.path);
      }
      std::string text = without_one_line_feed(std::move(*bytes));
      if (text.empty()) return base::Err("the message file {} is empty", body.path);
      return text;
    }
  }
  return base::Err("the message is empty");
}

WaitClock& real_wait_clock() {
  static SystemWaitClock clock;
  return clock;
}

int wait_for_delivery(Cli& cli, const std::string& prompt_id, uint64_t wait_secs, const StatePoll& poll,
                      WaitClock& clock) {
  const std::string id = terminal_safe(prompt_id);
  auto deadline = deadline_after(clock.now(), wait_secs);
  bool thinking = false;
  for (;;) {
    if (auto reply = poll()) {
      const auto state = json_string(*reply, "state");
      if (state == "delivered") {
        cli.io.out_line(fmt::format("delivered {}", id));
        return kExitOk;
      }
      if (state == "failed") {
        cli.io.err_line(fmt::format("delivery failed {}: {}", id,
                                    terminal_safe(json_string(*reply, "code").value_or("delivery_failed"))));
        return kExitNotFound;  // as for a prompt to an agent that is not there
      }
      if (state == "recipient_thinking") {
        if (!thinking) {
          int64_t ago = 0;
          if (auto progress = json_int(*reply, "last_progress_ms")) {
            if (__builtin_sub_overflow(clock.wall_ms(), *progress, &ago)) ago = INT64_MAX;
          }
          cli.io.out_line(fmt::format("recipient thinking (last progress {}ms ago)", std::max<int64_t>(ago, 0)));
        }
        thinking = true;
        deadline = deadline_after(clock.now(), wait_secs);
      } else {
        thinking = false;
      }
    }
    if (clock.now() >= deadline) {
      cli.io.out_line(fmt::format("queued, not yet delivered {}", id));
      return kExitNoAccess;  // the code a wait that ran out has always had: held, not lost
    }
    clock.sleep(250ms);
  }
}

int run_msg_remote(Cli& cli, const std::vector<std::string>& words, const UrlBearer& engine) {
  auto args = parse_msg_args(words);
  if (!args) return parse_failure(cli, args.error(), grammar::kMsg);
  return send_prompt_http(cli, engine, args->as_agent.value_or("api"), args->to, args->wait, args->wait_secs,
                          args->body);
}

int run_prompt_remote(Cli& cli, const std::vector<std::string>& words, const UrlBearer& engine) {
  cli.io.err_line(cli.named(kDeprecated));
  auto args = parse_prompt_args(words);
  if (!args) return parse_failure(cli, args.error(), grammar::kPromptRemote);
  return send_prompt_http(cli, engine, args->from, args->to, args->wait, args->wait_secs, args->body);
}

int run_msg_local_command(Cli& cli, const std::vector<std::string>& words) {
  auto args = parse_msg_args(words);
  if (!args) return parse_failure(cli, args.error(), grammar::kMsg);
  return send_prompt_socket(cli, args->as_agent.value_or("api"), args->to, args->body);
}

int run_prompt_command(Cli& cli, const std::vector<std::string>& words) {
  cli.io.err_line(cli.named(kDeprecated));
  auto args = parse_prompt_args(words);
  if (!args) return parse_failure(cli, args.error(), grammar::kPromptLocal);
  return send_prompt_socket(cli, args->from, args->to, args->body);
}

}  // namespace vumo::cli
