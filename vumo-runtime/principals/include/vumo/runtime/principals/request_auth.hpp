#pragma once
// The parts of request authentication that need no registry: reading the
// bearer, telling credential kinds apart, the admin-key check, the agent
// header's claim, the data-key rules and the small shared rules around
// vaults, endpoints and lists. Resolving a caller from a session or a
// capability token needs the registries and lives beside them.
//
//   auto token = bearer_token(headers.get("authorization"));
//   if (!token) return unauthorized();
//   switch (credential_kind(*token)) {
//     case CredentialKind::kAdminKey:
//       if (!bearer_is_api_key(*token, ctx.api_key)) return unauthorized();
//     ...
//   }
//
// Nothing here logs, blocks or keeps state.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <nlohmann/json.hpp>

namespace vumo::runtime::principals {

// Credential kinds, told apart by the token's exact, case-sensitive prefix.
enum class CredentialKind : uint8_t {
  kSession,        // "sess_": a principal's session
  kCapability,     // "cap_": an agent's capability token
  kMintReference,  // "mint_": only POST /api/v1/cap/refresh takes it
  kEndpoint,       // "ept_": no route of the API takes it
  kAdminKey,       // anything else: compared with the admin API key
};

CredentialKind credential_kind(std::string_view token);

// The token of an `authorization` header value: the value must hold only
// visible ASCII (0x20-0x7E) and tab, be at least 7 bytes and begin with
// "Bearer " (that case, one space); the rest, with spaces and tabs around it
// trimmed, is the token. Anything else, and an empty token, gives none.
std::optional<std::string> bearer_token(std::optional<std::string_view> authorization);

// The token when it is a session ("sess_" and at least five characters).
std::optional<std::string> session_bearer(std::optional<std::string_view> token);

// True when `token` is the configured admin key. The SHA-256 digests of both
// are compared in constant time, so neither the length nor the first
// differing byte of the key shows in the time taken. An empty configured key
// matches nothing.
bool bearer_is_api_key(std::string_view token, std::string_view api_key);

// A text key's fingerprint: the first 8 hex digits of its SHA-256, so no
// character of the key itself ever reaches a log (shown followed by "…").
std::string text_key_fingerprint(std::string_view key);

// The name under which the admin key acts and is recorded (`ApiIdentity`):
// "api:" and the key's fingerprint. It may stand in logs and stored records.
std::string api_key_identity(std::string_view api_key);

// The agent named by an `x-vumo-agent` header value: present, only visible
// ASCII and tab, non-empty once trimmed; otherwise no claim.
std::optional<std::string> agent_header_claim(std::optional<std::string_view> header);

// Nothing when `key` may name a document, else why not:
//   "key must not be empty";
//   "key too long ({} chars, max 256)" (its length in bytes);
//   "invalid key: empty segment (no leading/trailing/double '/')";
//   "invalid key: character '{}' not allowed (allowed: a-z A-Z 0-9 _ . : - and
//   '/' as the dataset separator)" with the first character outside the set.
std::optional<std::string> validate_data_key(std::string_view key);
inline constexpr size_t kMaxDataKeyBytes = 256;

// `text` as an identifier: surrounding white space dropped, a-z upper-cased,
// A-Z and 0-9 kept, every run of any other characters (non-ASCII included)
// one "_", a "_" before a leading digit, and "_" for an empty result.
// "my vault", "My-Vault" and "my__vault" all give "MY_VAULT".
std::string identifier_form(std::string_view text);

// The board node that holds a vault's secrets: "vault-" + the name.
std::string vault_node_name(std::string_view vault);

// Whether an Endpoint node's configured auth text means "wired": absent or
// "public" (any ASCII case) is public, any other text wired.
bool endpoint_auth_wired(std::optional<std::string_view> auth);

// True when `override_all` is set, else when `list` is present and holds
// `name` exactly.
bool principal_in_list(bool override_all, const std::optional<std::vector<std::string>>& list, std::string_view name);

// JAXO_DEFAULT_USER_BUDGET's value as a token budget: decimal digits with an
// optional leading '+'. Absent, empty, a lone sign, any other character, a
// value beyond 64 bits, or 0 give none.
std::optional<uint64_t> parse_user_budget(std::optional<std::string_view> text);

// Whether a client link that brought no session may be bound to the local
// self-owner: only when the engine does not require authentication and the
// peer is on this machine (a loopback address, IPv4-mapped ones included).
// Anyone who can reach the engine from elsewhere must prove who they are.
bool anonymous_link_binds_self_owner(const boost::asio::ip::address& peer, bool require_auth);

// Why a secret route refused a caller, and the answer it gives.
struct SecretAccessError {
  enum class Kind : uint8_t {
    kIdentityMismatch,    // the agent header disagrees with the proven caller
    kVaultNotFound,       // an agent named a vault the board does not have
    kIdentityUnresolved,  // the identity is no agent node of the board
    kNoGrant,             // the agent holds no grant to the vault
    kAdminWriteAndGrant,  // the admin key reads values only with ?reveal
  };
  Kind kind = Kind::kIdentityMismatch;
  std::string vault;     // kVaultNotFound, kNoGrant, kAdminWriteAndGrant
  std::string identity;  // kIdentityUnresolved
  std::string agent;     // kNoGrant: the agent's node name
};

struct JsonAnswer {
  int status = 200;
  nlohmann::json body;
};

// The status and the object with exactly "code", "reason", "fix" (where the
// kind has one) and the kind's further members.
JsonAnswer secret_access_answer(const SecretAccessError& e);

}  // namespace vumo::runtime::principals
