// Vault secrets: list a vault's names, write a value, read a value. Values
// are write-and-grant: owners, admins and the admin key write anywhere, an
// agent only where its grant covers secret write; a value is read by owner
// and admin sessions, by agents granted secret read, or by the admin key as
// an explicit break-glass read. Every value read or written, and every
// refused read or listing, is reported to the engine as a SecretAuditNotice.
// A value never reaches a log line, an incident or a notice. Vault and
// secret names are kept in capital snake case, so any spelling of a name
// reaches the same secret.

#include <fmt/format.h>
#include <openssl/crypto.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "data_route_support.hpp"
#include "route_groups.hpp"
#include "vumo/runtime/api/api_records.hpp"
#include "vumo/runtime/wires/data_notices.hpp"

namespace vumo::runtime::api {

namespace {

namespace asio = boost::asio;
using http::Request;
using http::Response;
using http::status;
using nlohmann::json;
using namespace data_routes_detail;

constexpr uint64_t kMaxSecretBytes = 65'536;
// Bodies up to this size reach the handler, which answers the secret limit
// after the caller's checks; anything larger is refused unread.
constexpr uint64_t kSecretBodyCap = 1'048'576;

std::string secret_too_large(uint64_t length) {
  return fmt::format("secret too large ({} bytes, max {})", length, kMaxSecretBytes);
}

Response secret_body_refused(std::optional<uint64_t> length) {
  if (length) return error_answer(status::payload_too_large, secret_too_large(*length));
  return error_answer(status::payload_too_large, fmt::format("secret too large (max {} bytes)", kMaxSecretBytes));
}

// The same request whose checks write no lines: for a second look at the
// agent header after the first one has said what it had to.
AccessRequest quiet(AccessRequest access) {
  access.write_line = [](std::string_view) {};
  return access;
}

std::string vault_key(const Request& req) { return principals::identifier_form(req.param("vault").value_or("")); }

// The name as given must pass the key rule; the vault keeps it in the same
// capital snake case as the vault's own name, so every spelling of a name
// reaches the one secret.
base::Result<std::string> secret_name(const std::string& vault, const Request& req) {
  const std::string given(req.param("name").value_or(""));
  if (auto bad = principals::validate_data_key(vault + "/" + given)) return base::Err(std::move(*bad));
  return principals::identifier_form(given);
}

void send_audit(const SecretGatePass& pass, wires::SecretAuditNotice notice) {
  (void)pass.secrets().audits.send(std::move(notice));
}

// A refusal's "code" ("no_grant", "admin_write_and_grant", ...).
std::string code_of(const principals::JsonAnswer& refusal) { return refusal.body.value("code", std::string()); }

std::optional<std::string> agent_node_of(const ApiContext& api, const std::string& identity) {
  const auto nodes = api.nodes->read();
  for (const auto& n : *nodes) {
    if (n.kind == "Agent" && (n.id == identity || n.name == identity)) return n.id;
  }
  return std::nullopt;
}

// ---- GET /api/v1/secret/:vault ----------------------------------------------------------------

asio::awaitable<Response> handle_list_secrets(ApiStatePtr state, Request req) {
  const AccessRequest access = access_of(*state, req);
  auto gate = secret_api_gate(access, SecretOperation::kList);
  if (!gate) co_return answer_of(gate.error());
  const SecretGatePass& pass = *gate;
  const std::string vault = vault_key(req);

  // Only agents are held to their grants here; people and the admin key
  // may see which names a vault holds.
  if (auto caller = resolve_caller(access); caller && caller->kind == principals::PrincipalKind::kAgent) {
    const AgentIdentity who = api_identity_check(access);
    if (who.rejected()) co_return error_answer(status::forbidden, "agent identity mismatch");
    auto allowed = check_secret_access(quiet(access), pass, std::nullopt, vault, SecretOperation::kList);
    if (!allowed) {
      const principals::JsonAnswer refusal = principals::secret_access_answer(allowed.error());
      const std::string identity = who.label().value_or(caller->name);
      send_audit(pass,
                 wires::SecretAuditNotice{"denied", vault, "*", identity, identity, std::nullopt, code_of(refusal)});
      co_return answer_of(refusal);
    }
  }

  auto listing = pass.secrets().store->list_secrets(vault);
  auto listed = co_await await_store(std::move(listing));
  if (!listed) {
    co_return incident_answer(*state, status::internal_server_error, sink::EventCode::RuntimeWebhookError,
                              "GET /api/v1/secret/:vault", "the vault could not be listed", listed.error());
  }
  const std::string prefix = vault + "/";
  std::vector<SecretInfo> secrets;
  secrets.reserve(listed->size());
  for (auto& row : *listed) {
    std::string name = row.key.starts_with(prefix) ? row.key.substr(prefix.size()) : std::move(row.key);
    secrets.push_back(SecretInfo{std::move(name), row.updated_at, std::move(row.updated_by)});
  }
  co_return json_answer(status::ok, json{{"secrets", list_json(secrets)}, {"vault", vault}});
}

// ---- GET /api/v1/secret/:vault/:name ----------------------------------------------------------

asio::awaitable<Response> handle_get_secret(ApiStatePtr state, Request req) {
  const AccessRequest access = access_of(*state, req);
  auto gate = secret_api_gate(access, SecretOperation::kRead);
  if (!gate) co_return answer_of(gate.error());
  const SecretGatePass& pass = *gate;
  const ApiContext& api = *state->api;
  const std::string vault = vault_key(req);
  auto named = secret_name(vault, req);
  if (!named) co_return error_answer(status::bad_request, named.error());
  const std::string& name = *named;
  const std::string key = vault + "/" + name;

  wires::SecretAuditNotice audit{"accessed", vault, name, {}, std::nullopt, std::nullopt, std::nullopt};
  if (auto caller = resolve_caller(access); caller && caller->kind == principals::PrincipalKind::kUser) {
    // The gate let only owner and admin sessions of people through.
    audit.by = caller->name;
    audit.agent = caller->name;
  } else {
    auto allowed = check_secret_access(access, pass, req.query_value("reveal"), vault, SecretOperation::kRead);
    if (!allowed) {
      // Who asked, as far as the request tells: the identity the checks
      // settled on, else whatever the agent header claims.
      const AgentIdentity who = api_identity_check(quiet(access));
      std::optional<std::string> identity = who.label();
      if (!identity && access.headers.agent)
        identity = principals::agent_header_claim(std::string_view(*access.headers.agent));
      audit.event = "denied";
      audit.by = identity.value_or(api.api_identity);
      audit.agent = identity;
      if (identity) audit.agent_node_id = agent_node_of(api, *identity);
      const principals::JsonAnswer refusal = principals::secret_access_answer(allowed.error());
      audit.reason = code_of(refusal);
      send_audit(pass, std::move(audit));
      co_return answer_of(refusal);
    }
    if (allowed->kind == SecretAccess::Kind::kAgent) {
      audit.by = allowed->identity;
      audit.agent = allowed->identity;
      audit.agent_node_id = allowed->agent_id;
    } else {
      audit.by = api.api_identity + "+reveal";
    }
  }

  auto reading = pass.secrets().store->get_secret(key);
  auto value = co_await await_store(std::move(reading));
  if (!value) {
    co_return incident_answer(*state, status::internal_server_error, sink::EventCode::RuntimeWebhookError,
                              "GET /api/v1/secret/:vault/:name", "the secret could not be read", value.error());
  }
  if (!*value) {
    co_return error_answer(status::not_found, fmt::format("no secret '{}' in vault '{}'", name, vault));
  }
  send_audit(pass, std::move(audit));
  Response out;
  out.code = status::ok;
  out.headers.set(boost::beast::http::field::content_type, "application/octet-stream");
  out.body.assign((*value)->begin(), (*value)->end());
  OPENSSL_cleanse((*value)->data(), (*value)->size());
  co_return out;
}

// ---- PUT /api/v1/secret/:vault/:name ----------------------------------------------------------

asio::awaitable<Response> handle_put_secret(ApiStatePtr state, Request req) {
  const AccessRequest access = access_of(*state, req);
  auto gate = secret_api_gate(access, SecretOperation::kWrite);
  if (!gate) co_return answer_of(gate.error());
  const SecretGatePass& pass = *gate;
  const ApiContext& api = *state->api;
  const std::string vault = vault_key(req);
  auto named = secret_name(vault, req);
  if (!named) co_return error_answer(status::bad_request, named.error());
  const std::string& name = *named;
  if (req.body.size() > kMaxSecretBytes) {
    co_return error_answer(status::payload_too_large, secret_too_large(req.body.size()));
  }

  wires::SecretAuditNotice audit{"written", vault, name, {}, std::nullopt, std::nullopt, std::nullopt};
  if (auto caller = resolve_caller(access); caller && caller->kind == principals::PrincipalKind::kUser) {
    audit.by = caller->name;
    audit.agent = caller->name;
  } else {
    const AgentIdentity who = api_identity_check(access);
    if (who.rejected()) co_return error_answer(status::forbidden, "agent identity mismatch");
    if (who.proven()) {
      auto allowed =
          check_secret_access(quiet(access), pass, req.query_value("reveal"), vault, SecretOperation::kWrite);
      if (!allowed) co_return answer_of(principals::secret_access_answer(allowed.error()));
      audit.by = allowed->identity;
      audit.agent = allowed->identity;
      audit.agent_node_id = allowed->agent_id;
    } else {
      // Authenticated without a proven agent: the admin key. An agent header
      // it carries is a label, not an identity to write as.
      audit.by = api.api_identity;
    }
  }

  base::Bytes value(req.body.begin(), req.body.end());
  OPENSSL_cleanse(req.body.data(), req.body.size());
  auto writing = pass.secrets().store->put_secret(vault, name, std::move(value), audit.by);
  auto written = co_await await_store(std::move(writing));
  if (!written) {
    if (auto refused = store_write_refusal(api)) co_return std::move(*refused);
    co_return incident_answer(*state, status::internal_server_error, sink::EventCode::RuntimePersistFailed,
                              "PUT /api/v1/secret/:vault/:name", "the secret could not be stored", written.error());
  }
  send_audit(pass, std::move(audit));
  co_return json_answer(status::ok, json{{"name", name}, {"updated_at", *written}, {"vault", vault}});
}

}  // namespace

std::vector<RouteRow> secret_routes(const ApiStatePtr& state) {
  auto bind = [state](asio::awaitable<Response> (*fn)(ApiStatePtr, Request)) {
    return [state, fn](Request req) { return fn(state, std::move(req)); };
  };
  http::RouteOptions put_options;
  put_options.body_limit = http::BodyLimit{kSecretBodyCap, secret_body_refused};
  return {{"GET", "/api/v1/secret/:vault", bind(handle_list_secrets)},
          {"PUT", "/api/v1/secret/:vault/:name", bind(handle_put_secret), put_options},
          {"GET", "/api/v1/secret/:vault/:name", bind(handle_get_secret)}};
}

}  // namespace vumo::runtime::api
