#include "vumo/gui/common/http_client.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/url/parse.hpp>

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

#include "vumo/curl/curl_request.hpp"

namespace vumo::gui::common {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// libcurl says how long it waited in milliseconds, differently each time;
// the operator is told the bound that ran out.
std::string failure_text(const std::string& text, const HttpLimits& limits) {
  if (text.find("timed out") == std::string::npos) return text;
  const bool connecting = text.starts_with("Connection timed out") || text.starts_with("Resolving timed out");
  return timed_out_text(connecting && limits.connect_timeout ? *limits.connect_timeout : limits.timeout);
}

class CurlHttpClient final : public HttpClient {
 public:
  base::Result<HttpResponse> request(const HttpRequest& req, const HttpLimits& limits) override {
    auto parts = url_parts(req.url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
      return base::Err("unsupported URL {}", req.url);
    }
    if (auto refusal = credential_refusal(req)) return base::Err("{}", *refusal);
    auto answer = curl::perform({.method = req.method,
                                 .url = req.url,
                                 .headers = req.headers,
                                 .body = req.body,
                                 .timeout = limits.timeout,
                                 .answer_cap = limits.answer_cap,
                                 .stop = limits.stop,
                                 .connect_timeout = limits.connect_timeout});
    if (!answer) return base::Err("{}", failure_text(answer.error().text, limits));
    return HttpResponse{answer->status, std::move(answer->body)};
  }
};

}  // namespace

std::shared_ptr<HttpClient> curl_http_client() { return std::make_shared<CurlHttpClient>(); }

std::string timed_out_text(std::chrono::milliseconds limit) {
  if (limit.count() % 1000 != 0 && limit < std::chrono::seconds(10))
    return fmt::format("timed out after {} ms", limit.count());
  return fmt::format("timed out after {} s", (limit.count() + 999) / 1000);
}

bool is_credential_header(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kNames = {"authorization", "proxy-authorization", "cookie",
                                                             "x-api-key"};
  const std::string l = lower(name);
  return std::find(kNames.begin(), kNames.end(), l) != kNames.end();
}

std::optional<std::string> credential_refusal(const HttpRequest& req) {
  const bool carries =
      std::any_of(req.headers.begin(), req.headers.end(), [](const auto& h) { return is_credential_header(h.first); });
  if (!carries) return std::nullopt;
  auto parts = url_parts(req.url);
  if (!parts) return fmt::format("refusing to send credentials over http to {}", req.url);
  if (parts->scheme == "https" || (parts->scheme == "http" && is_loopback_host(parts->host))) return std::nullopt;
  return fmt::format("refusing to send credentials over http to {}", parts->host);
}

std::optional<std::string_view> http_reason_phrase(long status) {
  namespace http = boost::beast::http;
  if (status < 0 || status > 999) return std::nullopt;
  const auto known = http::int_to_status(static_cast<unsigned>(status));
  // Beast also names three codes that only some servers send; no standard
  // gives them a phrase.
  if (known == http::status::unknown || known == http::status::connection_closed_without_response ||
      known == http::status::client_closed_request || known == http::status::network_connect_timeout_error) {
    return std::nullopt;
  }
  const auto reason = http::obsolete_reason(known);
  return std::string_view(reason.data(), reason.size());
}

std::string status_with_reason(long status) {
  const auto reason = http_reason_phrase(status);
  return reason ? fmt::format("{} {}", status, *reason) : fmt::format("{} <unknown status code>", status);
}

std::optional<UrlParts> url_parts(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  UrlParts out;
  out.scheme = lower(parsed->scheme());
  switch (parsed->host_type()) {
    case boost::urls::host_type::ipv6:
      out.host = parsed->host_ipv6_address().to_string();
      break;
    case boost::urls::host_type::ipv4:
      out.host = parsed->host_ipv4_address().to_string();
      break;
    default:
      out.host = lower(parsed->encoded_host().decode());
      break;
  }
  if (out.host.empty()) return std::nullopt;
  return out;
}

bool is_loopback_host(std::string_view host) {
  if (lower(host) == "localhost") return true;
  boost::system::error_code ec;
  auto addr = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (addr.is_v6() && addr.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, addr.to_v6()).is_loopback();
  }
  return addr.is_loopback();
}

}  // namespace vumo::gui::common
