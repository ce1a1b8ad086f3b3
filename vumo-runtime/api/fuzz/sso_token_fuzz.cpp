// libFuzzer target: single sign-on's key set, its control tokens and the
// request that presents one.
//
//   a<key set>                      build_sso_verifier
//   b<token>                        verify_control_jwt of the token as sent
//   c<header>\0<payload>            the two texts signed with the trusted key,
//                                   so the checks past the signature are reached
//   d<authorization>\0<body>        sso_token_of_request
//
// Promises checked: a verifier holds at least one key; a token passes only
// with the trusted issuer, an expiry not before now, and a signature made by
// the key (one changed character of it fails), and gives a role only to a
// member of the owner organisation; a presented token is never empty
// and never a box session.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "sso_request.hpp"
#include "sso_test_keys.hpp"
#include "vumo/runtime/api/api_records.hpp"
#include "vumo/runtime/principals/request_auth.hpp"
#include "vumo/runtime/principals/sso.hpp"

namespace {

using namespace vumo;
using namespace vumo::runtime::api;
using namespace vumo::runtime::principals;
using fuzz::check;

constexpr uint64_t kNow = 1'700'000'000;
const std::string kIssuer = "https://control.example";
const std::string kAudience = "box-1";

struct Trusted {
  sso_test::TestKey key;
  SsoVerifier verifier;
};

const Trusted& trusted() {
  static const Trusted t = [] {
    Trusted out;
    const std::string set = R"({"keys":[{"kid":"k1","kty":"OKP","crv":"Ed25519","x":")" + out.key.x() + "\"}]}";
    auto verifier = build_sso_verifier(set, kIssuer, kAudience);
    check(verifier.has_value(), "the trusted key set builds a verifier");
    out.verifier = std::move(*verifier);
    return out;
  }();
  return t;
}

void check_passed(const base::Result<Claims, JwtRejection>& result, std::string_view token) {
  if (!result) return;
  check(result->iss == kIssuer, "a passing token has the trusted issuer", token);
  check(result->exp >= kNow, "a passing token has not expired", token);
  // What the route makes of it: a role above guest only for a member of the
  // owner organisation, an agent only for ptype "agent".
  const Role role = sso_session_role(*result, std::string("o1"));
  check(role == Role::kGuest || is_member_of(*result, "o1"), "a role only for a member", token);
  check(sso_session_role(*result, std::nullopt) == Role::kGuest, "no owner organisation, no role", token);
  const Principal who = session_principal(*result);
  check(who.id == result->sub && (who.kind == PrincipalKind::kAgent) == (result->ptype == "agent"),
        "the principal is the subject", token);
}

void signed_token(std::string_view header, std::string_view payload) {
  const Trusted& t = trusted();
  const std::string token = sso_test::sign_texts(t.key, header, payload);
  const auto result = verify_control_jwt(t.verifier, token, kNow);
  check_passed(result, token);
  if (!result) return;
  // A character inside the signature carries six of its bits (the last one
  // fewer, with padding bits a lenient decoder may ignore).
  std::string forged = token;
  char& c = forged[forged.size() - 10];
  c = c == 'A' ? 'B' : 'A';
  const auto again = verify_control_jwt(t.verifier, forged, kNow);
  check(!again.ok(), "a changed signature fails", forged);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  switch (in.choice(4)) {
    case 0: {
      auto verifier = build_sso_verifier(in.rest(), kIssuer, kAudience);
      if (verifier) check(!verifier->keys.empty(), "a verifier holds a key");
      break;
    }
    case 1: {
      const std::string_view token = in.rest();
      check_passed(verify_control_jwt(trusted().verifier, token, kNow), token);
      break;
    }
    case 2: {
      const std::string_view header = in.piece();
      signed_token(header, in.rest());
      break;
    }
    case 3: {
      const std::string_view authorization = in.piece();
      const std::string_view body = in.rest();
      auto token = sso_token_of_request(authorization.empty() ? std::nullopt : std::optional(authorization), body);
      if (token) {
        check(!token->empty(), "a presented token is not empty", body);
        check(credential_kind(*token) != CredentialKind::kSession || read_body_record<AuthSsoBody>(body).ok(),
              "a box session is never taken from the header", authorization);
      }
      break;
    }
  }
  return 0;
}
