#include "vumo/runtime/api/request_access.hpp"

#include "route_support.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "vumo/base/log.hpp"
#include "vumo/base/setting_env.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/sink/sink.hpp"
#include "vumo/sink/terminal.hpp"

namespace vumo::runtime::api {

namespace {

using nlohmann::json;

constexpr std::string_view kAgentKind = "Agent";

void log_line(const AccessRequest& req, const std::string& line) {
  if (req.write_line) {
    req.write_line(line);
  } else {
    write_auth_line(line);
  }
}

std::optional<std::string> request_bearer(const AccessRequest& req) {
  if (!req.headers.authorization) return std::nullopt;
  return principals::bearer_token(std::string_view(*req.headers.authorization));
}

// The registry is a handle: a copy shares its tables and lets a const request
// call the registry's validating (and expiring) operations.
std::optional<principals::PrincipalRegistry> registry_of(const AccessRequest& req) {
  if (!req.api || !req.api->principals) return std::nullopt;
  return req.api->principals->registry;
}

std::optional<std::pair<principals::Principal, principals::Role>> session_with_role(const AccessRequest& req,
                                                                                    std::string_view token) {
  auto registry = registry_of(req);
  if (!registry) return std::nullopt;
  return registry->validate_with_role(token, req.now_ms);
}

bool is_admin_key(const AccessRequest& req, const std::optional<std::string>& token) {
  return req.api && token && principals::credential_kind(*token) == principals::CredentialKind::kAdminKey &&
         principals::bearer_is_api_key(*token, req.api->api_key);
}

std::shared_ptr<const std::vector<NodeInfo>> nodes_of(const ApiContext& api) {
  if (!api.nodes) return std::make_shared<const std::vector<NodeInfo>>();
  return api.nodes->read();
}

std::shared_ptr<const GrantsMap> grants_of(const ApiContext& api) {
  if (!api.data || !api.data->grants) return std::make_shared<const GrantsMap>();
  return api.data->grants->read();
}

void send_denial(const AccessRequest& req, wires::DataDeniedNotice notice) {
  if (req.api && req.api->data) (void)req.api->data->denials.send(std::move(notice));
}

// The node of `kind` whose name equals `text`, else the one whose id does.
const NodeInfo* find_by_name_then_id(const std::vector<NodeInfo>& nodes, std::string_view kind, std::string_view text) {
  for (const auto& n : nodes) {
    if (n.kind == kind && n.name == text) return &n;
  }
  for (const auto& n : nodes) {
    if (n.kind == kind && n.id == text) return &n;
  }
  return nullptr;
}

bool any_node_with_id(const std::vector<NodeInfo>& nodes, std::string_view id) {
  return std::any_of(nodes.begin(), nodes.end(), [&](const NodeInfo& n) { return n.id == id; });
}

principals::JsonAnswer error_json(int status, std::string_view text) {
  return {status, json{{"error", std::string(text)}}};
}

principals::JsonAnswer identity_mismatch_answer() { return error_json(403, "agent identity mismatch"); }
principals::JsonAnswer no_access_wire_answer() { return error_json(403, "no access wire"); }
principals::JsonAnswer unauthorized_answer() { return error_json(401, "unauthorized"); }

}  // namespace

// ---- lines -------------------------------------------------------------------------------------

void write_auth_line(std::string_view line) {
  sink::terminal_line(sink::Severity::Warn, line);
  sink::Fields fields;
  fields.detail = std::string(line);
  sink::sink_emit(sink::Severity::Warn, sink::EventCode::RuntimeAuthError, std::move(fields));
}

// ---- who is calling ------------------------------------------------------------------------------

std::optional<ApiCaller> resolve_caller(const AccessRequest& req) {
  if (!req.api) return std::nullopt;
  const auto token = request_bearer(req);
  if (!token) return std::nullopt;
  auto registry = registry_of(req);
  switch (principals::credential_kind(*token)) {
    case principals::CredentialKind::kSession: {
      if (!registry) return std::nullopt;
      auto who = registry->validate(*token, req.now_ms);
      if (!who) return std::nullopt;
      return ApiCaller{std::move(who->id), who->kind};
    }
    case principals::CredentialKind::kCapability: {
      if (auto agent = principals::agent_for_token(req.api->caps, registry ? &*registry : nullptr, *token))
        return ApiCaller{std::move(*agent), principals::PrincipalKind::kAgent};
      if (!registry) return std::nullopt;
      auto who = registry->validate(*token, req.now_ms);
      if (!who || who->kind != principals::PrincipalKind::kAgent) return std::nullopt;
      return ApiCaller{std::move(who->id), principals::PrincipalKind::kAgent};
    }
    default:
      return std::nullopt;
  }
}

bool is_authenticated(const AccessRequest& req) {
  if (!req.api) return false;
  const auto token = request_bearer(req);
  if (!token) return false;
  switch (principals::credential_kind(*token)) {
    case principals::CredentialKind::kMintReference:
    case principals::CredentialKind::kEndpoint:
      return false;
    case principals::CredentialKind::kSession:
    case principals::CredentialKind::kCapability:
      return resolve_caller(req).has_value();
    case principals::CredentialKind::kAdminKey:
      return principals::bearer_is_api_key(*token, req.api->api_key);
  }
  return false;
}

AgentIdentity api_identity_check(const AccessRequest& req) {
  using Kind = AgentIdentity::Kind;
  const auto claim =
      req.headers.agent ? principals::agent_header_claim(std::string_view(*req.headers.agent)) : std::nullopt;
  auto caller = resolve_caller(req);
  if (!caller) {
    if (!claim) return {Kind::kNone, {}};
    log_line(req, fmt::format("[VUMO] auth-shadow: UNPROVEN agent attribution '{}' (shared api_key + header); "
                              "migrate this caller to its per-agent cap token",
                              *claim));
    return {Kind::kAttributed, *claim};
  }
  if (!claim) return {Kind::kProven, std::move(caller->name)};

  // A claim naming the proven name itself agrees even before the engine has
  // published the caller's node.
  bool agrees = *claim == caller->name;
  if (!agrees) {
    const auto nodes = nodes_of(*req.api);
    agrees = std::any_of(nodes->begin(), nodes->end(), [&](const NodeInfo& n) {
      return n.id == caller->name && (*claim == n.id || *claim == n.name);
    });
  }
  if (agrees) return {Kind::kProven, std::move(caller->name)};

  log_line(req, fmt::format("[VUMO] auth-shadow: x-vumo-agent '{}' DISAGREES with the cap-token identity '{}' — "
                            "proven identity wins{}",
                            *claim, caller->name, req.api->strict_agent ? "; STRICT mode: rejecting" : ""));
  if (req.api->strict_agent) return {Kind::kReject, {}};
  return {Kind::kProven, std::move(caller->name)};
}

std::string_view principal_kind_label(const AccessRequest& req) {
  if (auto caller = resolve_caller(req)) return caller->kind == principals::PrincipalKind::kAgent ? "agent" : "user";
  return is_authenticated(req) ? "admin" : "anonymous";
}

// ---- family checks ---------------------------------------------------------------------------------

std::optional<principals::JsonAnswer> deny_unready_route(const AccessRequest& req, std::string_view route) {
  auto caller = resolve_caller(req);
  if (!caller || caller->kind == principals::PrincipalKind::kAgent) return std::nullopt;
  log_line(req, fmt::format("[VUMO] authz-deny: {} principal '{}' denied on not-ready route '{}' (Slice B "
                            "fail-closed; per-principal authZ lands in #146)",
                            principals::principal_kind_word(caller->kind), caller->name, route));
  return principals::JsonAnswer{403, json{{"error", "forbidden"},
                                          {"reason", "route not yet authorized for this principal (Slice B; #146)"},
                                          {"route", std::string(route)}}};
}

std::optional<principals::Role> session_role(const AccessRequest& req) {
  const auto token = request_bearer(req);
  if (!token || principals::credential_kind(*token) != principals::CredentialKind::kSession) return std::nullopt;
  auto who = session_with_role(req, *token);
  if (!who) return std::nullopt;
  return who->second;
}

std::optional<PlainAnswer> metrics_gate(const AccessRequest& req) {
  const PlainAnswer unauthorized{401, "unauthorized"};
  const auto token = request_bearer(req);
  if (!req.api || !token) return unauthorized;
  switch (principals::credential_kind(*token)) {
    case principals::CredentialKind::kSession: {
      auto who = session_with_role(req, *token);
      if (!who) return unauthorized;
      if (who->second == principals::Role::kGuest)
        return PlainAnswer{403, "forbidden: guest sessions do not read box stats"};
      return std::nullopt;
    }
    case principals::CredentialKind::kCapability:
      // Refused whether or not the token is valid: box stats are not an
      // agent's to read without a wire that says so.
      log_line(req, "[VUMO] /metrics: agent cap-token denied (box stats need a capability wire)");
      return PlainAnswer{403, "forbidden: box stats are not agent-visible by default"};
    case principals::CredentialKind::kMintReference:
    case principals::CredentialKind::kEndpoint:
      return unauthorized;
    case principals::CredentialKind::kAdminKey:
      if (principals::bearer_is_api_key(*token, req.api->api_key)) return std::nullopt;
      return unauthorized;
  }
  return unauthorized;
}

base::Result<std::string, CommsRefusal> comms_caller(const AccessRequest& req) {
  const CommsRefusal unauthorized{401, "comms.unauthorized"};
  const auto token = request_bearer(req);
  if (!req.api || !token) return unauthorized;
  switch (principals::credential_kind(*token)) {
    case principals::CredentialKind::kSession: {
      auto who = session_with_role(req, *token);
      if (!who) return unauthorized;
      if (who->second == principals::Role::kGuest) return CommsRefusal{403, "comms.role_denied"};
      return std::move(who->first.id);
    }
    case principals::CredentialKind::kCapability:
      return CommsRefusal{403, "comms.agent_needs_grant"};
    case principals::CredentialKind::kMintReference:
    case principals::CredentialKind::kEndpoint:
      return unauthorized;
    case principals::CredentialKind::kAdminKey:
      if (principals::bearer_is_api_key(*token, req.api->api_key)) return std::string("local-owner");
      return unauthorized;
  }
  return unauthorized;
}

std::string_view secret_operation_word(SecretOperation op) {
  switch (op) {
    case SecretOperation::kList:
      return "list";
    case SecretOperation::kWrite:
      return "write";
    case SecretOperation::kRead:
      return "read";
  }
  return "read";
}

base::Result<SecretGatePass, principals::JsonAnswer> secret_api_gate(const AccessRequest& req, SecretOperation op) {
  if (!req.api) return error_json(404, "secret API not enabled");
  if (!is_authenticated(req)) return unauthorized_answer();
  if (auto token = principals::session_bearer(request_bearer(req))) {
    auto who = session_with_role(req, *token);
    if (who && who->first.kind == principals::PrincipalKind::kUser &&
        (who->second == principals::Role::kMember || who->second == principals::Role::kGuest)) {
      const char* role = principals::role_word(who->second);
      log_line(req, fmt::format("[VUMO] authz-deny: user '{}' role '{}' denied secret:{} (secret_permits; PR1)",
                                who->first.id, role, secret_operation_word(op)));
      return principals::JsonAnswer{
          403, json{{"error", "forbidden"},
                    {"reason", fmt::format("role '{}' may not {} secrets", role, secret_operation_word(op))},
                    {"code", "secret.role_denied"},
                    {"route", "secret"}}};
    }
  }
  if (!req.api->data || !req.api->secrets)
    return error_json(
        503, with_store_cause("secret API unavailable (database failed to open — engine is degraded)", *req.api));
  return SecretGatePass(&*req.api->data, &*req.api->secrets);
}

base::Result<SecretAccess, principals::SecretAccessError> check_secret_access(const AccessRequest& req,
                                                                              const SecretGatePass& pass,
                                                                              std::optional<std::string_view> reveal,
                                                                              std::string_view vault,
                                                                              SecretOperation op) {
  using Error = principals::SecretAccessError;
  const AgentIdentity who = api_identity_check(req);
  if (who.rejected()) return Error{Error::Kind::kIdentityMismatch, {}, {}, {}};
  // Only a proven agent reads as itself; an unproven claim leaves the
  // request to be judged by its own credential (the admin key, which the
  // gate has checked).
  const std::optional<std::string> identity = who.proven();

  const auto nodes = nodes_of(*req.api);
  const std::string wanted = principals::identifier_form(vault);
  std::string vault_id = principals::vault_node_name(vault);
  for (const auto& n : *nodes) {
    if (n.kind == "Vault" && (n.id == vault || principals::identifier_form(n.name) == wanted)) {
      vault_id = n.id;
      break;
    }
  }
  const bool vault_exists = any_node_with_id(*nodes, vault_id);

  if (identity) {
    if (!vault_exists) return Error{Error::Kind::kVaultNotFound, std::string(vault), {}, {}};
    const NodeInfo* agent = find_node_of_kind(*nodes, kAgentKind, *identity);
    if (!agent) return Error{Error::Kind::kIdentityUnresolved, {}, *identity, {}};
    const auto scope = static_cast<principals::Scope>(static_cast<uint8_t>(op) + 3);
    if (grants_allow(*grants_of(*req.api), agent->id, vault_id, scope))
      return SecretAccess{SecretAccess::Kind::kAgent, *identity, agent->id};
    return Error{Error::Kind::kNoGrant, std::string(vault), {}, agent->name};
  }

  // Holding the gate's pass means the request authenticated, so without a
  // proven agent this is the admin key.
  (void)pass;
  if (reveal && (*reveal == "1" || *reveal == "true")) return SecretAccess{SecretAccess::Kind::kBreakGlass, {}, {}};
  return Error{Error::Kind::kAdminWriteAndGrant, std::string(vault), {}, {}};
}

std::string_view data_operation_word(DataOperation op) {
  switch (op) {
    case DataOperation::kList:
      return "list";
    case DataOperation::kRead:
      return "read";
    case DataOperation::kWrite:
      return "write";
  }
  return "read";
}

namespace {

principals::Scope data_scope(DataOperation op) {
  switch (op) {
    case DataOperation::kList:
      return principals::Scope::kDataList;
    case DataOperation::kRead:
      return principals::Scope::kDataRead;
    case DataOperation::kWrite:
      return principals::Scope::kDataWrite;
  }
  return principals::Scope::kDataRead;
}

// A request that carries no proven agent: the admin key acts with full
// access; nothing else does, whatever its agent header claims.
template <class Access>
base::Result<Access, principals::JsonAnswer> without_agent(const AccessRequest& req, Access full) {
  if (is_admin_key(req, request_bearer(req))) return full;
  return unauthorized_answer();
}

}  // namespace

base::Result<DataAccess, principals::JsonAnswer> check_data_access(const AccessRequest& req, std::string_view key,
                                                                   DataOperation op) {
  if (!req.api) return unauthorized_answer();
  const std::string_view op_word = data_operation_word(op);
  if (auto token = principals::session_bearer(request_bearer(req))) {
    auto who = session_with_role(req, *token);
    if (who && who->first.kind == principals::PrincipalKind::kUser) {
      if (who->second == principals::Role::kOwner || who->second == principals::Role::kAdmin)
        return DataAccess{DataAccess::Kind::kUser, who->first.id, std::nullopt, std::nullopt};
      const char* role = principals::role_word(who->second);
      log_line(req, fmt::format("[VUMO] authz-deny: user '{}' role '{}' denied data:{} on '{}' (data_permits; PR2 "
                                "slice 1)",
                                who->first.id, role, op_word, log_safe(key)));
      send_denial(req, wires::DataDeniedNotice{who->first.id, std::string(key), std::string(op_word), std::nullopt});
      return principals::JsonAnswer{403, json{{"error", "forbidden"},
                                              {"reason", fmt::format("role '{}' may not {} datasets", role, op_word)},
                                              {"code", "data.role_denied"}}};
    }
  }

  const AgentIdentity who = api_identity_check(req);
  if (who.rejected()) return identity_mismatch_answer();
  const auto identity = who.proven();
  if (!identity) return without_agent(req, DataAccess{});

  const auto nodes = nodes_of(*req.api);
  const NodeInfo* agent = find_node_of_kind(*nodes, kAgentKind, *identity);
  const size_t slash = key.find('/');
  const std::string_view dataset = key.substr(0, slash);
  // An empty dataset (the list of everything) belongs to no node, not even
  // to one left without a name.
  const NodeInfo* owner = dataset.empty() ? nullptr : find_node(*nodes, dataset);
  const std::string owner_id = owner                             ? owner->id
                               : slash != std::string_view::npos ? fmt::format("ds-{}", dataset)
                                                                 : std::string(key);
  bool allowed = false;
  if (agent) {
    if (owner || any_node_with_id(*nodes, owner_id)) {
      allowed = grants_allow(*grants_of(*req.api), agent->id, owner_id, data_scope(op));
    } else {
      // Writing to a dataset no node holds yet creates it.
      allowed = op == DataOperation::kWrite;
    }
  }
  if (allowed) return DataAccess{DataAccess::Kind::kAgent, *identity, agent->id, owner_id};

  send_denial(req, wires::DataDeniedNotice{*identity, std::string(key), std::string(op_word),
                                           agent ? std::optional<std::string>(agent->id) : std::nullopt});
  return no_access_wire_answer();
}

base::Result<GraphAccess, principals::JsonAnswer> check_graph_access(const AccessRequest& req, std::string_view kind,
                                                                     std::string_view name) {
  if (!req.api) return unauthorized_answer();
  const AgentIdentity who = api_identity_check(req);
  if (who.rejected()) return identity_mismatch_answer();
  const auto identity = who.proven();
  if (!identity) return without_agent(req, GraphAccess{});

  const auto nodes = nodes_of(*req.api);
  const NodeInfo* agent = find_node_of_kind(*nodes, kAgentKind, *identity);
  const NodeInfo* target = find_by_name_then_id(*nodes, kind, name);
  if (agent && target && grants_allow_any(*grants_of(*req.api), agent->id, target->id))
    return GraphAccess{false, *identity, agent->id};

  send_denial(req, wires::DataDeniedNotice{*identity, std::string(name), "read",
                                           agent ? std::optional<std::string>(agent->id) : std::nullopt});
  return no_access_wire_answer();
}

bool wire_permitted(const AccessRequest& req, std::string_view from, std::string_view to, bool restricted) {
  if (!req.api) return false;
  if (is_admin_key(req, request_bearer(req))) return true;
  auto caller = resolve_caller(req);
  if (!caller || caller->kind != principals::PrincipalKind::kAgent || restricted) return false;
  const auto nodes = nodes_of(*req.api);
  const NodeInfo* from_node = find_node(*nodes, from);
  const NodeInfo* to_node = find_node(*nodes, to);
  return from_node && to_node && from_node->id == caller->name && from_node->kind == kAgentKind &&
         to_node->kind == kAgentKind;
}

std::optional<std::string> process_default_user_budget() { return base::env_raw("JAXO_DEFAULT_USER_BUDGET"); }

std::optional<CallerBudget> caller_budget(const AccessRequest& req,
                                          const std::function<std::optional<std::string>()>& default_user_budget) {
  if (!req.api) return std::nullopt;
  const auto token = request_bearer(req);
  if (!token) return std::nullopt;

  std::optional<std::string> agent;
  switch (principals::credential_kind(*token)) {
    case principals::CredentialKind::kSession: {
      auto registry = registry_of(req);
      if (!registry) return std::nullopt;
      auto who = registry->validate(*token, req.now_ms);
      if (!who) return std::nullopt;
      if (who->kind == principals::PrincipalKind::kService) return std::nullopt;
      if (who->kind == principals::PrincipalKind::kUser) {
        const auto text = default_user_budget ? default_user_budget() : std::nullopt;
        const auto tokens = principals::parse_user_budget(text ? std::optional<std::string_view>(*text) : std::nullopt);
        if (!tokens) return std::nullopt;
        return CallerBudget{std::move(who->id), true, *tokens};
      }
      agent = std::move(who->id);
      break;
    }
    case principals::CredentialKind::kCapability: {
      auto caller = resolve_caller(req);
      if (!caller) return std::nullopt;
      agent = std::move(caller->name);
      break;
    }
    case principals::CredentialKind::kMintReference:
    case principals::CredentialKind::kEndpoint:
      return std::nullopt;
    case principals::CredentialKind::kAdminKey:
      if (principals::bearer_is_api_key(*token, req.api->api_key)) return CallerBudget{std::nullopt, false, 0};
      return std::nullopt;
  }
  const auto [spent, budget] = req.api->caps.budget_status(*agent);
  return CallerBudget{std::move(agent), budget != 0, budget > spent ? budget - spent : 0};
}

bool endpoint_is_open(const ApiContext& api, std::string_view name) {
  const auto nodes = nodes_of(api);
  const NodeInfo* endpoint = find_by_name_then_id(*nodes, "Endpoint", name);
  return endpoint && endpoint->endpoint_auth == EndpointAuth::kPublic;
}

}  // namespace vumo::runtime::api
