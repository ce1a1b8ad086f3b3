#pragma once
// Where a POST /auth/sso takes its control JWT from.

#include <optional>
#include <string>
#include <string_view>

namespace vumo::runtime::api {

// The token a POST /auth/sso presents: the body's `jwt` trimmed, when the
// body is an AuthSsoBody with a non-blank one (any other body is no error);
// else the bearer of the `authorization` header, unless that is a box
// session ("sess_"), which is never a JWT.
std::optional<std::string> sso_token_of_request(std::optional<std::string_view> authorization, std::string_view body);

}  // namespace vumo::runtime::api
