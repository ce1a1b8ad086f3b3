#include "sso_request.hpp"

#include "vumo/base/utf8.hpp"
#include "vumo/runtime/api/api_records.hpp"
#include "vumo/runtime/principals/request_auth.hpp"

namespace vumo::runtime::api {

std::optional<std::string> sso_token_of_request(std::optional<std::string_view> authorization, std::string_view body) {
  if (auto read = read_body_record<AuthSsoBody>(body)) {
    const std::string_view jwt = base::utf8_trim(read->jwt);
    if (!jwt.empty()) return std::string(jwt);
  }
  auto bearer = principals::bearer_token(authorization);
  if (!bearer || principals::credential_kind(*bearer) == principals::CredentialKind::kSession) return std::nullopt;
  return bearer;
}

}  // namespace vumo::runtime::api
