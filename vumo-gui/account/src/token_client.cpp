#include "vumo/gui/account/token_client.hpp"

#include <regex>

#include <nlohmann/json.hpp>

#include "vumo/base/utf8.hpp"
#include "vumo/gui/account/control_request.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/common/http_client.hpp"

#ifndef VUMO_CONTROL_PLANE_URL
#define VUMO_CONTROL_PLANE_URL "https://control.vumo.dev"
#endif

namespace vumo::gui::account {
namespace {

std::string json_text(const nlohmann::json& obj, const char* key) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// One token request: POST base + path with a JSON body and no credential
// header. A status outside 2xx is named by `failed`; a transport failure by
// `transport` with the client's description.
struct TokenCall {
  const char* path;
  const char* failed;     // "login failed ({})"
  const char* transport;  // "login request failed: {}"
};

struct TokenAnswer {
  std::optional<long> status;  // none: the transport failed
  std::string text;            // the failure text, or the body
};

TokenAnswer post_token(const TokenCall& call, const nlohmann::json& body) {
  auto base = auth_base_url();
  if (!base) return {std::nullopt, base.error()};
  common::HttpRequest req{"POST", *base + call.path, {{"content-type", "application/json"}}, body.dump()};
  auto answer = common::curl_http_client()->request(req, {});
  if (!answer) return {std::nullopt, fmt::format(fmt::runtime(call.transport), answer.error())};
  return {answer->status, std::move(answer->body)};
}

bool success(long status) { return status >= 200 && status <= 299; }

base::Result<AuthSession> finish(const TokenCall& call, TokenAnswer answer) {
  if (!answer.status) return base::Err(std::move(answer.text));
  if (!success(*answer.status))
    return base::Err(fmt::format(fmt::runtime(call.failed), common::status_with_reason(*answer.status)));
  return parse_token_response(answer.text);
}

constexpr TokenCall kLogin{"/auth/login", "login failed ({})", "login request failed: {}"};
constexpr TokenCall kExchange{"/auth/cli/exchange", "token exchange failed ({})", "token exchange request failed: {}"};
constexpr TokenCall kRefresh{"/auth/token", "token refresh failed ({})", "token refresh request failed: {}"};

}  // namespace

bool control_plane_unreached(std::string_view failure) {
  for (const TokenCall* call : {&kLogin, &kExchange}) {
    std::string_view lead = call->transport;
    lead.remove_suffix(2);  // the "{}" the transport's own text goes into
    if (failure.starts_with(lead)) return true;
  }
  return false;
}

std::string_view default_auth_base_url() { return VUMO_CONTROL_PLANE_URL; }

base::Result<std::string> auth_base_url() {
  std::string base;
  if (auto env = common::env_text("JAXO_AUTH_BASE")) {
    base = *env;
    while (!base.empty() && base.back() == '/') base.pop_back();
  }
  if (base.empty()) base = std::string(default_auth_base_url());
  if (!credential_target_allowed(base)) return base::Err("refusing the control plane {}: use https", base);
  return base;
}

base::Result<AuthSession> login_with_password(const std::string& email, const std::string& password) {
  auto answer = post_token(kLogin, {{"email", email}, {"password", password}});
  if (answer.status && *answer.status == 401) return base::Err("invalid credentials");
  return finish(kLogin, std::move(answer));
}

base::Result<AuthSession> exchange_sign_in_code(const std::string& code, const std::string& code_verifier) {
  return finish(kExchange, post_token(kExchange, {{"code", code}, {"code_verifier", code_verifier}}));
}

base::Result<AuthSession, RefreshFailure> refresh_access_token(const std::string& refresh_token) {
  auto answer = post_token(kRefresh, {{"refresh_token", refresh_token}});
  const bool rejected = answer.status && (*answer.status == 401 || *answer.status == 402 || *answer.status == 403);
  auto session = finish(kRefresh, std::move(answer));
  if (!session) return RefreshFailure{rejected, session.error()};
  return std::move(*session);
}

base::Result<AuthSession> parse_token_response(std::string_view text) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return base::Err("bad token response: {}", e.what());
  }
  AuthSession s;
  if (doc.is_object()) s.access_jwt = json_text(doc, "access_jwt");
  if (s.access_jwt.empty()) return base::Err("token response missing access_jwt");
  s.refresh_token = json_text(doc, "refresh_token");
  s.email = json_text(doc, "email");
  s.org = json_text(doc, "org");
  int64_t expires_in = kDefaultExpiresIn;
  if (auto it = doc.find("expires_in"); it != doc.end() && (it->is_number_unsigned() || it->is_number_integer())) {
    const int64_t v = it->is_number_unsigned()
                          ? static_cast<int64_t>(std::min<uint64_t>(it->get<uint64_t>(), INT64_MAX))
                          : it->get<int64_t>();
    if (v >= 0) expires_in = v;
  }
  // Beyond ten years the expiry is as good as never; the bound keeps the
  // clock arithmetic from overflowing.
  constexpr int64_t kMaxExpiresIn = int64_t{10} * 365 * 24 * 3600;
  s.expires_at = std::chrono::steady_clock::now() + std::chrono::seconds(std::min(expires_in, kMaxExpiresIn));
  return s;
}

std::optional<std::vector<uint8_t>> decode_base64url(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '-')
      v = 62;
    else if (c == '_')
      v = 63;
    else
      return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out.push_back(static_cast<uint8_t>((bits >> count) & 0xFF));
    }
  }
  return out;
}

std::optional<std::string> resolve_org_id(const AuthSession& session) {
  if (!session.org.empty()) return session.org;
  const size_t dot = session.access_jwt.find('.');
  if (dot == std::string::npos) return std::nullopt;
  std::string_view payload = std::string_view(session.access_jwt).substr(dot + 1);
  payload = payload.substr(0, payload.find('.'));
  auto bytes = decode_base64url(payload);
  if (!bytes) return std::nullopt;
  auto doc = nlohmann::json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  std::string org = json_text(doc, "org");
  if (org.empty()) return std::nullopt;
  return org;
}

std::string shorten_error_body(std::string_view text) {
  // Masked before cutting, so no token survives half cut; only the part that
  // can be shown is searched.
  std::string shown(base::utf8_cut_bytes(base::utf8_trim(text), 8192));
  static const std::regex kJwt(R"(eyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+(\.[A-Za-z0-9_-]*)?)");
  static const std::regex kBearer(R"((Bearer|bearer)\s+[^\s"',;]+)");
  static const std::regex kField(
      R"re(("(access_jwt|refresh_token|access_token|token|jwt|code_verifier|password)"\s*:\s*)"[^"]*")re");
  shown = std::regex_replace(shown, kField, "$1\"***\"");
  shown = std::regex_replace(shown, kBearer, "$1 ***");
  shown = std::regex_replace(shown, kJwt, "***");
  const std::string_view trimmed = base::utf8_trim(shown);
  if (base::utf8_count(trimmed) <= 500) return std::string(trimmed);
  return std::string(base::utf8_cut_chars(trimmed, 500)) + "\u2026";
}

}  // namespace vumo::gui::account
