// The relay family: POST /api/v1/email/send hands one agent's e-mail to the
// control plane's relay; POST /api/v1/comms/room-token mints a voice-room
// token on the media relay's registry.

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vumo/runtime/outbound/email_relay_client.hpp"
#include "route_support.hpp"
#include "route_groups.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/core/strict_json.hpp"
#include "vumo/runtime/api/api_records.hpp"
#include "vumo/runtime/api/relay_records.hpp"
#include "vumo/media/admission.hpp"
#include "vumo/media/registry.hpp"

namespace vumo::runtime::api {

namespace asio = boost::asio;
using http::Request;
using http::Response;
using http::status;
using nlohmann::json;

namespace {

using RelayPoolPtr = std::shared_ptr<outbound::RelayCallPool>;

constexpr std::string_view kEmailRoute = "POST /api/v1/email/send";

std::string_view trimmed(std::string_view s) { return base::utf8_trim(s); }

// A present member that is not empty once trimmed, trimmed.
std::optional<std::string> nonblank(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  auto t = trimmed(*value);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The first tool the agent holds a wire or grant of any scope to, in the
// list's order.
std::optional<ApiEmailTool> wired_tool(const EmailFacility& email, const DataPart& data, const std::string& agent_id) {
  auto tools = email.tools->read();
  auto grants = data.grants->read();
  for (const ApiEmailTool& tool : *tools) {
    if (grants_allow_any(*grants, agent_id, tool.id)) return tool;
  }
  return std::nullopt;
}

std::string agent_name(const ApiContext& api, const std::string& agent_id) {
  auto agents = api.agents->read();
  for (const AgentInfo& a : *agents) {
    if (a.id == agent_id) return a.name;
  }
  return agent_id;
}

// The relay's answer as JSON: a text that is not JSON stands for
// {"message": text}.
json relay_answer_json(const std::string& body) {
  auto parsed = core::parse_json_bounded(body);
  if (parsed) return std::move(*parsed);
  return json{{"message", base::utf8_lossy(body)}};
}

// The first of "ses_message_id", "message_id", "id" the object has, when it
// is a text; a present member of another type ends the search.
std::optional<std::string> relay_message_id(const json& answer) {
  if (!answer.is_object()) return std::nullopt;
  for (const char* name : {"ses_message_id", "message_id", "id"}) {
    auto it = answer.find(name);
    if (it == answer.end()) continue;
    if (it->is_string()) return it->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

json relay_request_body(const EmailSendBody& body, const std::string& to, const outbound::EmailRelayConfig& relay,
                        const ApiEmailTool& tool) {
  json out{{"to", to}, {"subject", body.subject}, {"text", body.text}};
  if (auto reply_to = nonblank(body.reply_to)) out["reply_to"] = *reply_to;
  if (auto key = nonblank(body.idempotency_key)) out["idempotency_key"] = *key;
  if (relay.org) out["org"] = *relay.org;
  if (tool.email_from_name) out["from_name"] = *tool.email_from_name;
  return out;
}

asio::awaitable<Response> handle_post_email_send(ApiStatePtr state, RelayPoolPtr pool, Request req) {
  const ApiContext* api = state->api.get();
  if (!api || !api->relay || !api->relay->email) co_return error_answer(status::not_found, "email API not enabled");
  const EmailFacility& email = *api->relay->email;
  const AccessRequest access = access_of(*api, req);
  if (!is_authenticated(access)) co_return error_answer(status::unauthorized, "unauthorized");
  if (auto refused = deny_unready_route(access, "email")) co_return answer_of(*refused);
  auto caller = resolve_caller(access);
  if (!caller || caller->kind != principals::PrincipalKind::kAgent) {
    co_return error_answer(status::forbidden,
                           "email send requires an agent identity (cap token): the capability is a wire from an "
                           "agent to an Email tool node. Operators send through the control plane (`jaxo email "
                           "send` outside a session).");
  }
  const std::string agent_id = caller->name;
  if (!api->data) {
    co_return error_answer(
        status::service_unavailable,
        with_store_cause("email API unavailable (grant set unavailable — engine is degraded)", *api));
  }
  auto body = read_body_record<EmailSendBody>(req.body);
  if (!body) co_return error_answer(status::bad_request, "bad request body: " + body.error());
  if (trimmed(body->subject).empty() || trimmed(body->text).empty()) {
    co_return error_answer(status::bad_request, "subject and text must be non-empty");
  }
  auto tool = wired_tool(email, *api->data, agent_id);
  if (!tool) {
    co_return json_answer(status::forbidden,
                          json{{"error", "no email tool wired"},
                               {"reason",
                                "this agent holds no wire to an Email tool node — place an Email node "
                                "(builtin-email) and wire this agent to it to grant the send capability"}});
  }
  std::optional<std::string> to = nonblank(body->to);
  if (!to) to = tool->email_default_to;
  if (!to) {
    co_return error_answer(status::bad_request,
                           "no recipient: pass \"to\" in the request, or set email_default_to on the Email node");
  }
  if (!email.relay) {
    co_return error_answer(status::service_unavailable,
                           "email relay not configured on this box (VUMO_CONTROL_EMAIL_URL / "
                           "VUMO_CONTROL_EMAIL_SECRET unset)");
  }

  std::string relay_body =
      relay_request_body(*body, *to, *email.relay, *tool).dump(-1, ' ', false, json::error_handler_t::replace);
  outbound::EmailRelayConfig relay = *email.relay;
  auto calling = pool->run(std::move(relay), std::move(relay_body));
  auto sent = co_await std::move(calling);
  if (!sent) {
    co_return incident_answer(*state, status::bad_gateway, sink::EventCode::RuntimeWebhookError, kEmailRoute,
                              "the email relay is unreachable", sent.error());
  }
  const json answer = relay_answer_json(sent->body);
  if (sent->status < 200 || sent->status > 299) {
    const long code = sent->status >= 100 && sent->status <= 999 ? sent->status : 502;
    co_return json_answer(static_cast<status>(code), answer);
  }

  EmailSentNotice notice;
  notice.agent_name = agent_name(*api, agent_id);
  notice.agent_node_id = agent_id;
  notice.tool_node_id = tool->id;
  notice.to_domain = email_to_domain(*to);
  notice.message_id = relay_message_id(answer);
  notice.subject_len = body->subject.size();
  json out{{"message_id", notice.message_id ? json(*notice.message_id) : json(nullptr)},
           {"status", "sent"},
           {"to_domain", notice.to_domain}};
  (void)email.sent.send(std::move(notice));  // a closed channel is ignored: the e-mail went out
  co_return json_answer(status::ok, out);
}

// ---- POST /api/v1/comms/room-token -------------------------------------------------------------

constexpr int64_t kRoomTokenLifetimeMs = 3'600'000;

std::string_view reason_phrase(int code) { return code == 403 ? "Forbidden" : "Unauthorized"; }

asio::awaitable<Response> handle_post_comms_room_token(ApiStatePtr state, Request req) {
  const ApiContext* api = state->api.get();
  // The registry is the media relay's; without it there is nothing to mint into.
  const bool registry_missing = api && !(api->relay && api->relay->comms && api->relay->comms->registry);
  if (!state->comms || registry_missing) {
    state->log.write(base::LogLevel::Info,
                     "[media] comms.unavailable — room-token requested but comms is off (JAXO_COMMS=0 or relay "
                     "failed at boot)");
    co_return json_answer(status::not_implemented,
                          json{{"error", "comms not available on this box"}, {"code", "comms.unavailable"}});
  }
  if (!api) {
    co_return json_answer(status::not_found, json{{"error", "prompt API not enabled"}, {"code", "comms.unavailable"}});
  }
  auto caller = comms_caller(access_of(*api, req));
  if (!caller) {
    const CommsRefusal& refusal = caller.error();
    state->log.write(base::LogLevel::Warn, fmt::format("[media] {} — room-token mint refused ({} {})", refusal.code,
                                                       refusal.status, reason_phrase(refusal.status)));
    co_return json_answer(static_cast<status>(refusal.status),
                          json{{"error", "room token refused"}, {"code", refusal.code}});
  }
  const media::CommsHandle& comms = *api->relay->comms;
  const int64_t now = media::wall_clock_ms();
  media::RoomGrant grant{"board", *caller, {media::MediaKind::Audio}, now + kRoomTokenLifetimeMs, true};
  const std::string token = media::mint_room_token(*comms.registry, std::move(grant), now);
  state->log.write(base::LogLevel::Info,
                   fmt::format("[media] comms.token_minted — principal '{}' room 'board' (audio, 1h)", *caller));
  // relay_cert_sha256 lets the client pin the relay's self-signed certificate.
  co_return json_answer(status::ok,
                        json{{"comms_id", media::COMMS_FINGERPRINT},
                             {"comms_schema", media::COMMS_SCHEMA},
                             {"expires_in_ms", kRoomTokenLifetimeMs},
                             {"principal_id", *caller},
                             {"publish", json::array({media::media_kind_wire_name(media::MediaKind::Audio)})},
                             {"relay_cert_sha256", comms.relay_cert_sha256},
                             {"relay_url", state->comms->relay_url},
                             {"room", "board"},
                             {"token", token}});
}

}  // namespace

std::vector<RouteRow> relay_routes(const ApiStatePtr& state) {
  auto pool = std::make_shared<outbound::RelayCallPool>();
  return {{"POST", "/api/v1/comms/room-token",
           [state](Request req) { return handle_post_comms_room_token(state, std::move(req)); }},
          {"POST", "/api/v1/email/send",
           [state, pool](Request req) { return handle_post_email_send(state, pool, std::move(req)); }}};
}

}  // namespace vumo::runtime::api
