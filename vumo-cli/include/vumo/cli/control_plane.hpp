#pragma once
// The hosted control plane (sign-in, swarms, provisioning, e-mail relay): an
// outside HTTP service the client reaches with the access token that
// `sso login` stored in the data directory's cli-control.toml.
//
//   auto reply = control_request(cli, "GET", "/swarms");   // Step<ControlReply>
//   if (!reply) return reply.error().code;                 // it already said why
//   if (reply->status == 200) ... reply->body ...          // null when not JSON
//
// Promises: the base URL is VUMO_CONTROL_URL, else the build's default (empty
// unless the build names one); without either nothing is sent. A base URL
// that is plain http to a host off this machine is refused before anything
// is read or sent, so the access token travels only over https or loopback.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vumo/cli/console.hpp"

namespace vumo::cli {

// The build's default base URL of the control plane ("" when it has none).
std::string_view control_default_url();

// VUMO_CONTROL_URL when set and not empty, else the build default, every
// trailing "/" removed; ends the verb when there is none or it is refused.
Step<std::string> control_base_url(Cli& cli);

// The non-empty `access_jwt` of cli-control.toml; nothing when the file is
// missing, unreadable, not TOML or without it.
std::optional<std::string> load_control_jwt();

struct ControlReply {
  long status = 0;
  nlohmann::json body;  // null when the reply is not JSON
};

// `method` {base}{path} with the stored bearer and, with a body, its compact
// JSON. Ends the verb (exit 1) when not signed in or the control plane
// cannot be reached.
Step<ControlReply> control_request(Cli& cli, std::string_view method, std::string_view path,
                                   const std::optional<nlohmann::json>& body = std::nullopt);

}  // namespace vumo::cli
