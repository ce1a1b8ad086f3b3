// dev, restart, screenshot, webhook test.

#include "vumo/cli/dev_verbs.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "verb_grammars.hpp"
#include "child_process.hpp"
#include "engine_listen.hpp"
#include "verb_support.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/cli/environment.hpp"
#include "vumo/cli/local_socket.hpp"
#include "vumo/cli/place_verbs.hpp"
#include "vumo/cli/request.hpp"

namespace fs = std::filesystem;

namespace vumo::cli {
namespace {

using namespace std::chrono_literals;

fs::path bin_dir(const fs::path& root) { return root / "build" / "default" / "bin"; }

// The workspace's build, inheriting the terminal: true when it succeeded.
bool build(const fs::path& root, const std::vector<std::string>& targets) {
  std::vector<std::string> argv{"cmake", "--build", "--preset", "default"};
  if (!targets.empty()) {
    argv.emplace_back("--target");
    argv.insert(argv.end(), targets.begin(), targets.end());
  }
  auto child = ChildProcess::start(argv, root, false);
  return child && child->wait().success();
}

// A tool the verb needs is missing: say which Debian package brings it.
int missing_tool(Cli& cli, std::string_view tool, std::string_view package, std::string_view why) {
  cli.io.err_line(
      cli.named(fmt::format("[vumo-cli] {} is not installed (Debian package {}) — needed to {}.", tool, package, why)));
  return kExitFailure;
}

}  // namespace

fs::path workspace_root() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    for (fs::path dir = exe.parent_path().parent_path(); !dir.empty(); dir = dir.parent_path()) {
      if (fs::exists(dir / "CMakeLists.txt", ec) && fs::exists(dir / "CMakePresets.json", ec)) return dir;
      if (dir == dir.root_path()) break;
    }
  }
  fs::path here = fs::current_path(ec);
  return ec ? fs::path(".") : here;
}

int run_dev_command(Cli& cli, const std::vector<std::string>& words) {
  auto args = verb_args(cli, grammar::kDev, words);
  if (!args) return args.error().code;
  const fs::path root = workspace_root();
  const fs::path engine_path = bin_dir(root) / "vumo-engine";
  const fs::path gui_path = bin_dir(root) / "vumo-gui";
  if (!args->has("--skip-build")) {
    cli.io.err_line("[vumo dev] building vumo-engine + vumo-gui...");
    if (!build(root, {"vumo-engine", "vumo-gui"})) {
      cli.io.err_line("[vumo dev] build failed — aborting.");
      return kExitFailure;
    }
  }
  std::error_code ec;
  if (!fs::exists(engine_path, ec) || !fs::exists(gui_path, ec)) {
    cli.io.err_line("[vumo dev] missing binaries (run without --skip-build first):");
    cli.io.err_line(std::string(11, ' ') + engine_path.string());
    cli.io.err_line(std::string(11, ' ') + gui_path.string());
    return kExitFailure;
  }
  cli.io.err_line("[vumo dev] starting vumo-engine (server)...");
  auto engine = ChildProcess::start({engine_path.string()}, std::nullopt, false);
  if (!engine) {
    cli.io.err_line(fmt::format("[vumo dev] failed to start vumo-engine: {}", std::strerror(engine.error())));
    return kExitFailure;
  }
  cli.io.pause(1s);
  cli.io.err_line("[vumo dev] starting vumo-gui (client)...");
  auto gui = ChildProcess::start({gui_path.string()}, std::nullopt, false);
  std::optional<ChildEnd> gui_end;
  if (gui) gui_end = gui->wait();
  cli.io.err_line("[vumo dev] vumo-gui exited — stopping vumo-engine...");
  engine->kill_and_wait();
  if (!gui) {
    cli.io.err_line(fmt::format("[vumo dev] failed to run vumo-gui: {}", std::strerror(gui.error())));
    return kExitFailure;
  }
  return gui_end->signaled ? kExitFailure : gui_end->code;  // the client's own code, whatever it means
}

int run_restart_command(Cli& cli, const std::vector<std::string>& words) {
  auto args = verb_args(cli, grammar::kRestart, words);
  if (!args) return args.error().code;
  if (!args->has("--skip-build")) {
    cli.io.err_line(cli.named("[vumo-cli] Building..."));
    if (!build(workspace_root(), {})) {
      cli.io.err_line(cli.named("[vumo-cli] Build failed! Aborting restart."));
      return kExitFailure;
    }
    cli.io.err_line(cli.named("[vumo-cli] Build OK"));
  }
  // There is no combined program to name: the desktop client restarts itself.
  auto sent = socket_command(cli, json{{"type", "restart"}});
  if (!sent) return sent.error().code;
  cli.io.err_line(cli.named("[vumo-cli] Restart signal sent — VUMO will restart momentarily."));
  return kExitOk;
}

int run_screenshot_command(Cli& cli, const std::vector<std::string>& all_words) {
  auto args = verb_args(cli, grammar::kScreenshot, all_words);
  if (!args) return args.error().code;
  const std::vector<std::string>& words = args->positionals;
  fs::path path;
  if (!words.empty()) {
    path = words[0];
  } else {
    auto dir = data_dir();
    if (!dir) {
      cli.io.err_line("Error: " + dir.error());
      return kExitFailure;
    }
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    path = *dir / fmt::format("screenshot_{}.png", secs);
  }
  auto search = ChildProcess::start({"xdotool", "search", "--onlyvisible", "--name", "^VUMO"}, std::nullopt, true);
  if (!search) {
    if (search.error() == ENOENT) return missing_tool(cli, "xdotool", "xdotool", "find the VUMO window");
    cli.io.err_line(cli.named(
        fmt::format("[vumo-cli] Failed to run xdotool (needed for window lookup): {}", std::strerror(search.error()))));
    return kExitFailure;
  }
  const ChildEnd found = search->wait();
  if (!found.success()) return cli.fail(kExitFailure, {"[vumo-cli] VUMO window not found. Is VUMO running?"}).code;
  std::string_view listing = search->output();
  const std::string first(base::utf8_trim(listing.substr(0, listing.find('\n'))));
  auto window = parse_unsigned(first);
  if (first.empty() || !window || *window > UINT32_MAX) {
    cli.io.err_line(
        cli.named(fmt::format("[vumo-cli] Could not parse window ID: {}", terminal_safe(base::utf8_trim(listing)))));
    return kExitFailure;
  }
  auto capture =
      ChildProcess::start({"import", "-window", std::to_string(*window), path.string()}, std::nullopt, false);
  if (!capture) {
    if (capture.error() == ENOENT) return missing_tool(cli, "import", "imagemagick", "capture the window");
    cli.io.err_line(cli.named(fmt::format("[vumo-cli] Failed to run import: {}", std::strerror(capture.error()))));
    return kExitFailure;
  }
  const ChildEnd captured = capture->wait();
  if (!captured.success()) {
    cli.io.err_line(
        cli.named(fmt::format("[vumo-cli] import failed with exit code {}",
                              captured.signaled ? std::string("None") : fmt::format("Some({})", captured.code))));
    return kExitFailure;
  }
  cli.io.err_line(cli.named("[vumo-cli] Screenshot saved to " + path.string()));
  cli.io.out_line(path.string());
  return kExitOk;
}

int run_webhook_command(Cli& cli, const std::vector<std::string>& words) {
  if (words.empty()) return usage_error(cli, grammar::kWebhookTest, "").code;
  if (words[0] != "test") {
    cli.io.err_line(fmt::format("Unknown webhook subcommand: {}", words[0]));
    return kExitUsage;
  }
  auto args = verb_args(cli, grammar::kWebhookTest, words, 1);
  if (!args) return args.error().code;
  // After the path come flags and their values only.
  if (args->positionals.size() > 1) {
    return usage_error(cli, grammar::kWebhookTest, fmt::format("Unknown flag: {}", args->positionals[1])).code;
  }
  std::string path = args->positionals[0];
  path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
  // This data directory's engine, wherever it listens.
  std::string base_url = local_engine_url();
  std::string method = "POST";
  std::optional<std::string> body, secret;
  std::vector<std::pair<std::string, std::string>> headers;
  for (const auto& [flag, value, has_value, position] : args->words) {
    if (flag.empty()) continue;
    if (flag == "--url") {
      base_url = without_trailing_slashes(value);
    } else if (flag == "--body") {
      body = value;
    } else if (flag == "--method") {
      method = value;
    } else if (flag == "--secret") {
      secret = value;
    } else {
      const size_t colon = value.find(':');
      if (colon == std::string::npos) {
        cli.io.err_line(fmt::format("Bad --header (expected 'K: V'): {}", value));
        return kExitUsage;
      }
      headers.emplace_back(base::utf8_trim(std::string_view(value).substr(0, colon)),
                           base::utf8_trim(std::string_view(value).substr(colon + 1)));
    }
  }
  std::transform(method.begin(), method.end(), method.begin(),
                 [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; });
  if (method != "GET" && method != "POST" && method != "PUT" && method != "DELETE" && method != "PATCH" &&
      method != "HEAD") {
    cli.io.err_line(fmt::format("Unsupported method: {}", method));
    return kExitUsage;
  }
  // The webhook secret is a credential: never in clear to another machine.
  if (secret && is_plain_http_off_machine(base_url)) {
    cli.io.err_line(fmt::format(
        "Error: refusing to send credentials over plain http to {} — use https for an engine off this machine.",
        base_url));
    return kExitFailure;
  }
  HttpRequest request;
  request.method = method;
  request.url = fmt::format("{}/webhook/{}", base_url, path);
  request.headers = std::move(headers);
  if (secret) request.headers.emplace_back("X-Vumo-Secret", *secret);
  request.body = std::move(body);
  auto reply = http_send(request);
  if (!reply) {
    cli.io.err_line(fmt::format("Request failed: {}", reply.error().text));
    return kExitFailure;
  }
  cli.io.out_line(fmt::format("{} {}", reply->status, reason_phrase(reply->status)));
  if (!reply->body.empty()) cli.io.out_line(terminal_safe_lines(reply->body));
  return kExitOk;
}

std::string_view reason_phrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

}  // namespace vumo::cli
