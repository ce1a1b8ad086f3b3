#pragma once
// Which engine a command talks to, with which credential, and how to say so.
//
//   auto target = resolve_target(cli);           // Step<optional<EngineTarget>>
//   if (!target) return target.take_error();     // it already said why
//   EngineTarget t = *target ? **target : VUMO_TRY-like local_engine_target(cli)
//
// Order: VUMO_ENGINE_URL (with JAXO_TOKEN or the API key), JAXO_ENGINE_URL
// (with an agent bearer only), the login file cli-target.toml (a direct
// login, or a swarm of swarms.toml), else local mode (nothing).
//
// Promises: a URL never ends in "/"; a target, login or JAXO_ENGINE_URL
// address that is plain http to a host other than 127.0.0.0/8, localhost or
// [::1] is refused before any request, so no credential leaves the machine in
// clear; an agent's credential is never swapped for the admin key here.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vumo/cli/console.hpp"

namespace vumo::cli {

enum class OriginKind { kLocal, kEnvironment, kLogin };

struct TargetOrigin {
  OriginKind kind = OriginKind::kLocal;
  std::string login;  // kLogin: the swarm name, or a direct login's URL as stored
};

struct EngineTarget {
  std::string url;
  std::string bearer;
  std::string label;
  TargetOrigin origin;
};

struct UrlBearer {
  std::string url;
  std::string bearer;
};

Step<std::optional<EngineTarget>> resolve_target(Cli& cli);
// The engine that the data directory's config.toml describes (origin kLocal).
Step<EngineTarget> local_engine_target(Cli& cli);
// The resolved target, else the local engine.
Step<EngineTarget> resolve_target_or_local(Cli& cli);

struct AgentBearer {
  std::string token;
  std::string source;
};
std::optional<AgentBearer> agent_bearer(std::string_view url);

enum class MintOutcome { kMinted, kNotAvailable, kFailed };
struct Mint {
  MintOutcome outcome = MintOutcome::kNotAvailable;
  std::string token;
};
// Exchanges JAXO_MINT for a session token at {url}/api/v1/cap/refresh and
// caches it in the data directory's agent-session folder (0700, file 0600).
Mint mint_session_token(std::string_view url);

struct DescribedTarget {
  std::string url;
  std::string bearer;
  std::string description;
};
Step<DescribedTarget> describe_target(Cli& cli);

// First 6 bytes and "…" (cut back to a character boundary); "***" for a key
// of 6 bytes or fewer.
std::string mask_key(std::string_view key);
std::string without_trailing_slashes(std::string_view url);
// True for a URL that is not https and whose host is not loopback.
bool is_plain_http_off_machine(std::string_view url);

// Prints the refusal to send a credential in clear to `url`; exit 1.
Exit refuse_plain_http(Cli& cli, std::string_view url);

// The first entry of the data directory's swarms.toml named `name`: its kind
// ("remote" when absent), url and api_key (an empty key counts as none);
// none when no entry has the name or there is no file. A file that is there
// but cannot be read or parsed is never taken for an empty one: the client
// says so (`context`: what was being looked up), naming the fault with its
// line and the copy of the same bytes the desktop client kept beside it, if
// any, and ends with exit 1. The CLI never writes the file.
struct SwarmEntry {
  std::string kind;
  std::optional<std::string> url, api_key;
};
Step<std::optional<SwarmEntry>> lookup_swarm(Cli& cli, std::string_view context, std::string_view name);

// The session-token cache: {data dir}/agent-session/{first 16 hex of
// sha256(mint)}.toml with access_token and expires_at_ms.
std::optional<std::string> cached_session_token(std::string_view mint, int64_t now_ms);

}  // namespace vumo::cli
