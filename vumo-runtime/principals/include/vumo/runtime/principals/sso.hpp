#pragma once
// Single sign-on: the control plane's key set, the verifier built from it and
// the check of a control JWT against it.
//
//   auto verifier = build_sso_verifier(jwks_body, issuer, audience);   // once, at start
//   if (!verifier) ...;                                                // single sign-on stays off
//   auto claims = verify_control_jwt(*verifier, token, unix_seconds);
//   if (!claims) return unauthorized();   // every failure is answered alike
//   Role role = sso_session_role(*claims, owner_org);
//
// Promises:
// - Only EdDSA over Ed25519 is accepted; the key set's usable keys are OKP
//   Ed25519 keys whose `x` decodes (unpadded base64url) to 32 bytes.
// - A token passes only with a `kid` in the key set, a good signature, an
//   `iss` equal byte for byte to the trusted issuer, an `exp` not before now
//   (no leeway) and an `aud` that is, or is an array holding, this box's
//   audience: a token minted for another box, or for none, fails here.
// - Nothing here logs; no token or claim leaves these functions except as
//   the returned Claims.

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/fields/fields.hpp"
#include "vumo/runtime/principals/principal_records.hpp"

namespace vumo::runtime::principals {

using Ed25519PublicKey = std::array<uint8_t, 32>;

// Whom single sign-on trusts, fixed for the life of the process: a key
// rotated in later on the control plane is unknown until the next start.
struct SsoVerifier {
  std::string issuer;                            // a token's `iss` must equal it exactly
  std::string audience;                          // a token's `aud` must be, or hold, it
  std::map<std::string, Ed25519PublicKey> keys;  // by `kid`; never empty
};

// ---- the key set ----

// One key of the key set. `kty` and `crv`, when given, must name an OKP
// Ed25519 key for the key to be used; other members are ignored.
struct Jwk {
  static constexpr std::string_view kName = "Jwk";
  std::string kid;
  std::string x;  // unpadded base64url of the 32-byte public key
  std::optional<std::string> kty;
  std::optional<std::string> crv;
  VUMO_FIELDS(v("kid", kid); v("x", x); v("kty", kty, fields::defaulted()); v("crv", crv, fields::defaulted());)
};

struct Jwks {
  static constexpr std::string_view kName = "Jwks";
  std::vector<Jwk> keys;
  VUMO_FIELDS(v("keys", keys);)
};

// The verifier of a fetched key set: none when the text is not a readable
// key set (a key without `kid` or `x` spoils the whole set) or holds no
// usable key. Keys are taken in order; a later key with the same `kid`
// replaces the earlier one; an unusable key is skipped.
std::optional<SsoVerifier> build_sso_verifier(std::string_view jwks_text, std::string issuer, std::string audience);

// ---- the claims of a control JWT ----

struct TokenMembership {
  static constexpr std::string_view kName = "TokenMembership";
  std::string org;
  std::string role;
  VUMO_FIELDS(v("org", org, fields::defaulted()); v("role", role, fields::defaulted());)
};

struct Claims {
  static constexpr std::string_view kName = "Claims";
  std::string iss;
  std::string sub;
  std::string ptype;
  std::string org;
  std::optional<std::string> swarm;
  std::vector<std::string> scopes;
  std::vector<TokenMembership> memberships;
  uint64_t iat = 0;
  uint64_t exp = 0;
  VUMO_FIELDS(v("iss", iss); v("sub", sub); v("ptype", ptype, fields::defaulted()); v("org", org, fields::defaulted());
              v("swarm", swarm, fields::defaulted()); v("scopes", scopes, fields::defaulted());
              v("memberships", memberships, fields::defaulted()); v("iat", iat, fields::defaulted()); v("exp", exp);)
};

// The `org` claim is `org`, or a membership names it.
bool is_member_of(const Claims& claims, std::string_view org);
// The role of the first membership in `org`.
std::optional<std::string> role_in(const Claims& claims, std::string_view org);
// The role a session of these claims gets: Guest without an owner
// organisation, else by the exact (case-sensitive) role of the first
// membership in it; "owner", "admin" and "member" map to their roles, any
// other role or none to Guest. Membership itself is the caller's check.
Role sso_session_role(const Claims& claims, const std::optional<std::string>& owner_org);
// The `sub` claim as an agent when `ptype` is exactly "agent", else a user.
Principal session_principal(const Claims& claims);

// ---- verification ----

// Why a token failed; for tests and diagnostics only. The route answers all
// of them alike and logs none.
enum class JwtRejection {
  kMalformed,   // not three base64url parts, or a header that is no JSON object
  kAlgorithm,   // `alg` is not "EdDSA"
  kUnknownKey,  // no `kid`, or one the key set does not hold
  kSignature,   // the signature does not verify
  kClaims,      // the payload is no readable Claims
  kIssuer,      // `iss` differs from the trusted issuer
  kExpired,     // `exp` lies before now
  kAudience,    // no `aud`, or not this box's
};

// The claims of a control JWT that passes every check, at `now_s` seconds
// since the Unix epoch.
base::Result<Claims, JwtRejection> verify_control_jwt(const SsoVerifier& verifier, std::string_view token,
                                                      uint64_t now_s);

}  // namespace vumo::runtime::principals
