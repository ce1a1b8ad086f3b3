// POST /auth/sso: a control JWT, checked against the key set the engine
// fetched at start, becomes a box session exactly as a password login's.

#include <fmt/format.h>

#include <string>

#include "route_groups.hpp"
#include "sso_request.hpp"
#include "vumo/runtime/api/account_routes.hpp"
#include "vumo/runtime/principals/sso.hpp"

namespace vumo::runtime::api {

namespace {

namespace asio = boost::asio;
using http::Request;
using http::Response;
using http::status;
using nlohmann::json;

Response sso_refusal(status code, std::string_view text, std::string_view sso_code) {
  return json_answer(code, json{{"error", text}, {"code", sso_code}});
}

const char* kind_name(principals::PrincipalKind kind) {
  return kind == principals::PrincipalKind::kAgent ? "Agent" : "User";
}

const char* role_name(principals::Role role) {
  switch (role) {
    case principals::Role::kOwner:
      return "Owner";
    case principals::Role::kAdmin:
      return "Admin";
    case principals::Role::kMember:
      return "Member";
    case principals::Role::kGuest:
      return "Guest";
  }
  return "Guest";
}

std::string memberships_text(const principals::Claims& claims) {
  std::string out;
  for (const auto& m : claims.memberships) {
    if (!out.empty()) out += ", ";
    out += m.org + ":" + m.role;
  }
  return out;
}

asio::awaitable<Response> handle_post_sso(ApiStatePtr state, Request req) {
  if (!state->api) co_return error_answer(status::not_found, "auth API not enabled");
  const auto& principals = state->api->principals;
  if (!principals || !principals->auth_store) {
    co_return error_answer(status::service_unavailable, "auth unavailable (no durable store)");
  }
  const auto& log = state->log;
  // The settings come first: with single sign-on off, nothing about the
  // request matters.
  const auto sso = principals->sso.get();
  if (!sso) {
    log.write(base::LogLevel::Warn,
              "[auth] sso.not_configured — POST /auth/sso answered 501: SSO is OFF on this box (JAXO_SSO=0, or "
              "the JWKS fetch failed at boot — see the boot log posture line); box is local-only");
    co_return sso_refusal(status::not_implemented, "sso not configured", "sso.not_configured");
  }
  const principals::SsoVerifier& verifier = *sso;

  auto token = sso_token_of_request(req.header("authorization"), req.body);
  if (!token) {
    log.write(base::LogLevel::Warn,
              "[auth] sso.no_jwt — POST /auth/sso answered 401: no Authorization: Bearer and no {jwt} body field");
    co_return sso_refusal(status::unauthorized, "no jwt presented", "sso.no_jwt");
  }

  // Neither the token nor why it failed is logged: the line must not help
  // anyone holding a stolen or forged token.
  auto claims = principals::verify_control_jwt(verifier, *token, principals::runtime_now_ms() / 1000);
  if (!claims) {
    log.write(base::LogLevel::Warn,
              fmt::format("[auth] sso.verify_failed — POST /auth/sso answered 401: JWT failed verification (bad "
                          "signature, expired, alg mismatch, or iss != expected). expected_iss='{}' (iss is "
                          "EXACT-matched — a trailing-slash difference fails); token not logged",
                          verifier.issuer));
    co_return sso_refusal(status::unauthorized, "invalid or expired jwt", "sso.verify_failed");
  }

  const auto& owner_org = principals->owner_org;
  if (owner_org && !principals::is_member_of(*claims, *owner_org)) {
    log.write(base::LogLevel::Warn,
              fmt::format("[auth] sso.not_member — POST /auth/sso answered 403: verified principal '{}' is not a "
                          "member of this box's owning org. presented org='{}' memberships=[{}] owner_org='{}'",
                          claims->sub, claims->org, memberships_text(*claims), *owner_org));
    co_return sso_refusal(status::forbidden, "not a member of this swarm's org", "sso.not_member");
  }
  const principals::Role role = principals::sso_session_role(*claims, owner_org);
  auto principal = principals::session_principal(*claims);
  log.write(base::LogLevel::Info,
            fmt::format("[auth] sso.ok — /auth/sso exchanged a verified control JWT for a box session: principal "
                        "'{}' kind {} role {}",
                        principal.id, kind_name(principal.kind), role_name(role)));
  const std::optional<principals::Role> session_role = role;
  co_return co_await persist_issued_session(state, std::move(principal), session_role);
}

}  // namespace

std::vector<RouteRow> sso_routes(const ApiStatePtr& state) {
  return {{"POST", "/auth/sso", [state](Request req) { return handle_post_sso(state, std::move(req)); }}};
}

}  // namespace vumo::runtime::api
