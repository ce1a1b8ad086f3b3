#pragma once
// The one bearer request of the control-plane workers (blueprints, the
// journey check) and the URL pieces they share.

#include <optional>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"

namespace vumo::gui::account {

struct ControlAnswer {
  long status = 0;
  std::string body;  // an unreadable body is empty
};

// `method` with "authorization: Bearer {token}" and, with a body,
// "content-type: application/json"; 30 s at most. The failure text is
// "request failed: {}" with the client's description.
base::Result<ControlAnswer> control_request(std::string_view method, const std::string& url, const std::string& token,
                                            const std::optional<std::string>& json_body);

// https, or http to a loopback host.
bool credential_target_allowed(std::string_view url);

// `id` as one path segment: everything but RFC 3986 unreserved characters
// percent-encoded, so "a/../b?x" stays inside its segment.
std::string path_segment(std::string_view id);

// `url` without its trailing "/".
std::string without_trailing_slashes(std::string url);

}  // namespace vumo::gui::account
