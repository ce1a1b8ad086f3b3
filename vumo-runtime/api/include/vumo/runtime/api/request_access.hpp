#pragma once
// Who is calling the HTTP API, and what the route families let them do.
//
//   AccessRequest req{ctx.get(), RequestHeaders::from([&](auto n) { return request.header(n); }),
//                     runtime_now_ms()};
//   if (!is_authenticated(req)) return error_answer(401, "unauthorized");
//   AgentIdentity who = api_identity_check(req);
//   if (who.rejected()) return error_answer(403, "agent identity mismatch");
//   auto access = check_data_access(req, key, DataOperation::kRead);
//   if (!access) return access.error();                 // status + JSON body
//
// A caller is proven only by its credential: the admin key, a session
// ("sess_") of the principal registry, or an agent's capability token
// ("cap_"). The `x-vumo-agent` header is a claim. Next to a proof it must agree
// with it (strict mode rejects a disagreement, otherwise the proof wins); on
// its own it is an attribution: logged as UNPROVEN on every request, usable as
// a label (a prompt's sender), and never an identity in an access decision.
// An admin key carrying a claim is checked as the admin key, and a request
// without credentials never gets the access of an owner or of the admin key.
//
// Promises:
//   - The checks keep no state. They take each registry's mutex for one
//     operation at a time and copy a snapshot's handle before reading it.
//   - Every denial is an answer value; each operator-facing "[VUMO] ..." line
//     goes through the request's line writer (by default standard error and
//     the event sink, WARN "runtime.auth.error"). No line carries a token.
//   - Data and graph refusals are also sent as DataDeniedNotice to the
//     engine when the data part is present; a closed channel is ignored.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"
#include "vumo/runtime/api/api_context.hpp"
#include "vumo/runtime/principals/principal_records.hpp"
#include "vumo/runtime/principals/request_auth.hpp"

namespace vumo::runtime::api {

// ---- the request as the checks see it ---------------------------------------------------------

inline constexpr std::string_view kAgentHeader = "x-vumo-agent";

// The two headers the checks read, as the request carried them.
struct RequestHeaders {
  std::optional<std::string> authorization;
  std::optional<std::string> agent;  // x-vumo-agent

  // From any header lookup: `header(lower_case_name)` gives an optional text
  // (std::optional<std::string_view> or std::optional<std::string>).
  template <class Lookup>
  static RequestHeaders from(Lookup&& header) {
    RequestHeaders h;
    if (auto v = header(std::string_view("authorization"))) h.authorization = std::string(*v);
    if (auto v = header(kAgentHeader)) h.agent = std::string(*v);
    return h;
  }
};

// Where the checks' "[VUMO] ..." lines go.
using AuthLineWriter = std::function<void(std::string_view line)>;
// The line on standard error and, with the same text, to the event sink
// (WARN, "runtime.auth.error").
void write_auth_line(std::string_view line);

struct AccessRequest {
  const ApiContext* api = nullptr;  // null when the server runs without an ApiContext
  RequestHeaders headers;
  uint64_t now_ms = 0;                          // milliseconds since the Unix epoch
  AuthLineWriter write_line = write_auth_line;  // empty: write_auth_line
};

// ---- who is calling ------------------------------------------------------------------------------

// A caller proven by a session or capability token.
struct ApiCaller {
  std::string name;  // a session's principal id; a capability token's agent node id
  principals::PrincipalKind kind = principals::PrincipalKind::kUser;
  friend bool operator==(const ApiCaller&, const ApiCaller&) = default;
};

// "sess_": the registry's session of any kind; "cap_": the token's agent, else
// a session of an agent principal; anything else (the admin key included) none.
std::optional<ApiCaller> resolve_caller(const AccessRequest& req);
// The role of the request's session ("sess_" bearer); nothing for any other
// credential or an invalid session.
std::optional<principals::Role> session_role(const AccessRequest& req);

// No token, "mint_" or "ept_": false; "sess_", "cap_": a caller resolves;
// any other token: it is the admin key.
bool is_authenticated(const AccessRequest& req);

// The agent a request acts as.
struct AgentIdentity {
  enum class Kind : uint8_t {
    kNone,        // no proof and no claim
    kProven,      // the proven caller's name (a claim, if any, agreed or lost)
    kAttributed,  // only an unproven header claim: a label, never an identity
    kReject,      // strict mode: the claim disagrees with the proof
  };
  Kind kind = Kind::kNone;
  std::string name;  // the proven name, or the claim for kAttributed

  bool rejected() const { return kind == Kind::kReject; }
  // The identity an access decision may use.
  std::optional<std::string> proven() const {
    return kind == Kind::kProven ? std::optional<std::string>(name) : std::nullopt;
  }
  // What the request may be labelled with (a prompt's sender): proven or claimed.
  std::optional<std::string> label() const {
    return kind == Kind::kProven || kind == Kind::kAttributed ? std::optional<std::string>(name) : std::nullopt;
  }
  friend bool operator==(const AgentIdentity&, const AgentIdentity&) = default;
};

// Settles the agent header against the proven caller, logging an unproven
// claim ("auth-shadow: UNPROVEN ...", every time, strict or not) and a
// disagreement ("... DISAGREES ...").
AgentIdentity api_identity_check(const AccessRequest& req);

// "agent", "user" (any other proven caller), "admin" (authenticated without a
// proven caller), else "anonymous".
std::string_view principal_kind_label(const AccessRequest& req);

// ---- family checks ---------------------------------------------------------------------------------

// Routes not yet opened to user and service principals: nothing (pass) for
// agents and callers without a proven principal, else the 403 answer.
std::optional<principals::JsonAnswer> deny_unready_route(const AccessRequest& req, std::string_view route);

// A refusal answered as plain text.
struct PlainAnswer {
  int status = 401;
  std::string text;
  friend bool operator==(const PlainAnswer&, const PlainAnswer&) = default;
};
// GET /metrics: nothing (pass) for the admin key and non-guest sessions.
std::optional<PlainAnswer> metrics_gate(const AccessRequest& req);

struct CommsRefusal {
  int status = 401;
  std::string code;  // "comms.unauthorized", "comms.role_denied", "comms.agent_needs_grant"
  friend bool operator==(const CommsRefusal&, const CommsRefusal&) = default;
};
// Who mints a room token: a non-guest session's principal, or "local-owner"
// for the admin key.
base::Result<std::string, CommsRefusal> comms_caller(const AccessRequest& req);

// Secret operations, in the order whose code + 3 is the secret scope.
enum class SecretOperation : uint8_t { kList = 0, kWrite = 1, kRead = 2 };
std::string_view secret_operation_word(SecretOperation op);  // "list", "write", "read"

// What passing the secret family's gate hands the route. Only the gate makes
// one, so holding it means the request authenticated.
class SecretGatePass {
 public:
  const DataPart& data() const { return *data_; }
  const SecretPart& secrets() const { return *secrets_; }

 private:
  friend base::Result<SecretGatePass, principals::JsonAnswer> secret_api_gate(const AccessRequest&, SecretOperation);
  SecretGatePass(const DataPart* data, const SecretPart* secrets) : data_(data), secrets_(secrets) {}
  const DataPart* data_;
  const SecretPart* secrets_;
};

// 404 without an ApiContext, 401 unauthenticated, 403 "secret.role_denied"
// for member and guest user sessions, 503 without the data or secret part.
base::Result<SecretGatePass, principals::JsonAnswer> secret_api_gate(const AccessRequest& req, SecretOperation op);

struct SecretAccess {
  enum class Kind : uint8_t {
    kAgent,       // a proven agent holding the grant
    kBreakGlass,  // the admin key with ?reveal=true or ?reveal=1
  };
  Kind kind = Kind::kAgent;
  std::string identity;  // kAgent
  std::string agent_id;  // kAgent: the agent's node id
  friend bool operator==(const SecretAccess&, const SecretAccess&) = default;
};

// The per-vault check of the secret routes. `reveal` is the query parameter
// "reveal" when given; `vault` the vault key.
base::Result<SecretAccess, principals::SecretAccessError> check_secret_access(const AccessRequest& req,
                                                                              const SecretGatePass& pass,
                                                                              std::optional<std::string_view> reveal,
                                                                              std::string_view vault,
                                                                              SecretOperation op);

enum class DataOperation : uint8_t { kList = 0, kRead = 1, kWrite = 2 };
std::string_view data_operation_word(DataOperation op);  // "list", "read", "write"

struct DataAccess {
  enum class Kind : uint8_t {
    kAdminKey,  // full access as the admin key
    kUser,      // full access as an owner or admin user session
    kAgent,     // a proven agent, by wire or by creating a new dataset
  };
  Kind kind = Kind::kAdminKey;
  std::string principal;                // kUser: the principal id; kAgent: the identity
  std::optional<std::string> agent_id;  // kAgent: the agent's node id
  std::optional<std::string> owner_id;  // kAgent: the dataset's node id (or its "ds-" name)
  friend bool operator==(const DataAccess&, const DataAccess&) = default;
};

// The data routes' check, after their own authentication and key checks.
base::Result<DataAccess, principals::JsonAnswer> check_data_access(const AccessRequest& req, std::string_view key,
                                                                   DataOperation op);

struct GraphAccess {
  bool full = true;      // the admin key
  std::string identity;  // otherwise the proven agent
  std::string agent_id;
  friend bool operator==(const GraphAccess&, const GraphAccess&) = default;
};

// The graph ("Graph") and wired portal ("Endpoint") routes' check: the agent
// needs a wire or grant of any scope to the node of `kind` named `name`.
base::Result<GraphAccess, principals::JsonAnswer> check_graph_access(const AccessRequest& req, std::string_view kind,
                                                                     std::string_view name);

// Wire and unwire: the admin key, or a proven agent drawing an unrestricted
// wire from its own Agent node to another Agent node.
bool wire_permitted(const AccessRequest& req, std::string_view from, std::string_view to, bool restricted);

struct CallerBudget {
  std::optional<std::string> caller;  // none for the admin key
  bool limited = false;
  uint64_t tokens = 0;  // the budget (users) or what is left of it (agents)
  friend bool operator==(const CallerBudget&, const CallerBudget&) = default;
};
// JAXO_DEFAULT_USER_BUDGET as the process sees it now.
std::optional<std::string> process_default_user_budget();
// The placing caller's budget: user sessions get the default user budget
// (read through `default_user_budget` at the call), agents what their budget
// leaves, the admin key unlimited; service sessions and anything else none.
std::optional<CallerBudget> caller_budget(
    const AccessRequest& req,
    const std::function<std::optional<std::string>()>& default_user_budget = process_default_user_budget);

// Whether the portal serves `name` without authentication: the first
// Endpoint node named `name` (else with that id) is public.
bool endpoint_is_open(const ApiContext& api, std::string_view name);

}  // namespace vumo::runtime::api
