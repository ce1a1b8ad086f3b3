#include "vumo/gui/connection/box_sessions.hpp"

#include <boost/url/parse.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vumo/base/log.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/connection/text.hpp"

namespace vumo::gui::connection {

std::optional<std::string> url_origin(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed || !parsed->has_authority()) return std::nullopt;
  std::string scheme(parsed->scheme());
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "http" && scheme != "https") return std::nullopt;
  auto parts = common::url_parts(url);
  if (!parts) return std::nullopt;
  std::string port(parsed->port());
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  const bool v6 = parts->host.find(':') != std::string::npos;
  return fmt::format("{}://{}{}{}:{}", scheme, v6 ? "[" : "", parts->host, v6 ? "]" : "", port);
}

bool may_receive_access_token(std::string_view base, const std::vector<std::string>& hosted_boxes) {
  auto parts = common::url_parts(base);
  if (!parts) return false;
  if (parts->scheme != "https" && !(parts->scheme == "http" && common::is_loopback_host(parts->host))) return false;
  auto origin = url_origin(base);
  if (!origin) return false;
  return std::any_of(hosted_boxes.begin(), hosted_boxes.end(),
                     [&](const std::string& box) { return url_origin(box) == origin; });
}

base::Result<SsoOutcome> exchange_box_session(common::HttpClient& http, std::string_view base, std::string_view token,
                                              std::stop_token stop) {
  common::HttpRequest req;
  req.method = "POST";
  req.url = std::string(strip_trailing_slashes(base)) + "/auth/sso";
  req.headers = {{"content-type", "application/json"}};
  req.body = nlohmann::json{{"jwt", std::string(token)}}.dump();
  common::HttpLimits limits;
  limits.timeout = kSsoTimeout;
  limits.stop = std::move(stop);
  auto answer = http.request(req, limits);
  if (!answer) return base::Err("request failed: {}", answer.error());
  if (answer->status == 404 || answer->status == 501) return SsoOutcome{SsoNotEnabled{}};
  if (answer->status < 200 || answer->status > 299) {
    return base::Err("{}: {}", status_text(answer->status), answer->body);
  }
  auto body = nlohmann::json::parse(answer->body, nullptr, false);
  if (body.is_object() && body.contains("token") && body["token"].is_string()) {
    std::string session = body["token"].get<std::string>();
    if (session.size() >= 5 && session.starts_with("sess_")) return SsoOutcome{std::move(session)};
  }
  return base::Err("response missing a sess_ token: {}", answer->body);
}

const BoxSessionCache::Value* BoxSessionCache::find(const std::string& base) const {
  auto it = values_.find(base);
  return it == values_.end() ? nullptr : &it->second;
}

namespace {

std::optional<std::string> exchanged_session(const SessionSources& sources, const std::string& name,
                                             const std::string& base, std::stop_token stop) {
  if (!sources.access_token || !sources.http || !sources.cache) return std::nullopt;
  auto token = sources.access_token();
  if (!token) return std::nullopt;
  const std::vector<std::string> boxes = sources.hosted_boxes ? sources.hosted_boxes() : std::vector<std::string>{};
  if (!may_receive_access_token(base, boxes)) return std::nullopt;

  BoxSessionCache& cache = *sources.cache;
  auto lock = cache.lock();
  const BoxSessionCache::Value* held = cache.find(base);
  const bool had_session = held != nullptr && held->session.has_value();
  std::optional<std::string> session;
  if (held != nullptr && cache.now() - held->at < kBoxSessionTtl) {
    if (!held->session) return std::nullopt;
    session = held->session;
  } else {
    auto outcome = exchange_box_session(*sources.http, base, *token, stop);
    if (!outcome) {
      base::write_stderr_line(
          fmt::format("[NET] SSO exchange at {}/auth/sso failed ({}) \u2014 falling back", base, outcome.error()));
      return std::nullopt;
    }
    if (std::holds_alternative<SsoNotEnabled>(*outcome)) {
      cache.put(base, {std::nullopt, cache.now()});
      return std::nullopt;
    }
    session = std::get<std::string>(*outcome);
    cache.put(base, {session, cache.now()});
  }
  if (!had_session) {
    std::printf("[NET] SSO: exchanged JAXO JWT for a box session at %s/auth/sso\n", base.c_str());
    std::fflush(stdout);
    if (sources.store.remember_session) {
      if (auto saved = sources.store.remember_session(name, trim(*session)); !saved) {
        base::write_stderr_line(fmt::format(
            "[NET] could not persist the box session for '{}' ({}) \u2014 this run is fine, the next launch will "
            "need a fresh sign-in",
            name, saved.error()));
      }
    }
  }
  return session;
}

}  // namespace

std::optional<std::string> box_session_for(const SessionSources& sources, const std::string& name,
                                           const std::optional<std::string>& base, std::stop_token stop) {
  if (auto env = common::env_text("VUMO_SESSION_TOKEN")) {
    std::string t = trim(*env);
    if (!t.empty()) return t;
  }
  if (base) {
    if (auto session = exchanged_session(sources, name, *base, stop)) return session;
  }
  if (!sources.store.load) return std::nullopt;
  auto entry = find_swarm(sources.store.load(), name);
  if (entry && entry->session_token && !entry->session_token->empty()) return entry->session_token;
  return std::nullopt;
}

}  // namespace vumo::gui::connection
