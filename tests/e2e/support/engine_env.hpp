#pragma once
// What end-to-end tests give a started engine: an environment that points
// every file at one temporary data directory and clears the variables a
// developer's shell may carry (keys, owner seeding, alternative file paths),
// and plain reads of the files the engine leaves behind.

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "process.hpp"

namespace vumo::e2e {

// The admin key the isolated engine is given, so it neither generates nor
// saves one.
inline constexpr std::string_view kE2eApiKey = "e2e-admin-key-0123456789abcdef";

// VUMO_DATA_DIR = data, logs under data/logs, the HTTP API, the client-link
// listener and the media relay on loopback ports the system picks (port 0;
// api_port and link_port read which ones), kE2eApiKey; every other setting
// unset.
std::map<std::string, std::string> isolated_engine_env(const TempDir& data);

// A desktop client's own folders in `dir` (data, home, runtime), no display,
// no update check or model router, and none of the variables that would
// point it at an engine, a registry or a key (an empty value takes the
// variable out of the child's environment).
std::map<std::string, std::string> isolated_client_env(const TempDir& dir);

// One node of a snapshot.toml board, 2x2 at (gx, 0); no template id makes
// it an agent.
std::string snapshot_node(std::string_view id, std::string_view name, int gx, std::string_view template_id = "");
// The webhook that node `node_id` serves at POST /webhook/<path>.
std::string snapshot_webhook(std::string_view node_id, std::string_view path);
// One wire of a snapshot.toml board.
std::string snapshot_wire(std::string_view from, std::string_view to, std::string_view kind);

// The HTTP API's address from the engine's "[engine] webhook server
// listening on http://<address>" line; "" until it is logged.
std::string listening_address(const Child& engine);

// The HTTP API's port from that line, once the whole line is out; 0 when it
// is not logged within `timeout`.
int api_port(const Child& engine, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The client-link listener's port from the engine's "[engine] WebSocket
// server listening on ws://127.0.0.1:<port> (entity ...)" line; 0 likewise.
int link_port(const Child& engine, std::chrono::milliseconds timeout = std::chrono::seconds(60));

// The file's bytes ("" when it cannot be read).
std::string read_file(const std::filesystem::path& p);

// The file's lines without their line breaks.
std::vector<std::string> file_lines(const std::filesystem::path& p);

}  // namespace vumo::e2e
