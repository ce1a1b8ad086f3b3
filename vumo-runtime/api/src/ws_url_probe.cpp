// The public WebSocket URL check: host extraction, resolution and the
// self-dial of /healthz/id.

#include "vumo/runtime/api/ws_url_probe.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "vumo/base/utf8.hpp"
#include "vumo/runtime/api/health.hpp"
#include "vumo/runtime/outbound/fetch_call.hpp"

namespace vumo::runtime::api {

namespace {

constexpr size_t kProbeReadLimit = 4096;
constexpr size_t kProbeQuoteLimit = 128;
constexpr long kProbeTimeoutMs = 5000;

std::string_view after_scheme(std::string_view url) {
  const size_t at = url.find("://");
  return at == std::string_view::npos ? std::string_view() : url.substr(at + 3);
}

std::string_view authority_of(std::string_view rest) { return rest.substr(0, rest.find_first_of("/?")); }

struct Resolved {
  std::vector<std::string> addresses;
  std::optional<std::string> error;
};

Resolved resolve_443(const std::string& host) {
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(name.c_str(), "443", &hints, &found);
  if (rc != 0) return {{}, std::string(gai_strerror(rc))};
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
  Resolved out;
  for (const addrinfo* a = found; a; a = a->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (a->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr, buf, sizeof buf);
      out.addresses.push_back(fmt::format("{}:443", buf));
    } else if (a->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr, buf, sizeof buf);
      out.addresses.push_back(fmt::format("[{}]:443", buf));
    }
  }
  std::sort(out.addresses.begin(), out.addresses.end());
  out.addresses.erase(std::unique(out.addresses.begin(), out.addresses.end()), out.addresses.end());
  return out;
}

struct ProbeBody {
  std::string text;
  bool capped = false;
};

size_t on_probe_body(char* data, size_t size, size_t n, void* self) {
  auto* body = static_cast<ProbeBody*>(self);
  const size_t len = size * n;
  const size_t room = kProbeReadLimit - body->text.size();
  body->text.append(data, std::min(len, room));
  if (len > room) {
    body->capped = true;
    return 0;  // enough read: stop the transfer
  }
  return len;
}

// The body of {base}/healthz/id, or the failure's detail.
std::variant<std::string, std::string> self_dial(const std::string& base) {
  outbound::detail::ensure_curl_global();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy)
    return std::variant<std::string, std::string>(std::in_place_index<1>, "http client build failed: curl_easy_init");
  const std::string url = base + "/healthz/id";
  char error[CURL_ERROR_SIZE] = {};
  ProbeBody body;
  curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, kProbeTimeoutMs);
  curl_easy_setopt(easy.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &on_probe_body);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
  const CURLcode rc = curl_easy_perform(easy.get());
  if (rc == CURLE_OK || (rc == CURLE_WRITE_ERROR && body.capped))
    return std::variant<std::string, std::string>(std::in_place_index<0>, std::move(body.text));
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
  std::string text = error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(rc));
  if (status > 0) text = "body read failed: " + text;
  return std::variant<std::string, std::string>(std::in_place_index<1>, std::move(text));
}

}  // namespace

std::optional<std::string> ws_url_host(std::string_view url) {
  std::string_view rest = after_scheme(url);
  if (url.find("://") == std::string_view::npos) return std::nullopt;
  rest = rest.substr(0, rest.find("://"));
  rest = authority_of(rest);
  const size_t colon = rest.rfind(':');
  if (colon != std::string_view::npos && rest.find_first_not_of("0123456789", colon + 1) == std::string_view::npos)
    rest = rest.substr(0, colon);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

std::optional<std::string> ws_url_probe_base(std::string_view url) {
  const size_t at = url.find("://");
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view scheme = url.substr(0, at);
  std::string_view mapped;
  if (scheme == "ws" || scheme == "http") {
    mapped = "http";
  } else if (scheme == "wss" || scheme == "https") {
    mapped = "https";
  } else {
    return std::nullopt;
  }
  return fmt::format("{}://{}", mapped, authority_of(url.substr(at + 3)));
}

std::string quote_probe_answer(std::string_view answer) {
  const std::string quoted = base::debug_quoted(base::utf8_cut_bytes(answer, kProbeQuoteLimit));
  // debug_quoted wraps the text in quotes; the message supplies its own.
  return quoted.size() >= 2 ? quoted.substr(1, quoted.size() - 2) : quoted;
}

WsUrlVerdict check_public_ws_url(const std::string& url, bool hosted) {
  return check_public_ws_url(url, hosted, boot_id());
}

WsUrlVerdict check_public_ws_url(const std::string& raw, bool hosted, const std::string& own_boot_id) {
  const std::string url(base::utf8_trim(raw));
  if (url.empty()) {
    if (hosted) return ws_url::EmptyHosted{};
    return ws_url::Local{};
  }
  const auto host = ws_url_host(url);
  if (!host) return ws_url::Unresolvable{url, "no host component in URL"};
  Resolved resolved = resolve_443(*host);
  if (resolved.error) return ws_url::Unresolvable{url, *resolved.error};
  if (resolved.addresses.empty()) return ws_url::Unresolvable{url, "resolved to zero addresses"};
  const auto base = ws_url_probe_base(url);
  if (!base) return ws_url::Unreachable{url, std::move(resolved.addresses), "unsupported URL scheme"};
  auto answer = self_dial(*base);
  if (answer.index() == 1) return ws_url::Unreachable{url, std::move(resolved.addresses), std::get<1>(answer)};
  const std::string body(base::utf8_trim(base::utf8_lossy(std::get<0>(answer))));
  if (body == own_boot_id) return ws_url::Verified{*host};
  return ws_url::Foreign{url, std::move(resolved.addresses), quote_probe_answer(body)};
}

std::string ws_url_warning(const WsUrlVerdict& verdict) {
  struct Text {
    std::string operator()(const ws_url::Verified& v) const {
      return fmt::format("ws_url.verified — public_ws_url self-dial returned this box's boot id (host '{}' reaches us)",
                         v.host);
    }
    std::string operator()(const ws_url::EmptyHosted&) const {
      return "ws_url.empty_hosted — this box carries hosted markers (owner org / require-auth) but has NO "
             "public_ws_url: GET /api/v1/connect-info will tell REMOTE clients to dial ws://<engine_bind> — their "
             "OWN localhost. Set public_ws_url in config.toml.";
    }
    std::string operator()(const ws_url::Local&) const {
      return "ws_url.local — no public_ws_url configured; connect-info serves ws://<engine_bind> (local dev)";
    }
    std::string operator()(const ws_url::Unresolvable& v) const {
      return fmt::format(
          "ws_url.unresolvable — configured public_ws_url '{}' does not resolve ({}): every remote client handed "
          "this URL will fail to find this box. config.toml survives redeploys — fix it there.",
          v.url, v.detail);
    }
    std::string operator()(const ws_url::Unreachable& v) const {
      return fmt::format(
          "ws_url.unreachable — configured public_ws_url '{}' resolves to [{}] but the self-dial could not connect "
          "({}): clients dialing this address hang against a dead or filtered host and THIS ENGINE NEVER SEES A "
          "SOCKET. Stale DNS / retired IP is the known cause — config.toml survives redeploys, fix it there.",
          v.url, fmt::join(v.addresses, ", "), v.detail);
    }
    std::string operator()(const ws_url::Foreign& v) const {
      return fmt::format(
          "ws_url.foreign — configured public_ws_url '{}' resolves to [{}] and ANSWERS, but with a DIFFERENT box's "
          "boot id ('{}'): this name points at some other live box. Clients will connect to the wrong engine.",
          v.url, fmt::join(v.addresses, ", "), v.boot_id);
    }
  };
  return std::visit(Text{}, verdict);
}

}  // namespace vumo::runtime::api
