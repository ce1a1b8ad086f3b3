#include "vumo/runtime/principals/request_auth.hpp"

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <algorithm>

#include "vumo/base/encoding.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/core/types.hpp"
#include "vumo/net/net_helpers.hpp"

namespace vumo::runtime::principals {

namespace {

// Header values that may carry a credential or a claim: visible ASCII and tab.
bool header_text(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::string_view trim_blanks(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

bool data_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == ':' || c == '-';
}

}  // namespace

CredentialKind credential_kind(std::string_view token) {
  if (token.starts_with("sess_")) return CredentialKind::kSession;
  if (token.starts_with("cap_")) return CredentialKind::kCapability;
  if (token.starts_with("mint_")) return CredentialKind::kMintReference;
  if (token.starts_with("ept_")) return CredentialKind::kEndpoint;
  return CredentialKind::kAdminKey;
}

std::optional<std::string> bearer_token(std::optional<std::string_view> authorization) {
  if (!authorization || !header_text(*authorization)) return std::nullopt;
  constexpr std::string_view kScheme = "Bearer ";
  if (!authorization->starts_with(kScheme)) return std::nullopt;
  const std::string_view token = trim_blanks(authorization->substr(kScheme.size()));
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

std::optional<std::string> session_bearer(std::optional<std::string_view> token) {
  if (!token || credential_kind(*token) != CredentialKind::kSession) return std::nullopt;
  return std::string(*token);
}

bool bearer_is_api_key(std::string_view token, std::string_view api_key) {
  if (api_key.empty()) return false;
  const base::Sha256Digest given = base::sha256(token);
  const base::Sha256Digest want = base::sha256(api_key);
  return CRYPTO_memcmp(given.data(), want.data(), want.size()) == 0;
}

std::string text_key_fingerprint(std::string_view key) { return net::key_fingerprint(base::as_bytes(key)); }

std::string api_key_identity(std::string_view api_key) { return "api:" + text_key_fingerprint(api_key); }

std::optional<std::string> agent_header_claim(std::optional<std::string_view> header) {
  if (!header || !header_text(*header)) return std::nullopt;
  const std::string_view claim = trim_blanks(*header);
  if (claim.empty()) return std::nullopt;
  return std::string(claim);
}

std::optional<std::string> validate_data_key(std::string_view key) {
  if (key.empty()) return "key must not be empty";
  if (key.size() > kMaxDataKeyBytes)
    return fmt::format("key too long ({} chars, max {})", key.size(), kMaxDataKeyBytes);
  // Every segment is checked for emptiness before any character is looked at.
  if (key.front() == '/' || key.back() == '/' || key.find("//") != std::string_view::npos)
    return "invalid key: empty segment (no leading/trailing/double '/')";
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] == '/' || data_key_char(key[i])) continue;
    // The whole character, not its first byte; bytes that are no character
    // show as U+FFFD.
    const std::string shown = base::utf8_lossy(base::utf8_cut_chars(key.substr(i), 1));
    return fmt::format(
        "invalid key: character '{}' not allowed (allowed: a-z A-Z 0-9 _ . : - and '/' as the dataset separator)",
        shown);
  }
  return std::nullopt;
}

std::string identifier_form(std::string_view text) { return core::to_capital_snake_case(text); }

std::string vault_node_name(std::string_view vault) { return fmt::format("vault-{}", vault); }

bool endpoint_auth_wired(std::optional<std::string_view> auth) {
  if (!auth) return false;
  constexpr std::string_view kPublic = "public";
  const bool is_public =
      auth->size() == kPublic.size() && std::equal(auth->begin(), auth->end(), kPublic.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
      });
  return !is_public;
}

bool principal_in_list(bool override_all, const std::optional<std::vector<std::string>>& list, std::string_view name) {
  if (override_all) return true;
  return list && std::find(list->begin(), list->end(), name) != list->end();
}

std::optional<uint64_t> parse_user_budget(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  std::string_view digits = *text;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  if (value == 0) return std::nullopt;
  return value;
}

JsonAnswer secret_access_answer(const SecretAccessError& e) {
  using Kind = SecretAccessError::Kind;
  nlohmann::json body = nlohmann::json::object();
  switch (e.kind) {
    case Kind::kIdentityMismatch:
      body["code"] = "identity_mismatch";
      body["reason"] = "the x-vumo-agent header disagrees with your proven identity — the request was not trusted";
      return {403, std::move(body)};
    case Kind::kVaultNotFound:
      body["code"] = "vault_not_found";
      body["reason"] = fmt::format("no vault named '{}' on this swarm", e.vault);
      body["fix"] =
          "check the vault name (`jaxo ls` lists your vaults); if it looks right you may be pointed at the wrong "
          "swarm";
      body["vault"] = e.vault;
      return {404, std::move(body)};
    case Kind::kIdentityUnresolved:
      body["code"] = "identity_unresolved";
      body["reason"] = fmt::format("your identity '{}' is not an agent node on this graph", e.identity);
      return {403, std::move(body)};
    case Kind::kNoGrant:
      body["code"] = "no_grant";
      body["reason"] = fmt::format("agent '{}' holds no grant to vault '{}'", e.agent, e.vault);
      body["fix"] = fmt::format(
          "run: jaxo grant {} to {} — or, if you JUST granted it, allow a moment for the grant to "
          "propagate and retry before recreating it",
          e.vault, e.agent);
      body["agent"] = e.agent;
      body["vault"] = e.vault;
      return {403, std::move(body)};
    case Kind::kAdminWriteAndGrant:
      body["code"] = "admin_write_and_grant";
      body["reason"] = "secret values are write-and-grant: the admin key does not read values by default";
      body["fix"] = fmt::format(
          "wire an agent to '{}' and read as that agent, or append ?reveal=true for an explicit, audited "
          "break-glass read",
          e.vault);
      body["vault"] = e.vault;
      return {403, std::move(body)};
  }
  return {403, std::move(body)};
}

bool anonymous_link_binds_self_owner(const boost::asio::ip::address& peer, bool require_auth) {
  if (require_auth) return false;
  if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer.to_v6()).is_loopback();
  }
  return peer.is_loopback();
}

}  // namespace vumo::runtime::principals
