#include "vumo/gui/common/http_client.hpp"

#include <curl/curl.h>

#include <boost/url/parse.hpp>
#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <array>
#include <cctype>

#include <fmt/format.h>

namespace vumo::gui::common {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

struct Transfer {
  std::string body;
  size_t cap = 0;
  bool over_cap = false;
  std::stop_token stop;
};

size_t take_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->body.size() + n > t->cap) {
    t->over_cap = true;
    return 0;  // ends the transfer
  }
  t->body.append(data, n);
  return n;
}

int watch_stop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

class CurlHttpClient final : public HttpClient {
 public:
  base::Result<HttpResponse> request(const HttpRequest& req, const HttpLimits& limits) override {
    auto parts = url_parts(req.url);
    if (!parts || (parts->scheme != "http" && parts->scheme != "https")) {
      return base::Err("unsupported URL {}", req.url);
    }
    if (auto refusal = credential_refusal(req)) return base::Err("{}", *refusal);
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    std::unique_ptr<CURL, CurlFree> curl(ready ? curl_easy_init() : nullptr);
    if (!curl) return base::Err("cannot start the HTTP client");

    std::unique_ptr<curl_slist, CurlFree> headers;
    auto add_header = [&](const std::string& line) {
      curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
      if (grown == nullptr) return false;
      (void)headers.release();
      headers.reset(grown);
      return true;
    };
    for (const auto& [name, value] : req.headers) {
      if (!add_header(name + ": " + value)) return base::Err("out of memory");
    }
    // Without this libcurl announces a body with "Expect: 100-continue" and waits for it.
    if (!add_header("Expect:")) return base::Err("out of memory");

    Transfer t{{}, limits.answer_cap, false, limits.stop};
    char error_text[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    if (req.method == "GET") curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    if (req.body) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout.count()));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watch_stop);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);

    const CURLcode rc = curl_easy_perform(c);
    if (t.over_cap) return base::Err("answer larger than {} bytes", limits.answer_cap);
    if (rc == CURLE_ABORTED_BY_CALLBACK) return base::Err("request cancelled");
    if (rc != CURLE_OK) return base::Err("{}", error_text[0] != '\0' ? error_text : curl_easy_strerror(rc));
    HttpResponse out;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
    out.body = std::move(t.body);
    return out;
  }
};

}  // namespace

std::shared_ptr<HttpClient> curl_http_client() { return std::make_shared<CurlHttpClient>(); }

bool is_credential_header(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kNames = {"authorization", "proxy-authorization", "cookie",
                                                             "x-api-key"};
  const std::string l = lower(name);
  return std::find(kNames.begin(), kNames.end(), l) != kNames.end();
}

std::optional<std::string> credential_refusal(const HttpRequest& req) {
  const bool carries = std::any_of(req.headers.begin(), req.headers.end(),
                                   [](const auto& h) { return is_credential_header(h.first); });
  if (!carries) return std::nullopt;
  auto parts = url_parts(req.url);
  if (!parts) return fmt::format("refusing to send credentials over http to {}", req.url);
  if (parts->scheme == "https" || (parts->scheme == "http" && is_loopback_host(parts->host))) return std::nullopt;
  return fmt::format("refusing to send credentials over http to {}", parts->host);
}

std::optional<UrlParts> url_parts(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  UrlParts out;
  out.scheme = lower(parsed->scheme());
  switch (parsed->host_type()) {
    case boost::urls::host_type::ipv6: out.host = parsed->host_ipv6_address().to_string(); break;
    case boost::urls::host_type::ipv4: out.host = parsed->host_ipv4_address().to_string(); break;
    default: out.host = lower(parsed->encoded_host().decode()); break;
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
