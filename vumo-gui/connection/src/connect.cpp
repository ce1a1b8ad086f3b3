#include "vumo/gui/connection/connect.hpp"

#include <cstdio>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vumo/base/encoding.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/common/sink_events.hpp"
#include "vumo/gui/connection/local_config.hpp"
#include "vumo/gui/connection/targets.hpp"
#include "vumo/gui/connection/text.hpp"
#include "vumo/net/net_helpers.hpp"

namespace vumo::gui::connection {
namespace {

using nlohmann::json;

std::optional<uint64_t> protocol_id_of(const json& body) {
  auto it = body.find("protocol_id");
  if (it == body.end() || !it->is_number_unsigned()) {
    if (it != body.end() && it->is_number_integer() && it->get<int64_t>() >= 0) return it->get<uint64_t>();
    return std::nullopt;
  }
  return it->get<uint64_t>();
}

}  // namespace

std::optional<std::string> engine_api_base_url(const common::ConnectTarget& target) {
  if (const auto* remote = std::get_if<common::RemoteTarget>(&target)) {
    std::string base(strip_trailing_slashes(trim(remote->url)));
    if (base.empty()) return std::nullopt;
    return base;
  }
  return "http://" + webhook_host(std::get<common::LocalTarget>(target));
}

base::Result<DialPlan> read_connect_info(std::string_view url, std::string_view body_text, std::string_view shown_url) {
  const std::string text(body_text);
  json body;
  try {
    body = json::parse(text);
  } catch (const json::exception& e) {  // a syntax error, or a number out of range
    return base::Err("GET {}: bad JSON ({}): {}", url, e.what(), text);
  }
  if (!body.is_object()) body = json::object();
  DialPlan plan;
  auto ws = body.find("ws_url");
  if (ws == body.end() || !ws->is_string()) return base::Err("connect-info missing ws_url: {}", text);
  plan.ws_url = ws->get<std::string>();
  if (!plan.ws_url.starts_with("ws://") && !plan.ws_url.starts_with("wss://")) {
    return base::Err("connect-info ws_url '{}' is not a ws://|wss:// URL", plan.ws_url);
  }
  auto id = protocol_id_of(body);
  if (!id) return base::Err("connect-info missing protocol_id: {}", text);
  plan.protocol_id = *id;
  if (body.contains("netcode_key")) {
    return base::Err("connect-info offers a netcode key; refusing (this client dials with engine-minted tokens only)");
  }
  auto token = body.find("connect_token");
  std::optional<std::vector<uint8_t>> bytes;
  if (token != body.end() && token->is_string()) {
    if (auto decoded = base::base64_decode(token->get<std::string>())) bytes = std::move(*decoded);
  }
  if (!bytes || bytes->size() != kConnectTokenBytes) return base::Err("connect-info missing connect_token: {}", text);
  plan.connect_token = std::move(*bytes);
  std::printf("[NET] connect-info from %.*s: ws_url=%s protocol_id=%llu\n", static_cast<int>(shown_url.size()),
              shown_url.data(), plan.ws_url.c_str(), static_cast<unsigned long long>(plan.protocol_id));
  std::fflush(stdout);
  if (plan.protocol_id != net::kProtocolId) {
    return base::Err(
        "version mismatch \u2014 this swarm speaks a different JAXO wire (protocol {}) than your app (protocol {}). "
        "Update your JAXO app (and/or the swarm's engine) to matching versions, then reconnect. Small commands may "
        "appear to work, but pasting/stamping and other rich actions would be silently dropped.",
        plan.protocol_id, net::kProtocolId);
  }
  return plan;
}

base::Result<DialPlan> fetch_connect_info(common::HttpClient& http, std::string_view base, std::string_view bearer,
                                          std::string_view shown_url, std::stop_token stop) {
  const std::string url = std::string(strip_trailing_slashes(base)) + "/api/v1/connect-info";
  common::HttpRequest req;
  req.url = url;
  req.headers = {{"authorization", "Bearer " + trim(bearer)}};
  common::HttpLimits limits;
  limits.timeout = kConnectInfoTimeout;
  limits.stop = std::move(stop);
  auto answer = http.request(req, limits);
  if (!answer) {
    // The credential rule's refusal stands on its own.
    if (answer.error().starts_with("refusing to send credentials")) return std::move(answer).take_error();
    return base::Err("GET {} failed: {}", url, answer.error());
  }
  if (answer->status < 200 || answer->status > 299) {
    return base::Err("GET {} answered {}: {}", url, status_text(answer->status), answer->body);
  }
  return read_connect_info(url, answer->body, shown_url);
}

std::optional<std::string> fetch_principal_id(common::HttpClient& http, const std::optional<std::string>& base,
                                              const std::optional<std::string>& session, std::stop_token stop) {
  if (!base || !session) return std::nullopt;
  common::HttpRequest req;
  req.url = std::string(strip_trailing_slashes(*base)) + "/auth/whoami";
  req.headers = {{"authorization", "Bearer " + trim(*session)}};
  common::HttpLimits limits;
  limits.timeout = kWhoamiTimeout;
  limits.stop = std::move(stop);
  auto answer = http.request(req, limits);
  if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
  auto body = json::parse(answer->body, nullptr, false);
  if (!body.is_object() || !body.contains("principal_id") || !body["principal_id"].is_string()) return std::nullopt;
  return body["principal_id"].get<std::string>();
}

base::Result<DialPlan> connect_to_swarm(const SessionSources& sources, const common::ConnectTarget& target,
                                        std::stop_token stop) {
  if (!sources.http) return base::Err("http client build failed: none");
  const std::string& name = common::target_name(target);
  const std::optional<std::string> base = engine_api_base_url(target);
  std::optional<std::string> session;
  std::optional<std::string> bearer;
  std::string shown_url;
  if (const auto* remote = std::get_if<common::RemoteTarget>(&target)) {
    const bool jwt = sources.access_token && sources.access_token().has_value();
    common::emit_gui_log_event(
        "INFO", "connect", fmt::format("event=resolve swarm={} http_base={} jaxo_jwt={}", name, base.has_value(), jwt));
    session = box_session_for(sources, name, base, stop);
    bearer = session ? session : engine_api_key_without_session(sources, name);
    if (!bearer) {
      if (!jwt)
        return base::Err("connect '{}': you appear signed out. Sign in with your JAXO account and try again.", name);
      if (!base) {
        return base::Err(
            "connect '{}': this swarm has no engine address on record (internal). Re-open it from the JAXO "
            "menu.",
            name);
      }
      return base::Err(
          "connect '{}': signed in, but the swarm's engine did not grant a session (SSO exchange failed or "
          "is not enabled on that box).",
          name);
    }
    shown_url = remote->url;
  } else {
    const auto& local = std::get<common::LocalTarget>(target);
    session = box_session_for(sources, name, base, stop);
    bearer = session;
    // An engine named by address alone (not one of the client's own
    // folders) is reached with the key the environment holds for it.
    if (!bearer && local.attach_only && !local.data_dir) bearer = common::env_text("VUMO_API_KEY");
    if (!bearer) {
      auto dir = local.data_dir ? local.data_dir : client_data_dir();
      if (!dir) return base::Err("local swarm '{}': no data directory", name);
      auto config = read_private_config(std::filesystem::path(*dir) / "config.toml");
      if (!config) return std::move(config).take_error();
      if (!config->api_key || config->api_key->empty()) {
        return base::Err("local swarm '{}': {}/config.toml holds no api_key", name, *dir);
      }
      bearer = config->api_key;
    }
    shown_url = *base;
  }
  // A remote url is asked as stored, only its trailing "/" removed.
  std::string request_base = base.value_or("");
  if (const auto* remote = std::get_if<common::RemoteTarget>(&target)) {
    request_base = std::string(strip_trailing_slashes(remote->url));
  }
  auto plan = fetch_connect_info(*sources.http, request_base, *bearer, shown_url, stop);
  if (!plan) return plan;
  plan->session_token = session;
  plan->principal = fetch_principal_id(*sources.http, base, session, stop);
  return plan;
}

}  // namespace vumo::gui::connection
