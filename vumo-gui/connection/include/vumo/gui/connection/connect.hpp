#pragma once
// Dialling a swarm: a connect target becomes a dial plan through the
// engine's connect-info (local and remote swarms alike), and the plan's
// engine-minted connect token opens the link. The client never holds a
// netcode key and never makes a token of its own.
//
// These calls block (HTTP, the link's handshake) and run on the connect
// worker, never on the frame.

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/connection/box_sessions.hpp"

namespace vumo::gui::connection {

inline constexpr std::chrono::milliseconds kConnectInfoTimeout{10000};  // an HTTP step of a dial ends within 10 s
inline constexpr std::chrono::milliseconds kWhoamiTimeout{10000};
inline constexpr size_t kConnectTokenBytes = 340;

struct DialPlan {
  std::string ws_url;                  // "ws://" or "wss://"
  std::vector<uint8_t> connect_token;  // as the engine sealed it
  uint64_t protocol_id = 0;
  std::optional<std::string> session_token;
  std::optional<std::string> principal;  // the engine's id for the session
};

// The base URL of the engine's HTTP API: a remote url trimmed and without
// trailing "/" (none when nothing is left); "http://{webhook_bind}" locally.
std::optional<std::string> engine_api_base_url(const common::ConnectTarget& target);

// The checks of the connect-info answer of `url`, in order: JSON, the
// ws_url, the protocol id, a netcode key refused, the token. `shown_url` is
// the target's url for the progress line, printed once the answer passed
// them; the protocol version is compared last.
base::Result<DialPlan> read_connect_info(std::string_view url, std::string_view body, std::string_view shown_url);

// GET {base}/api/v1/connect-info with `bearer`; the plan or the failure text.
base::Result<DialPlan> fetch_connect_info(common::HttpClient& http, std::string_view base, std::string_view bearer,
                                          std::string_view shown_url, std::stop_token stop = {});

// GET {base}/auth/whoami with the session: its principal_id, or none on any
// failure.
std::optional<std::string> fetch_principal_id(common::HttpClient& http, const std::optional<std::string>& base,
                                              const std::optional<std::string>& session, std::stop_token stop = {});

// The whole resolution of a target into a plan.
base::Result<DialPlan> connect_to_swarm(const SessionSources& sources, const common::ConnectTarget& target,
                                        std::stop_token stop = {});

}  // namespace vumo::gui::connection
