// The engine request conventions and the texts of the common failures.

#include "vumo/cli/request.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "vumo/base/utf8.hpp"
#include "vumo/cli/entry.hpp"
#include "vumo/cli/environment.hpp"
#include "vumo/cli/http_client.hpp"

namespace vumo::cli {
namespace {

bool equals_ci(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

const char* status_word(long status) {
  switch (status) {
    case 400:
      return "invalid";
    case 401:
      return "unauthorized";
    case 403:
      return "forbidden";
    case 404:
      return "not found";
    case 409:
      return "conflict";
    case 413:
      return "too large";
    case 422:
      return "rejected";
    case 429:
      return "rate limited";
    case 500:
      return "engine error";
    case 502:
    case 503:
    case 504:
      return "unavailable";
    default:
      return nullptr;
  }
}

// The reply's `error`, else its `reason`; the raw body when the chosen member
// is not a text, trims to nothing, or the body is not JSON at all.
std::string error_detail(std::string_view body) {
  const auto json = nlohmann::json::parse(body, nullptr, false);
  std::string chosen(body);
  if (json.is_object()) {
    for (const char* key : {"error", "reason"}) {
      auto it = json.find(key);
      if (it == json.end()) continue;
      if (it->is_string() && !base::utf8_trim(it->get_ref<const std::string&>()).empty()) {
        chosen = it->get<std::string>();
      }
      break;
    }
  }
  return terminal_safe(base::utf8_trim(chosen));
}

}  // namespace

std::string format_http_error(long status, std::string_view body) {
  const std::string detail = error_detail(body);
  if (const char* word = status_word(status)) {
    if (detail.empty() || equals_ci(detail, word)) return word;
    return fmt::format("{}: {}", word, detail);
  }
  if (detail.empty() || equals_ci(detail, "error")) return fmt::format("error ({})", status);
  return fmt::format("error ({}): {}", status, detail);
}

Exit explain_http_error(Cli& cli, long status, std::string_view body) {
  cli.io.err_line(format_http_error(status, body));
  const Exit code{exit_for_status(status)};
  const auto json = nlohmann::json::parse(body, nullptr, false);
  if (json.is_object()) {
    if (auto fix = json.find("fix"); fix != json.end() && fix->is_string()) {
      std::string_view trimmed = base::utf8_trim(fix->get_ref<const std::string&>());
      if (!trimmed.empty()) {
        cli.io.err_line("  → " + terminal_safe(trimmed));
        return code;
      }
    }
  }
  if (status == 401) {
    cli.io.err_line(
        cli.named("  → session expired or invalid — re-authenticate (`vumo-cli logout`, or have an operator re-mint). "
                  "`vumo-cli whoami` shows the current identity."));
  }
  return code;
}

Exit report_unreachable(Cli& cli, std::string_view url, std::string_view error) {
  cli.io.err_line(fmt::format("Error: could not reach the engine at {}: {}", url, error));
  cli.io.err_line(cli.named("Is vumo-engine running? (`vumo-cli dev` or scripts/dev)"));
  cli.io.err_line(cli.named("  vumo-cli build: " + build_info()));
  return Exit{kExitFailure};
}

Exit exit_no_access_wire(Cli& cli, std::string_view name) {
  cli.io.err_line(
      fmt::format("'{}' exists but you have no access wire — wire it or ask an owner (see `jaxo connections`)", name));
  return Exit{kExitNoAccess};
}

std::vector<std::pair<std::string, std::string>> engine_headers(std::string_view bearer, bool as_agent) {
  std::vector<std::pair<std::string, std::string>> headers{{"Authorization", fmt::format("Bearer {}", bearer)}};
  if (as_agent) {
    if (auto agent = env_either("AGENT_NAME")) headers.emplace_back("x-vumo-agent", *agent);
  }
  return headers;
}

ProbeResult probe_engine(std::string_view url, std::string_view bearer) {
  HttpRequest request;
  request.url = std::string(url) + "/api/v1/agents";
  request.headers = engine_headers(bearer, false);
  request.timeout = kProbeTimeout;
  auto reply = http_send(request);
  if (!reply) {
    return reply.error().kind == HttpFailure::Kind::kConnect ? ProbeResult::kNotListening : ProbeResult::kInconclusive;
  }
  return (reply->status == 401 || reply->status == 403) ? ProbeResult::kRefused : ProbeResult::kAnswered;
}

bool is_off_machine(std::string_view url) {
  if (url.starts_with("https://")) return true;
  std::string_view rest = url;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  }
  if (rest.size() < 5) return true;
  return !(rest.starts_with("127.0.0.1") || rest.starts_with("localhost") || rest.starts_with("[::1]"));
}

std::string swarm_label(const TargetOrigin& origin) {
  if (origin.kind == OriginKind::kLogin) return fmt::format("swarm '{}'", origin.login);
  if (auto dir = env_trimmed("VUMO_DATA_DIR")) return fmt::format("the swarm with data dir {}", *dir);
  if (origin.kind == OriginKind::kLocal) {
    auto dir = data_dir();
    return fmt::format("the default local swarm (data dir {})", dir ? dir->string() : std::string("?"));
  }
  return "this session's swarm (unidentified — VUMO_DATA_DIR is not set)";
}

}  // namespace vumo::cli
