#include "vumo/gui/account/control_request.hpp"

#include <fmt/format.h>

#include "vumo/gui/common/http_client.hpp"

namespace vumo::gui::account {

base::Result<ControlAnswer> control_request(std::string_view method, const std::string& url, const std::string& token,
                                            const std::optional<std::string>& json_body) {
  common::HttpRequest req{std::string(method), url, {{"authorization", "Bearer " + token}}, json_body};
  if (json_body) req.headers.emplace_back("content-type", "application/json");
  common::HttpLimits limits;
  limits.answer_cap = common::kHttpListingAnswerCap;  // lists carry whole swarm files
  auto answer = common::curl_http_client()->request(req, limits);
  if (!answer) return base::Err("request failed: {}", answer.error());
  return ControlAnswer{answer->status, std::move(answer->body)};
}

bool credential_target_allowed(std::string_view url) {
  auto parts = common::url_parts(url);
  return parts && (parts->scheme == "https" || (parts->scheme == "http" && common::is_loopback_host(parts->host)));
}

std::string path_segment(std::string_view id) {
  // "." and ".." would be read as dot segments of the path itself.
  if (id == "." || id == "..") return id.size() == 1 ? "%2E" : "%2E%2E";
  std::string out;
  for (unsigned char c : id) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~';
    if (unreserved)
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::string without_trailing_slashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

}  // namespace vumo::gui::account
