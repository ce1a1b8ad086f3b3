#pragma once
// Clients of the desktop client's engine.sock and of the engine's
// breakglass.sock.
//
//   auto reply = socket_request(cli, {{"type", "list"}});   // whole reply text
//   if (auto ok = socket_command(cli, request); !ok) return ok.take_error();
//
// Promises: one connection per request, closed after the reply; a socket
// served by another user (SO_PEERCRED) is refused before anything is sent;
// every read has a deadline.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/cli/console.hpp"

namespace vumo::cli {

// Sends `request` (compact JSON and "\n"), half-closes, returns everything
// read until the end of the stream.
Step<std::string> socket_request(Cli& cli, const nlohmann::json& request);
// Sends `request`; succeeds on a reply beginning "OK" (or none readable).
// The reply is read to its first newline, 256 bytes or the end.
Step<void> socket_command(Cli& cli, const nlohmann::json& request);

// One exchange that reports nothing: the whole reply, or nothing when the
// socket is missing, served by another user, or fails on the way.
std::optional<std::string> socket_request_quietly(const nlohmann::json& request);

// `auth reset --yes`: the break-glass reset of the local engine's accounts.
int run_auth_reset_command(Cli& cli, const std::vector<std::string>& words);

}  // namespace vumo::cli
