#include "vumo/runtime/principals/sso.hpp"

#include <sodium.h>

#include <algorithm>
#include <utility>

#include "vumo/base/encoding.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/core/strict_read.hpp"
#include "vumo/runtime/principals/request_auth.hpp"

namespace vumo::runtime::principals {

namespace {

using core::JNode;

bool usable_key(const Jwk& key) { return (!key.kty || *key.kty == "OKP") && (!key.crv || *key.crv == "Ed25519"); }

std::optional<Ed25519PublicKey> ed25519_key(std::string_view x) {
  auto bytes = base::base64url_decode(x);
  if (!bytes || bytes->size() != crypto_sign_PUBLICKEYBYTES) return std::nullopt;
  Ed25519PublicKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
}

// The one member of an object named `name`; none when absent, and none with
// `repeated` set when it occurs more than once (a claim given twice is
// ambiguous, so it is never read either way).
const JNode* sole_member(const JNode& object, std::string_view name, bool* repeated) {
  const JNode* found = nullptr;
  for (const auto& m : object.members) {
    if (m.key != name) continue;
    if (found) {
      *repeated = true;
      return nullptr;
    }
    found = &m.value;
  }
  return found;
}

std::optional<std::string> sole_text(const JNode& object, std::string_view name) {
  bool repeated = false;
  const JNode* v = sole_member(object, name, &repeated);
  if (!v || v->kind != JNode::Kind::String) return std::nullopt;
  return v->text;
}

// A base64url part of the token holding one JSON object.
std::optional<JNode> json_object_part(std::string_view part) {
  auto bytes = base::base64url_decode(part);
  if (!bytes) return std::nullopt;
  auto parsed = core::parse_json_text(base::to_string(*bytes));
  if (!parsed || parsed->kind != JNode::Kind::Object) return std::nullopt;
  return std::move(*parsed);
}

// `aud` must be present once: this box's audience, or an array of texts
// holding it.
bool audience_matches(const JNode& payload, std::string_view audience) {
  bool repeated = false;
  const JNode* aud = sole_member(payload, "aud", &repeated);
  if (!aud) return false;
  if (aud->kind == JNode::Kind::String) return aud->text == audience;
  if (aud->kind != JNode::Kind::Array) return false;
  bool holds = false;
  for (const auto& item : aud->items) {
    if (item.kind != JNode::Kind::String) return false;
    holds = holds || item.text == audience;
  }
  return holds;
}

}  // namespace

std::optional<SsoVerifier> build_sso_verifier(std::string_view jwks_text, std::string issuer, std::string audience) {
  if (sodium_init() < 0) return std::nullopt;
  auto parsed = core::parse_json_text(jwks_text);
  if (!parsed) return std::nullopt;
  auto set = core::read_strict<Jwks>(core::JNodeView(parsed.value()));
  if (!set) return std::nullopt;
  SsoVerifier verifier{std::move(issuer), std::move(audience), {}};
  for (const auto& jwk : set->keys) {
    if (!usable_key(jwk)) continue;
    auto key = ed25519_key(jwk.x);
    if (!key) continue;
    verifier.keys.insert_or_assign(jwk.kid, *key);
  }
  if (verifier.keys.empty()) return std::nullopt;
  return verifier;
}

bool is_member_of(const Claims& claims, std::string_view org) {
  return claims.org == org || std::any_of(claims.memberships.begin(), claims.memberships.end(),
                                          [&](const TokenMembership& m) { return m.org == org; });
}

std::optional<std::string> role_in(const Claims& claims, std::string_view org) {
  for (const auto& m : claims.memberships) {
    if (m.org == org) return m.role;
  }
  return std::nullopt;
}

Role sso_session_role(const Claims& claims, const std::optional<std::string>& owner_org) {
  if (!owner_org) return Role::kGuest;
  auto role = role_in(claims, *owner_org);
  return role ? role_from_word(*role) : Role::kGuest;
}

Principal session_principal(const Claims& claims) {
  return Principal{claims.ptype == "agent" ? PrincipalKind::kAgent : PrincipalKind::kUser, claims.sub};
}

base::Result<Claims, JwtRejection> verify_control_jwt(const SsoVerifier& verifier, std::string_view token,
                                                      uint64_t now_s) {
  // Split at the last two dots: header, payload and signature.
  const size_t last = token.rfind('.');
  if (last == std::string_view::npos || last == 0) return JwtRejection::kMalformed;
  const size_t mid = token.rfind('.', last - 1);
  if (mid == std::string_view::npos) return JwtRejection::kMalformed;
  const std::string_view signed_part = token.substr(0, last);

  auto header = json_object_part(token.substr(0, mid));
  if (!header) return JwtRejection::kMalformed;
  auto kid = sole_text(*header, "kid");
  if (!kid) return JwtRejection::kUnknownKey;
  auto key = verifier.keys.find(*kid);
  if (key == verifier.keys.end()) return JwtRejection::kUnknownKey;
  if (sole_text(*header, "alg") != std::optional<std::string>("EdDSA")) return JwtRejection::kAlgorithm;

  auto signature = base::base64url_decode(token.substr(last + 1));
  if (!signature || signature->size() != crypto_sign_BYTES) return JwtRejection::kSignature;
  const auto* message = reinterpret_cast<const unsigned char*>(signed_part.data());
  if (crypto_sign_verify_detached(signature->data(), message, signed_part.size(), key->second.data()) != 0) {
    return JwtRejection::kSignature;
  }

  auto payload = json_object_part(token.substr(mid + 1, last - mid - 1));
  if (!payload) return JwtRejection::kClaims;
  auto claims = core::read_strict<Claims>(core::JNodeView(*payload));
  if (!claims) return JwtRejection::kClaims;
  if (claims->exp < now_s) return JwtRejection::kExpired;
  if (claims->iss != verifier.issuer) return JwtRejection::kIssuer;
  if (!audience_matches(*payload, verifier.audience)) return JwtRejection::kAudience;
  return std::move(*claims);
}

}  // namespace vumo::runtime::principals
