// login, logout, sso login, sso logout.

#include "vumo/cli/login_verbs.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "verb_grammars.hpp"
#include "engine_json.hpp"
#include "engine_listen.hpp"
#include "private_file.hpp"
#include "vumo/base/encoding.hpp"
#include "vumo/base/random.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/cli/control_plane.hpp"
#include "vumo/cli/environment.hpp"
#include "vumo/cli/http_client.hpp"
#include "vumo/cli/identity_verbs.hpp"
#include "vumo/cli/request.hpp"
#include "vumo/cli/target.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace vumo::cli {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kNoCode = "sso login: no authorization code received (timed out or cancelled).";
constexpr std::string_view kSignedInPage =
    "<html><body><h3>Signed in — you can close this tab and return to the terminal.</h3></body></html>";
// How long sso login waits for the browser to come back.
constexpr auto kSignInWait = 5min;
// How long one connection to the listener may take to send its request head.
constexpr auto kRequestHeadWait = 10s;

std::string failure_page(std::string_view reason) {
  return fmt::format(
      "<html><body><h3>Sign-in failed: {}. You can close this tab; the terminal says more.</h3></body></html>", reason);
}

std::optional<fs::path> data_file(Cli& cli, std::string_view name) {
  auto dir = data_dir();
  if (!dir) {
    cli.io.err_line("Error: " + dir.error());
    return std::nullopt;
  }
  return *dir / name;
}

// ---- login ---------------------------------------------------------------

struct LoginArgs {
  std::optional<std::string> url, key, token, swarm;
  bool stdin_key = false, local = false;
};

// The scan of the words; the unexpected-argument error ends it. A swarm name
// after --url, or a second one, is unexpected too.
Step<LoginArgs> parse_login(Cli& cli, const std::vector<std::string>& words) {
  auto scanned = verb_args(cli, grammar::kLogin, words);
  if (!scanned) return std::move(scanned).take_error();
  LoginArgs a;
  for (const auto& [flag, value, has_value, position] : scanned->words) {
    if (flag == "--url" || flag == "--key" || flag == "--token") {
      (flag == "--url" ? a.url : flag == "--key" ? a.key : a.token) = value;
    } else if (flag == "--stdin") {
      a.stdin_key = true;
    } else if (flag == "--local") {
      a.local = true;
    } else if (a.swarm || a.url) {
      return usage_error(cli, grammar::kLogin, fmt::format("login: unexpected argument '{}'", value));
    } else {
      a.swarm = value;
    }
  }
  return a;
}

// The engine's own word on the key before it is kept: a refused key stored
// in cli-target.toml would send every later verb to a refusal, while login
// had said whom the engine takes the caller for.
Step<void> prove_key(Cli& cli, const std::string& url, const std::string& key) {
  HttpRequest request;
  request.url = without_trailing_slashes(url) + "/api/v1/me";
  request.headers = engine_headers(key, false);
  request.timeout = kProbeTimeout;
  auto reply = http_send(request);
  if (!reply) {
    return cli.fail(kExitFailure, {fmt::format("login: could not reach the engine at {} to check the key: {} — "
                                               "nothing was saved.",
                                               url, reply.error().text)});
  }
  if (reply->status >= 200 && reply->status <= 299) return {};
  const std::string answer = format_http_error(reply->status, reply->body);
  const bool refused = reply->status == 401 || reply->status == 403;
  cli.io.err_line(fmt::format("login: the engine at {} {} the key ({}) — nothing was saved.", url,
                              refused ? "refused" : "could not check", answer));
  return Exit{exit_for_status(reply->status)};
}

int write_target_then_whoami(Cli& cli, const std::string& text) {
  auto path = data_file(cli, "cli-target.toml");
  if (!path) return kExitFailure;
  if (auto written = write_private_file(*path, text); !written) {
    cli.io.err_line(fmt::format("login: could not write {}: {}", path->string(), written.error()));
    return kExitFailure;
  }
  return run_whoami_command(cli, {});
}

int write_direct(Cli& cli, const std::string& url, const std::string& key) {
  // Nothing is stored for an address the resolver would refuse to send it to.
  if (is_plain_http_off_machine(without_trailing_slashes(url))) {
    return refuse_plain_http(cli, without_trailing_slashes(url)).code;
  }
  if (auto proven = prove_key(cli, url, key); !proven) return proven.error().code;
  return write_target_then_whoami(
      cli, fmt::format("url = {}\napi_key = {}\n", toml_basic_string(url), toml_basic_string(key)));
}

int login_with_token(Cli& cli, const LoginArgs& a) {
  const std::string token(base::utf8_trim(*a.token));
  if (!token.starts_with("cap_")) {
    cli.io.err_line(fmt::format(
        "login: --token expects a minted agent token (cap_…); got a {}-style value. Mint one with `vumo-cli token "
        "<agent>`.",
        token.starts_with("sess_") ? "session" : "key"));
    return kExitUsage;
  }
  return write_direct(cli, a.url ? *a.url : local_engine_url(), token);
}

int login_with_url(Cli& cli, const LoginArgs& a) {
  std::string key;
  if (a.stdin_key) {
    auto input = cli.io.read_input();
    if (!input) {
      cli.io.err_line("login: failed to read the key from stdin");
      return kExitFailure;
    }
    key = std::string(base::utf8_trim(*input));
  } else if (a.key) {
    key = *a.key;
  } else {
    return usage_error(cli, grammar::kLogin, "login --url needs the key too: add --key <key> or pipe it with --stdin.")
        .code;
  }
  if (key.empty()) {
    cli.io.err_line("login: empty key");
    return kExitUsage;
  }
  return write_direct(cli, *a.url, key);
}

int login_with_swarm(Cli& cli, const std::string& name) {
  auto found = lookup_swarm(cli, "login", name);
  if (!found) return found.error().code;
  const auto& swarm = *found;
  if (!swarm) {
    cli.io.err_line(
        fmt::format("login: no swarm named '{}' in swarms.toml (use the GUI's swarm menu, or login --url).", name));
    return kExitNotFound;
  }
  if (swarm->kind != "remote") {
    cli.io.err_line(fmt::format(
        "login: swarm '{}' is kind={}, not remote. The CLI reaches a local swarm via VUMO_DATA_DIR, not login.", name,
        swarm->kind));
    return kExitFailure;
  }
  if (!swarm->api_key) {
    cli.io.err_line(fmt::format(
        "Warning: swarm '{}' has no api_key in swarms.toml — `whoami` will fail until you set one (login --url … "
        "--key …).",
        name));
  } else if (swarm->url && !is_plain_http_off_machine(without_trailing_slashes(*swarm->url))) {
    if (auto proven = prove_key(cli, *swarm->url, *swarm->api_key); !proven) return proven.error().code;
  }
  return write_target_then_whoami(cli, fmt::format("swarm = {}\n", toml_basic_string(name)));
}

// ---- the loopback listener ------------------------------------------------

int remaining_ms(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// The request head (up to 8 KiB), or what arrived of it by the deadline.
std::string read_head(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string head;
  char buf[2048];
  while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t n = ::recv(fd, buf, std::min(sizeof buf, 8192 - head.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  return head;
}

// ---- sso -----------------------------------------------------------------

// The system browser, through xdg-open's argument vector (no shell), for an
// https address or plain http to this machine only. A missing xdg-open is no
// failure: the printed address is the fallback.
class Browser {
 public:
  explicit Browser(const std::string& url) {
    if (is_plain_http_off_machine(url)) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    }
    std::string program = "xdg-open";
    std::vector<char*> argv{program.data(), const_cast<char*>(url.c_str()), nullptr};
    if (::posix_spawnp(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // The opener hands the address to the browser and ends; one still running
  // is left to finish on its own.
  ~Browser() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, WNOHANG);
  }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

 private:
  pid_t pid_ = -1;
};

std::string random_token(size_t bytes) {
  const base::Bytes raw = base::random_bytes(bytes);
  return base::base64url_encode(raw);
}

// The org as stored: its compact JSON without the quotes around a string.
std::string org_text(const json& reply) {
  if (!reply.is_object() || !reply.contains("org")) return "";
  std::string text = dump_compact(reply["org"]);
  while (!text.empty() && text.front() == '"') text.erase(0, 1);
  while (!text.empty() && text.back() == '"') text.pop_back();
  return text;
}

int sso_login(Cli& cli) {
  auto base = control_base_url(cli);
  if (!base) return base.error().code;
  auto listener = CallbackListener::open();
  if (!listener) {
    cli.io.err_line(fmt::format("sso login: could not bind a loopback port: {}", listener.error()));
    return kExitFailure;
  }
  const std::string state = random_token(24);
  const Pkce pkce = make_pkce();
  const std::string redirect = fmt::format("http://127.0.0.1:{}/cb", listener->port());
  const std::string sign_in =
      fmt::format("{}/auth/oidc/google/start?cli_redirect={}&state={}&code_challenge={}&code_challenge_method=S256",
                  *base, encode_path_segment(redirect), state, pkce.challenge);
  cli.io.out(fmt::format("Opening your browser to sign in to {} …\n", *base));
  cli.io.out(fmt::format("If it doesn't open, visit:\n  {}\n", sign_in));
  cli.io.flush();
  Browser browser(sign_in);

  auto callback = listener->wait(std::chrono::steady_clock::now() + kSignInWait);
  if (!callback) return cli.fail(kExitFailure, {kNoCode}).code;
  const int fd = callback->connection.get();
  if (callback->request.state != state) {
    answer_page(fd, 400, failure_page("this sign-in was not started here (state mismatch)"));
    return cli
        .fail(kExitFailure, {"sso login: the sign-in callback carried another state; refusing it (start again "
                             "with `vumo-cli sso login`)."})
        .code;
  }
  if (!callback->request.code) {
    answer_page(fd, 400, failure_page("no authorization code was received"));
    return cli.fail(kExitFailure, {kNoCode}).code;
  }

  HttpRequest exchange;
  exchange.method = "POST";
  exchange.url = *base + "/auth/cli/exchange";
  exchange.headers = {{"Content-Type", "application/json"}};
  exchange.body = dump_compact(json{{"code", *callback->request.code}, {"code_verifier", pkce.verifier}});
  auto reply = http_send(exchange);
  if (!reply) {
    answer_page(fd, 502, failure_page("the control plane could not be reached"));
    cli.io.err_line(fmt::format("sso login: could not reach {}: {}", *base, reply.error().text));
    return kExitFailure;
  }
  if (reply->status < 200 || reply->status > 299) {
    answer_page(fd, 502, failure_page(fmt::format("the control plane refused the code ({})", reply->status)));
    cli.io.err_line(fmt::format("sso login: exchange failed ({}).", reply->status));
    return kExitFailure;
  }
  const json body = parse_reply(reply->body);
  const std::string jwt = json_string(body, "access_jwt").value_or("");
  const std::string email = json_string(body, "email").value_or("");
  const std::string text =
      fmt::format("access_jwt = {}\nrefresh_token = {}\norg = {}\nemail = {}\n", toml_basic_string(jwt),
                  toml_basic_string(json_string(body, "refresh_token").value_or("")), toml_basic_string(org_text(body)),
                  toml_basic_string(email));
  auto path = data_file(cli, "cli-control.toml");
  if (!path) {
    answer_page(fd, 500, failure_page("the session could not be saved"));
    return kExitFailure;
  }
  if (auto written = write_private_file(*path, text); !written) {
    answer_page(fd, 500, failure_page("the session could not be saved"));
    cli.io.err_line(fmt::format("sso login: could not write {}: {}", path->string(), written.error()));
    return kExitFailure;
  }
  answer_page(fd, 200, kSignedInPage);
  cli.io.out(fmt::format("Signed in to {}{}  (token {})\n", *base,
                         email.empty() ? std::string() : " as " + terminal_safe(email), mask_key(jwt)));
  return kExitOk;
}

int sso_logout(Cli& cli) {
  auto path = data_file(cli, "cli-control.toml");
  std::error_code ec;
  if (path && fs::remove(*path, ec)) {
    cli.io.out("Signed out of the control plane.\n");
  } else {
    cli.io.out("Already signed out of the control plane.\n");
  }
  return kExitOk;
}

}  // namespace

// ---- public pieces ---------------------------------------------------------

std::string pkce_challenge(std::string_view verifier) {
  const base::Sha256Digest digest = base::sha256(verifier);
  return base::base64url_encode(digest);
}

Pkce make_pkce() {
  // 32 random bytes give the 43-character verifier, the shortest allowed.
  std::string verifier = random_token(32);
  std::string challenge = pkce_challenge(verifier);
  return {std::move(verifier), std::move(challenge)};
}

CallbackRequest parse_callback_line(std::string_view line) {
  CallbackRequest out;
  const size_t method_end = line.find_first_of(" \t");
  if (method_end == std::string_view::npos) return out;
  std::string_view rest = line.substr(method_end);
  rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(" \t")));
  const std::string_view target = rest.substr(0, rest.find_first_of(" \t\r\n"));
  if (target.empty()) return out;
  const size_t q = target.find('?');
  out.is_callback = target.substr(0, q) == "/cb";
  if (q == std::string_view::npos) return out;
  std::string_view query = target.substr(q + 1);
  for (;;) {
    const size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    if (!out.code && piece.starts_with("code=") && piece.size() > 5) out.code = std::string(piece.substr(5));
    if (!out.state && piece.starts_with("state=")) out.state = std::string(piece.substr(6));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

base::Result<CallbackListener> CallbackListener::open() {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return base::Err(std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd.get(), 8) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return base::Err(std::strerror(errno));
  }
  return CallbackListener(std::move(fd), ntohs(addr.sin_port));
}

std::optional<CallbackListener::Callback> CallbackListener::wait(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    base::UniqueFd conn(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) continue;
    const auto head_deadline = std::min(deadline, std::chrono::steady_clock::now() + kRequestHeadWait);
    const std::string head = read_head(conn.get(), head_deadline);
    const size_t line_end = head.find('\n');
    if (line_end == std::string::npos) continue;  // said nothing whole: dropped
    CallbackRequest request = parse_callback_line(std::string_view(head).substr(0, line_end));
    if (!request.is_callback) {
      answer_page(conn.get(), 404, "<html><body><h3>Not found.</h3></body></html>");
      continue;
    }
    return Callback{std::move(conn), std::move(request)};
  }
}

void answer_page(int fd, int status, std::string_view page) {
  const char* reason = status == 200   ? "OK"
                       : status == 404 ? "Not Found"
                       : status == 400 ? "Bad Request"
                       : status == 502 ? "Bad Gateway"
                                       : "Internal Server Error";
  const std::string out = fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n{}",
      status, reason, page.size(), page);
  (void)base::write_all(fd, out, base::FdKind::Socket);
  // Closing with the request's tail unread would reset the connection and
  // could cost the browser the page; the peer's close ends the drain.
  ::shutdown(fd, SHUT_WR);
  char sink[512];
  pollfd p{fd, POLLIN, 0};
  while (::poll(&p, 1, 200) > 0 && ::recv(fd, sink, sizeof sink, 0) > 0) {
  }
}

int run_login_command(Cli& cli, const std::vector<std::string>& words) {
  if (words.empty()) return run_whoami_command(cli, {});
  auto parsed = parse_login(cli, words);
  if (!parsed) return parsed.error().code;
  const LoginArgs& a = *parsed;
  if (a.local) {
    if (auto path = data_file(cli, "cli-target.toml")) {
      std::error_code ec;
      fs::remove(*path, ec);
    }
    cli.io.out_line(cli.named("vumo-cli → local engine (cleared login target)."));
    return kExitOk;
  }
  if (a.token) return login_with_token(cli, a);
  if (a.url) return login_with_url(cli, a);
  if (a.swarm) return login_with_swarm(cli, *a.swarm);
  return usage_error(cli, grammar::kLogin, "").code;
}

int run_logout_command(Cli& cli, const std::vector<std::string>& words) {
  // Positional words are ignored; an unknown flag is not.
  auto args = verb_args(cli, grammar::kLogout, words);
  if (!args) return args.error().code;
  auto path = data_file(cli, "cli-target.toml");
  std::error_code ec;
  if (path && fs::remove(*path, ec)) {
    cli.io.out_line(cli.named("Logged out — vumo-cli now targets the local engine."));
  } else {
    cli.io.out_line("Already targeting the local engine (no login target set).");
  }
  return kExitOk;
}

int run_sso_command(Cli& cli, const std::vector<std::string>& words) {
  const bool in = words.empty() || words[0] == "login";
  if (in || words[0] == "logout") {
    auto args = verb_args(cli, grammar::kSsoWord, words);
    if (!args) return args.error().code;
    return in ? sso_login(cli) : sso_logout(cli);
  }
  cli.io.err_line(cli.named(fmt::format("usage: vumo-cli sso login | sso logout (got '{}')", words[0])));
  return kExitUsage;
}

}  // namespace vumo::cli
