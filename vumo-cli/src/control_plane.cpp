#include "vumo/cli/control_plane.hpp"

#include <fmt/format.h>

#include "engine_json.hpp"
#include "toml_files.hpp"
#include "vumo/cli/environment.hpp"
#include "vumo/cli/http_client.hpp"
#include "vumo/cli/target.hpp"

#ifndef VUMO_CONTROL_DEFAULT_URL
#define VUMO_CONTROL_DEFAULT_URL ""
#endif

namespace vumo::cli {

std::string_view control_default_url() { return VUMO_CONTROL_DEFAULT_URL; }

Step<std::string> control_base_url(Cli& cli) {
  std::string base;
  if (auto set = env_raw("VUMO_CONTROL_URL"); set && !set->empty()) {
    base = *set;
  } else {
    base = control_default_url();
  }
  base = without_trailing_slashes(base);
  if (base.empty()) {
    cli.io.err_line("No control plane configured: set VUMO_CONTROL_URL.");
    return Exit{kExitFailure};
  }
  if (is_plain_http_off_machine(base)) {
    cli.io.err_line(fmt::format(
        "Error: refusing to send credentials over plain http to {} — use https for a control plane off this "
        "machine.",
        base));
    return Exit{kExitFailure};
  }
  return base;
}

std::optional<std::string> load_control_jwt() {
  auto dir = data_dir();
  if (!dir) return std::nullopt;
  auto session = read_toml(*dir / "cli-control.toml");
  if (!session) return std::nullopt;
  auto jwt = toml_string(*session, "access_jwt");
  if (!jwt || jwt->empty()) return std::nullopt;
  return jwt;
}

Step<ControlReply> control_request(Cli& cli, std::string_view method, std::string_view path,
                                   const std::optional<nlohmann::json>& body) {
  auto base = control_base_url(cli);
  if (!base) return std::move(base).take_error();
  auto jwt = load_control_jwt();
  if (!jwt) return cli.fail(kExitNoAccess, {"Not signed in to the control plane. Run `vumo-cli sso login`."});
  HttpRequest request;
  request.method = std::string(method);
  request.url = *base + std::string(path);
  request.headers = {{"Authorization", "Bearer " + *jwt}};
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = dump_compact(*body);
  }
  auto reply = http_send(request);
  if (!reply) {
    cli.io.err_line(fmt::format("Could not reach the control plane at {}: {}", *base, reply.error().text));
    return Exit{kExitFailure};
  }
  return ControlReply{reply->status, parse_reply(reply->body)};
}

}  // namespace vumo::cli
