#pragma once
// The settings of everything the engine serves over HTTP, read once in the
// first frame from the environment and config.toml: where the API listens,
// whether links must authenticate, the owner organisation, the e-mail relay,
// voice rooms (comms), the body spawner and the connect information. Each
// rule is a small function over an environment lookup, so every case can be
// tested without touching the process environment.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/setting_env.hpp"
#include "vumo/core/config.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/http/server.hpp"
#include "vumo/net/net_helpers.hpp"
#include "vumo/runtime/api/trusted_proxies.hpp"
#include "vumo/runtime/wires/prompt_requests.hpp"

namespace vumo::engine::startup {

// One environment variable: none when unset or not valid UTF-8. An empty
// value is a value.
using EnvLookup = base::EnvLookup;
EnvLookup process_environment();

inline constexpr std::string_view kDefaultWebhookBind = "127.0.0.1:7777";
inline constexpr std::string_view kDefaultCommsBind = "0.0.0.0:4443";

// A log line some rule decided on.
struct SettingLine {
  LogLevel level = LogLevel::kInfo;
  std::string text;
};

// VUMO_WEBHOOK_BIND, else config.toml's webhook_bind, else 127.0.0.1:7777,
// used as written. A text that is no numeric socket address falls back to the
// default with an error line.
struct WebhookBind {
  net::SocketAddr addr;
  std::optional<SettingLine> line;
};
WebhookBind resolve_webhook_bind(const EnvLookup& env, const core::VumoConfig* config);

// How many API connections the engine holds open: VUMO_API_MAX_CONNECTIONS
// in all (default 4096: a thousand local agents each hold an event stream
// besides their requests) and VUMO_API_MAX_CONNECTIONS_PER_ADDRESS from one
// remote peer address (default 256), each a whole number from 1, blanks
// around it allowed. The total stays below the open-file limit less a
// reserve for the store, the chain and the client links (half the limit
// when that is smaller), so the API cannot run the engine out of
// descriptors. A value that is no such number falls back to its default
// with a warning line; a total lowered to fit says so.
struct ApiConnectionCaps {
  size_t max_total = http::ServerOptions{}.max_connections;
  size_t max_per_address = http::ServerOptions{}.max_connections_per_address;
  std::vector<SettingLine> lines;
};
inline constexpr size_t kDescriptorReserve = 512;
ApiConnectionCaps resolve_api_connection_caps(const EnvLookup& env, std::optional<unsigned long> open_file_limit);

// How many threads serve the HTTP API: VUMO_API_THREADS, a whole number from
// 1 to 64 with blanks around it allowed; by default three quarters of the
// cores, from 1 to 16, as the frame loop, the chain's threads, the store and
// the sink writer want cores of their own. A value that is no such number
// falls back to the default with a warning line. `cores` 0 (unknown) counts
// as 1.
struct ApiThreads {
  size_t count = 1;
  std::optional<SettingLine> line;
};
inline constexpr size_t kMaxApiThreads = 64;
ApiThreads resolve_api_threads(const EnvLookup& env, unsigned cores);

// The bound on the prompts held for each terminal agent until delivered:
// VUMO_HELD_MAX_BYTES (default 64 MiB) of their text and
// VUMO_HELD_MAX_PROMPTS (default 1000) of them, each a whole number from 1,
// blanks around it allowed. Past it a webhook or prompt for that agent is
// refused (503) before it is taken. A value that is no such number falls
// back to its default with a warning line.
struct HeldBoundSetting {
  runtime::wires::HeldBound bound;
  std::vector<SettingLine> lines;
};
HeldBoundSetting resolve_held_bound(const EnvLookup& env);

// True only for "1" or "true" in any letter case, untrimmed.
bool one_or_true(const std::optional<std::string>& value);

// VUMO_REQUIRE_AUTH when set (any other value than one_or_true's is false and
// overrides the configuration), else config.toml's require_auth, else false.
bool resolve_require_auth(const EnvLookup& env, const core::VumoConfig* config);

// JAXO_OWNER_ORG trimmed; empty counts as unset.
std::optional<std::string> resolve_owner_org(const EnvLookup& env);
SettingLine owner_org_line(const std::optional<std::string>& org);

// Exactly "docker" selects the container spawner.
bool docker_body_spawner(const EnvLookup& env);
inline constexpr std::string_view kDockerSpawnerLine =
    "[engine] cloud bodies: DockerSpawner (isolated non-root per-body containers)";

// The e-mail relay: both VUMO_CONTROL_EMAIL_URL and VUMO_CONTROL_EMAIL_SECRET
// non-empty. The line names the URL, never the secret.
struct EmailRelaySettings {
  std::string url;
  std::string secret;
  std::optional<std::string> owner_org;
};
struct EmailRelayDecision {
  std::optional<EmailRelaySettings> relay;
  std::optional<SettingLine> line;
};
EmailRelayDecision resolve_email_relay(const EnvLookup& env, const std::optional<std::string>& owner_org);

// JAXO_COMMS: "0" after trimming turns voice rooms off; anything else leaves
// them on.
bool comms_on(const EnvLookup& env);
inline constexpr std::string_view kCommsOffLine = "[media] comms OFF — explicit JAXO_COMMS=0 (no relay, no mint route)";
// JAXO_COMMS_BIND as written when its trimmed form is non-empty, else 0.0.0.0:4443.
std::string comms_bind(const EnvLookup& env);
// JAXO_RELAY_URL as written when its trimmed form is non-empty, else the
// loopback https address of the relay's bound port.
std::string advertised_relay_url(const EnvLookup& env, uint16_t bound_port);

// The WebSocket URL clients are told to dial: public_ws_url as written when it
// begins with "ws://" or "wss://", "ws://" in front of any other non-empty
// value, else the engine's own bind address (`engine_addr`, from
// net::engine_bind_addr with config.toml's engine_bind).
std::string connect_ws_url(const core::VumoConfig* config, const net::SocketAddr& engine_addr);

// Whether this engine looks hosted, for the advertised-URL check: a non-empty
// owner organisation, or VUMO_REQUIRE_AUTH exactly "1" after trimming.
bool hosted_markers(const EnvLookup& env);

// VUMO_TRUSTED_PROXIES (runtime::api::TrustedProxies): none when unset or
// blank. A warning line for each entry that is no address or prefix, and an
// info line naming what is trusted.
struct TrustedProxiesSetting {
  std::shared_ptr<const runtime::api::TrustedProxies> proxies;
  std::vector<SettingLine> lines;
};
TrustedProxiesSetting resolve_trusted_proxies(const EnvLookup& env);

}  // namespace vumo::engine::startup
