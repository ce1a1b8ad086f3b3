#include "vumo/runtime/api/request_access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vumo::runtime::api {
namespace {

using nlohmann::json;
using Opt = std::optional<std::string>;
using IdKind = AgentIdentity::Kind;

constexpr uint64_t kNow = 5'000'000;
constexpr uint64_t kDay = 86'400'000;
const std::string kAdminKey = "admin-key-0123456789";

const std::string kUnproven =
    "[VUMO] auth-shadow: UNPROVEN agent attribution 'alice' (shared api_key + header); migrate this caller to its "
    "per-agent cap token";

// A board of two agents, a vault, a table, a graph and two endpoints, with
// grants: alice may list, read and write secrets of the vault and read the
// table and anything of the graph; bob may only write secrets, and may list
// through the wired endpoint.
std::vector<NodeInfo> board_nodes() {
  return {
      {"a1", "alice", "Agent", std::nullopt, EndpointAuth::kPublic},
      {"a2", "bob", "Agent", std::nullopt, EndpointAuth::kPublic},
      {"v1", "mail keys", "Vault", std::nullopt, EndpointAuth::kPublic},
      {"t1", "sales", "Table", std::nullopt, EndpointAuth::kPublic},
      {"g1", "people", "Graph", std::string("MATCH (n) RETURN n"), EndpointAuth::kPublic},
      {"e1", "open-ep", "Endpoint", std::nullopt, EndpointAuth::kPublic},
      {"e2", "closed-ep", "Endpoint", std::nullopt, EndpointAuth::kWired},
      {"e3", "empty-grant-ep", "Endpoint", std::nullopt, EndpointAuth::kWired},
  };
}

GrantsMap board_grants() {
  GrantsMap g;
  g.insert_or_assign(grant_pair("v1", "a1"),
                     principals::ScopeGrant::Only({principals::Scope::kSecretList, principals::Scope::kSecretWrite,
                                                   principals::Scope::kSecretRead}));
  g.insert_or_assign(grant_pair("a2", "v1"), principals::ScopeGrant::Only({principals::Scope::kSecretWrite}));
  g.insert_or_assign(grant_pair("a1", "t1"), principals::ScopeGrant::Only({principals::Scope::kDataRead}));
  g.insert_or_assign(grant_pair("a1", "g1"), principals::ScopeGrant::All());
  g.insert_or_assign(grant_pair("a2", "e2"), principals::ScopeGrant::Only({principals::Scope::kDataList}));
  g.insert_or_assign(grant_pair("a1", "e3"), principals::ScopeGrant::Only());
  return g;
}

principals::PrincipalRegistryHooks quiet_hooks() {
  principals::PrincipalRegistryHooks hooks;
  hooks.on_reject = nullptr;
  hooks.log = base::Log::discard();
  return hooks;
}

class RequestAccessTest : public ::testing::Test {
 protected:
  RequestAccessTest() {
    ctx.api_key = kAdminKey;
    ctx.principals.emplace(
        PrincipalsPart{principals::PrincipalRegistry("swarm", quiet_hooks()), nullptr, false, std::nullopt, nullptr});
    auto [tx, rx] = base::make_channel<wires::DataDeniedNotice>();
    denials = std::move(rx);
    ctx.data.emplace(DataPart{nullptr, std::make_shared<GrantsSnapshot>(), std::move(tx)});
    ctx.data->grants->replace(board_grants());
    ctx.secrets.emplace(SecretPart{nullptr});
    ctx.nodes->replace(board_nodes());

    auto& reg = ctx.principals->registry;
    owner =
        reg.issue_session({principals::PrincipalKind::kUser, "user-owner"}, principals::Role::kOwner, kDay, kNow).first;
    admin =
        reg.issue_session({principals::PrincipalKind::kUser, "user-admin"}, principals::Role::kAdmin, kDay, kNow).first;
    member = reg.issue_session({principals::PrincipalKind::kUser, "user-member"}, principals::Role::kMember, kDay, kNow)
                 .first;
    guest = reg.issue_session({principals::PrincipalKind::kUser, "user-guest"}, std::nullopt, kDay, kNow).first;
    service =
        reg.issue_session({principals::PrincipalKind::kService, "svc-1"}, principals::Role::kOwner, kDay, kNow).first;
    agent_session = reg.issue_session({principals::PrincipalKind::kAgent, "a1"}, std::nullopt, kDay, kNow).first;
    ghost_session = reg.issue_session({principals::PrincipalKind::kAgent, "ghost"}, std::nullopt, kDay, kNow).first;
    expired =
        reg.issue_session({principals::PrincipalKind::kUser, "user-old"}, principals::Role::kOwner, 10, kNow - 100)
            .first;
    mint =
        reg.issue_mint_reference({principals::PrincipalKind::kUser, "user-owner"}, principals::Role::kOwner, kDay, kNow)
            .first;
    // A capability-shaped token the engine registered as an agent session,
    // and one of a user that must not pass as an agent.
    cap_session = "cap_" + std::string(64, 'c');
    reg.register_session({principals::PrincipalKind::kAgent, "a2"}, cap_session, kDay, kNow);
    cap_user = "cap_" + std::string(64, 'd');
    reg.register_session({principals::PrincipalKind::kUser, "user-owner"}, cap_user, kDay, kNow);

    cap_a1 = ctx.caps.mint_cap_token("a1", 0);
    cap_a2 = ctx.caps.mint_cap_token("a2", 0);
    cap_revoked = ctx.caps.mint_cap_token("a9", 0);
    reg.revoke_principal("a9", "test");
  }

  AccessRequest req(Opt token, Opt claim = std::nullopt, bool strict = false) {
    ctx.strict_agent = strict;
    AccessRequest r;
    r.api = &ctx;
    if (token) r.headers.authorization = "Bearer " + *token;
    r.headers.agent = std::move(claim);
    r.now_ms = kNow;
    r.write_line = [this](std::string_view line) { lines.emplace_back(line); };
    return r;
  }

  std::vector<std::string> take_lines() { return std::exchange(lines, {}); }

  ApiContext ctx;
  base::Receiver<wires::DataDeniedNotice> denials;
  std::vector<std::string> lines;
  std::string owner, admin, member, guest, service, agent_session, ghost_session, expired, mint;
  std::string cap_session, cap_user, cap_a1, cap_a2, cap_revoked;
};

TEST(IdentifierForm, Rules) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"my vault", "MY_VAULT"},
      {"My-Vault", "MY_VAULT"},
      {"my__vault", "MY_VAULT"},
      {"  mail keys \t", "MAIL_KEYS"},
      {"9lives", "_9LIVES"},
      {"   ", "_"},
      {"", "_"},
      {"a\xc3\xa9\xc3\xa9z", "A_Z"},  // a non-ASCII run is one "_"
      {"_x_", "_X_"},
      {"-7", "_7"},  // the "_" of a run is no digit
      {"ABC123", "ABC123"},
      {"\xe3\x80\x80key\xe3\x80\x80", "KEY"},  // Unicode spaces trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(principals::identifier_form(c.text), c.want) << c.text;
}

TEST_F(RequestAccessTest, CallersAndAuthentication) {
  struct Case {
    Opt token;
    std::optional<ApiCaller> caller;
    bool authenticated;
    std::string_view label;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, "anonymous"},
      {kAdminKey, std::nullopt, true, "admin"},
      {" " + kAdminKey + " ", std::nullopt, true, "admin"},  // "Bearer  key " carries the key
      {"wrong-key", std::nullopt, false, "anonymous"},
      {owner, ApiCaller{"user-owner", principals::PrincipalKind::kUser}, true, "user"},
      {guest, ApiCaller{"user-guest", principals::PrincipalKind::kUser}, true, "user"},
      {service, ApiCaller{"svc-1", principals::PrincipalKind::kService}, true, "user"},
      {agent_session, ApiCaller{"a1", principals::PrincipalKind::kAgent}, true, "agent"},
      {cap_a1, ApiCaller{"a1", principals::PrincipalKind::kAgent}, true, "agent"},
      {cap_session, ApiCaller{"a2", principals::PrincipalKind::kAgent}, true, "agent"},
      {cap_user, std::nullopt, false, "anonymous"},     // a "cap_" session must be an agent's
      {cap_revoked, std::nullopt, false, "anonymous"},  // revoking the agent kills its token
      {"cap_" + std::string(64, 'e'), std::nullopt, false, "anonymous"},
      {"cap_", std::nullopt, false, "anonymous"},
      {"sess_", std::nullopt, false, "anonymous"},
      {expired, std::nullopt, false, "anonymous"},
      {mint, std::nullopt, false, "anonymous"},  // a live mint reference is for the refresh route only
      {"ept_" + std::string(64, 'f'), std::nullopt, false, "anonymous"},
      {"ept_", std::nullopt, false, "anonymous"},
  };
  for (const auto& c : cases) {
    const auto r = req(c.token);
    const std::string shown = c.token.value_or("<none>");
    EXPECT_EQ(resolve_caller(r), c.caller) << shown;
    EXPECT_EQ(is_authenticated(r), c.authenticated) << shown;
    EXPECT_EQ(principal_kind_label(r), c.label) << shown;
  }

  // Headers that carry no token at all.
  for (std::string_view header : {"Bearer" + kAdminKey, "bearer " + kAdminKey, "Bearer " + kAdminKey + "\x7f"}) {
    auto r = req(std::nullopt);
    r.headers.authorization = std::string(header);
    EXPECT_FALSE(is_authenticated(r)) << header;
  }
}

TEST_F(RequestAccessTest, MissingPartsAuthenticateNothingExtra) {
  // With an empty configured key, "Bearer " and an empty token match nothing.
  ctx.api_key.clear();
  auto r = req(std::nullopt);
  r.headers.authorization = "Bearer ";
  EXPECT_FALSE(is_authenticated(r));
  EXPECT_FALSE(is_authenticated(req(std::string())));
  ctx.api_key = kAdminKey;

  // Without a principal registry sessions are never accepted; cap tokens are.
  ctx.principals.reset();
  EXPECT_FALSE(is_authenticated(req(owner)));
  EXPECT_FALSE(is_authenticated(req(agent_session)));
  EXPECT_EQ(resolve_caller(req(cap_a1)), (ApiCaller{"a1", principals::PrincipalKind::kAgent}));

  // Without an ApiContext nothing authenticates.
  AccessRequest none = req(kAdminKey);
  none.api = nullptr;
  EXPECT_FALSE(is_authenticated(none));
  EXPECT_EQ(principal_kind_label(none), "anonymous");
}

TEST_F(RequestAccessTest, AgentIdentity) {
  const std::string disagrees =
      "[VUMO] auth-shadow: x-vumo-agent 'bob' DISAGREES with the cap-token identity 'a1' — proven identity wins";
  struct Case {
    Opt token;
    Opt claim;
    bool strict;
    AgentIdentity want;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, {IdKind::kNone, ""}, {}},
      {kAdminKey, std::nullopt, false, {IdKind::kNone, ""}, {}},
      // An unproven claim is an attribution, logged on every request, strict or not.
      {kAdminKey, "alice", false, {IdKind::kAttributed, "alice"}, {kUnproven}},
      {kAdminKey, "alice", true, {IdKind::kAttributed, "alice"}, {kUnproven}},
      {std::nullopt, " alice\t", true, {IdKind::kAttributed, "alice"}, {kUnproven}},
      {"wrong-key", "alice", false, {IdKind::kAttributed, "alice"}, {kUnproven}},
      {kAdminKey, "   ", false, {IdKind::kNone, ""}, {}},
      {kAdminKey, "al\xc3\xa9", false, {IdKind::kNone, ""}, {}},  // not visible ASCII: no claim
      // A proof with a claim that names its node (by name or id) agrees.
      {cap_a1, std::nullopt, true, {IdKind::kProven, "a1"}, {}},
      {cap_a1, "alice", true, {IdKind::kProven, "a1"}, {}},
      {cap_a1, "a1", true, {IdKind::kProven, "a1"}, {}},
      {agent_session, "alice", true, {IdKind::kProven, "a1"}, {}},
      {owner, std::nullopt, false, {IdKind::kProven, "user-owner"}, {}},
      // Another agent's name: the proof wins, or strict mode rejects.
      {cap_a1, "bob", false, {IdKind::kProven, "a1"}, {disagrees}},
      {cap_a1, "bob", true, {IdKind::kReject, ""}, {disagrees + "; STRICT mode: rejecting"}},
  };
  for (const auto& c : cases) {
    const auto id = api_identity_check(req(c.token, c.claim, c.strict));
    EXPECT_EQ(id, c.want) << c.token.value_or("<none>") << " / " << c.claim.value_or("<none>");
    EXPECT_EQ(take_lines(), c.lines) << c.token.value_or("<none>") << " / " << c.claim.value_or("<none>");
  }
}

TEST_F(RequestAccessTest, AttributionIsALabelNeverAnIdentity) {
  const auto attributed = api_identity_check(req(kAdminKey, "alice"));
  EXPECT_EQ(attributed.label(), Opt("alice"));
  EXPECT_EQ(attributed.proven(), std::nullopt);
  const auto proven = api_identity_check(req(cap_a1, "alice"));
  EXPECT_EQ(proven.label(), Opt("a1"));
  EXPECT_EQ(proven.proven(), Opt("a1"));
  EXPECT_FALSE(api_identity_check(req(cap_a1, "bob", true)).label());
}

TEST_F(RequestAccessTest, ClaimOfTheProvenNameAgreesBeforeTheFirstSnapshot) {
  ctx.nodes->replace({});
  EXPECT_EQ(api_identity_check(req(cap_a1, "a1", true)), (AgentIdentity{IdKind::kProven, "a1"}));
  EXPECT_EQ(api_identity_check(req(cap_a1, "alice", true)).kind, IdKind::kReject);
}

TEST_F(RequestAccessTest, UnreadyRoutes) {
  struct Case {
    Opt token;
    bool denied;
    std::string line;
  };
  const Case cases[] = {
      {std::nullopt, false, ""},
      {kAdminKey, false, ""},
      {cap_a1, false, ""},
      {agent_session, false, ""},
      {owner, true,
       "[VUMO] authz-deny: user principal 'user-owner' denied on not-ready route 'grant' (Slice B fail-closed; "
       "per-principal authZ lands in #146)"},
      {service, true,
       "[VUMO] authz-deny: service principal 'svc-1' denied on not-ready route 'grant' (Slice B fail-closed; "
       "per-principal authZ lands in #146)"},
  };
  for (const auto& c : cases) {
    const auto answer = deny_unready_route(req(c.token), "grant");
    ASSERT_EQ(answer.has_value(), c.denied) << c.token.value_or("<none>");
    if (!c.denied) {
      EXPECT_TRUE(take_lines().empty());
      continue;
    }
    EXPECT_EQ(answer->status, 403);
    EXPECT_EQ(answer->body, (json{{"error", "forbidden"},
                                  {"reason", "route not yet authorized for this principal (Slice B; #146)"},
                                  {"route", "grant"}}));
    EXPECT_EQ(take_lines(), std::vector<std::string>{c.line});
  }
}

TEST_F(RequestAccessTest, MetricsGate) {
  const std::string cap_line = "[VUMO] /metrics: agent cap-token denied (box stats need a capability wire)";
  struct Case {
    Opt token;
    std::optional<PlainAnswer> want;
    bool logged;
  };
  const PlainAnswer unauthorized{401, "unauthorized"};
  const PlainAnswer agent_denied{403, "forbidden: box stats are not agent-visible by default"};
  const Case cases[] = {
      {std::nullopt, unauthorized, false},
      {kAdminKey, std::nullopt, false},
      {"wrong-key", unauthorized, false},
      {owner, std::nullopt, false},
      {member, std::nullopt, false},
      {service, std::nullopt, false},
      {guest, PlainAnswer{403, "forbidden: guest sessions do not read box stats"}, false},
      {expired, unauthorized, false},
      {cap_a1, agent_denied, true},
      {"cap_" + std::string(64, 'e'), agent_denied, true},  // valid or not
      {mint, unauthorized, false},
      {"ept_x", unauthorized, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(metrics_gate(req(c.token)), c.want) << c.token.value_or("<none>");
    EXPECT_EQ(take_lines(), c.logged ? std::vector<std::string>{cap_line} : std::vector<std::string>{});
  }
  ctx.principals.reset();
  EXPECT_EQ(metrics_gate(req(owner)), unauthorized);
}

TEST_F(RequestAccessTest, CommsCaller) {
  struct Case {
    Opt token;
    Opt caller;
    std::optional<CommsRefusal> refusal;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, CommsRefusal{401, "comms.unauthorized"}},
      {kAdminKey, "local-owner", std::nullopt},
      {"wrong-key", std::nullopt, CommsRefusal{401, "comms.unauthorized"}},
      {owner, "user-owner", std::nullopt},
      {member, "user-member", std::nullopt},
      {guest, std::nullopt, CommsRefusal{403, "comms.role_denied"}},
      {expired, std::nullopt, CommsRefusal{401, "comms.unauthorized"}},
      {cap_a1, std::nullopt, CommsRefusal{403, "comms.agent_needs_grant"}},
      {mint, std::nullopt, CommsRefusal{401, "comms.unauthorized"}},
      {"ept_x", std::nullopt, CommsRefusal{401, "comms.unauthorized"}},
  };
  for (const auto& c : cases) {
    auto got = comms_caller(req(c.token));
    if (c.caller) {
      ASSERT_TRUE(got.ok()) << c.token.value_or("<none>");
      EXPECT_EQ(*got, *c.caller);
    } else {
      ASSERT_FALSE(got.ok()) << c.token.value_or("<none>");
      EXPECT_EQ(got.error(), *c.refusal) << c.token.value_or("<none>");
    }
  }
}

TEST_F(RequestAccessTest, SecretGate) {
  struct Case {
    Opt token;
    SecretOperation op;
    std::optional<principals::JsonAnswer> refusal;
    Opt line;
  };
  const auto role_denied = [](std::string_view role, std::string_view op) {
    return principals::JsonAnswer{403, json{{"error", "forbidden"},
                                            {"reason", fmt::format("role '{}' may not {} secrets", role, op)},
                                            {"code", "secret.role_denied"},
                                            {"route", "secret"}}};
  };
  const Case cases[] = {
      {std::nullopt, SecretOperation::kRead, principals::JsonAnswer{401, json{{"error", "unauthorized"}}},
       std::nullopt},
      {mint, SecretOperation::kList, principals::JsonAnswer{401, json{{"error", "unauthorized"}}}, std::nullopt},
      {kAdminKey, SecretOperation::kRead, std::nullopt, std::nullopt},
      {owner, SecretOperation::kRead, std::nullopt, std::nullopt},
      {admin, SecretOperation::kWrite, std::nullopt, std::nullopt},
      {service, SecretOperation::kRead, std::nullopt, std::nullopt},
      {agent_session, SecretOperation::kRead, std::nullopt, std::nullopt},
      {cap_a1, SecretOperation::kRead, std::nullopt, std::nullopt},
      {member, SecretOperation::kRead, role_denied("member", "read"),
       "[VUMO] authz-deny: user 'user-member' role 'member' denied secret:read (secret_permits; PR1)"},
      {guest, SecretOperation::kList, role_denied("guest", "list"),
       "[VUMO] authz-deny: user 'user-guest' role 'guest' denied secret:list (secret_permits; PR1)"},
  };
  for (const auto& c : cases) {
    auto got = secret_api_gate(req(c.token), c.op);
    EXPECT_EQ(got.ok(), !c.refusal) << c.token.value_or("<none>");
    if (c.refusal && !got.ok()) {
      EXPECT_EQ(got.error().status, c.refusal->status);
      EXPECT_EQ(got.error().body, c.refusal->body);
    }
    EXPECT_EQ(take_lines(), c.line ? std::vector<std::string>{*c.line} : std::vector<std::string>{});
  }

  AccessRequest none = req(kAdminKey);
  none.api = nullptr;
  auto disabled = secret_api_gate(none, SecretOperation::kRead);
  ASSERT_FALSE(disabled.ok());
  EXPECT_EQ(disabled.error().status, 404);
  EXPECT_EQ(disabled.error().body, (json{{"error", "secret API not enabled"}}));

  ctx.secrets.reset();
  auto degraded = secret_api_gate(req(kAdminKey), SecretOperation::kRead);
  ASSERT_FALSE(degraded.ok());
  EXPECT_EQ(degraded.error().status, 503);
  EXPECT_EQ(degraded.error().body,
            (json{{"error", "secret API unavailable (database failed to open — engine is degraded)"}}));
}

TEST_F(RequestAccessTest, SecretAccess) {
  using K = principals::SecretAccessError::Kind;
  struct Case {
    Opt token;
    Opt claim;
    bool strict;
    Opt reveal;
    std::string vault;
    SecretOperation op;
    std::optional<SecretAccess> access;
    std::optional<principals::SecretAccessError> error;
  };
  const SecretAccess alice{SecretAccess::Kind::kAgent, "a1", "a1"};
  const SecretAccess break_glass{SecretAccess::Kind::kBreakGlass, "", ""};
  const principals::SecretAccessError write_and_grant{K::kAdminWriteAndGrant, "MAIL_KEYS", "", ""};
  const Case cases[] = {
      // The admin key reads values only with an explicit reveal.
      {kAdminKey, std::nullopt, false, std::nullopt, "MAIL_KEYS", SecretOperation::kRead, std::nullopt,
       write_and_grant},
      {kAdminKey, std::nullopt, false, "true", "MAIL_KEYS", SecretOperation::kRead, break_glass, std::nullopt},
      {kAdminKey, std::nullopt, false, "1", "MAIL_KEYS", SecretOperation::kRead, break_glass, std::nullopt},
      {kAdminKey, std::nullopt, false, "yes", "MAIL_KEYS", SecretOperation::kRead, std::nullopt, write_and_grant},
      {kAdminKey, std::nullopt, false, "TRUE", "MAIL_KEYS", SecretOperation::kRead, std::nullopt, write_and_grant},
      // ... also for a vault with no node, and also when it claims to be a granted agent.
      {kAdminKey, std::nullopt, false, "true", "NOWHERE", SecretOperation::kRead, break_glass, std::nullopt},
      {kAdminKey, "alice", false, std::nullopt, "MAIL_KEYS", SecretOperation::kRead, std::nullopt, write_and_grant},
      {kAdminKey, "alice", true, "true", "MAIL_KEYS", SecretOperation::kRead, break_glass, std::nullopt},
      // A granted agent reads; the vault is found by id or by its name's identifier form.
      {cap_a1, std::nullopt, false, std::nullopt, "MAIL_KEYS", SecretOperation::kRead, alice, std::nullopt},
      {cap_a1, "alice", true, std::nullopt, "v1", SecretOperation::kList, alice, std::nullopt},
      {agent_session, std::nullopt, false, std::nullopt, "MAIL_KEYS", SecretOperation::kWrite, alice, std::nullopt},
      // A write-only grant writes and does not read; reveal does nothing for an agent.
      {cap_a2, std::nullopt, false, std::nullopt, "MAIL_KEYS", SecretOperation::kWrite,
       SecretAccess{SecretAccess::Kind::kAgent, "a2", "a2"}, std::nullopt},
      {cap_a2, std::nullopt, false, "true", "MAIL_KEYS", SecretOperation::kRead, std::nullopt,
       principals::SecretAccessError{K::kNoGrant, "MAIL_KEYS", "", "bob"}},
      {cap_a2, std::nullopt, false, std::nullopt, "MAIL_KEYS", SecretOperation::kList, std::nullopt,
       principals::SecretAccessError{K::kNoGrant, "MAIL_KEYS", "", "bob"}},
      // An agent naming a vault the board lacks, or not on the board itself.
      {cap_a1, std::nullopt, false, std::nullopt, "NOWHERE", SecretOperation::kWrite, std::nullopt,
       principals::SecretAccessError{K::kVaultNotFound, "NOWHERE", "", ""}},
      {ghost_session, std::nullopt, false, std::nullopt, "MAIL_KEYS", SecretOperation::kRead, std::nullopt,
       principals::SecretAccessError{K::kIdentityUnresolved, "", "ghost", ""}},
      {service, std::nullopt, false, "true", "MAIL_KEYS", SecretOperation::kRead, std::nullopt,
       principals::SecretAccessError{K::kIdentityUnresolved, "", "svc-1", ""}},
      // A claim against the proof.
      {cap_a2, "alice", true, std::nullopt, "MAIL_KEYS", SecretOperation::kRead, std::nullopt,
       principals::SecretAccessError{K::kIdentityMismatch, "", "", ""}},
      {cap_a2, "alice", false, std::nullopt, "MAIL_KEYS", SecretOperation::kRead, std::nullopt,
       principals::SecretAccessError{K::kNoGrant, "MAIL_KEYS", "", "bob"}},
  };
  for (const auto& c : cases) {
    const auto r = req(c.token, c.claim, c.strict);
    auto pass = secret_api_gate(r, c.op);
    ASSERT_TRUE(pass.ok()) << c.token.value_or("<none>");
    auto got = check_secret_access(r, *pass, c.reveal, c.vault, c.op);
    const std::string shown = c.token.value_or("<none>") + " " + c.claim.value_or("-") + " " + c.vault;
    if (c.access) {
      ASSERT_TRUE(got.ok()) << shown;
      EXPECT_EQ(*got, *c.access) << shown;
    } else {
      ASSERT_FALSE(got.ok()) << shown;
      const auto& e = got.error();
      EXPECT_EQ(std::tie(e.kind, e.vault, e.identity, e.agent),
                std::tie(c.error->kind, c.error->vault, c.error->identity, c.error->agent))
          << shown;
    }
  }
}

TEST_F(RequestAccessTest, SecretAccessOfAnAttributedCallerIsLoggedAsUnproven) {
  const auto r = req(kAdminKey, "alice", true);
  auto pass = secret_api_gate(r, SecretOperation::kRead);
  ASSERT_TRUE(pass.ok());
  auto got = check_secret_access(r, *pass, std::nullopt, "MAIL_KEYS", SecretOperation::kRead);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(principals::secret_access_answer(got.error()).body["code"], "admin_write_and_grant");
  EXPECT_EQ(take_lines(), std::vector<std::string>{kUnproven});
}

TEST_F(RequestAccessTest, DataAccess) {
  struct Case {
    Opt token;
    Opt claim;
    bool strict;
    std::string key;
    DataOperation op;
    std::optional<DataAccess> access;
    std::optional<principals::JsonAnswer> refusal;
    std::optional<wires::DataDeniedNotice> notice;
  };
  const principals::JsonAnswer no_wire{403, json{{"error", "no access wire"}}};
  const principals::JsonAnswer unauthorized{401, json{{"error", "unauthorized"}}};
  const DataAccess full{};
  const auto agent = [](std::string id, std::string owner) {
    return DataAccess{DataAccess::Kind::kAgent, id, id, std::move(owner)};
  };
  const Case cases[] = {
      {kAdminKey, std::nullopt, false, "sales/r1", DataOperation::kWrite, full, std::nullopt, std::nullopt},
      {owner, std::nullopt, false, "sales/r1", DataOperation::kWrite,
       DataAccess{DataAccess::Kind::kUser, "user-owner", std::nullopt, std::nullopt}, std::nullopt, std::nullopt},
      {admin, "bob", true, "sales", DataOperation::kList,
       DataAccess{DataAccess::Kind::kUser, "user-admin", std::nullopt, std::nullopt}, std::nullopt, std::nullopt},
      {member, std::nullopt, false, "sales/r1", DataOperation::kRead, std::nullopt,
       principals::JsonAnswer{403, json{{"error", "forbidden"},
                                        {"reason", "role 'member' may not read datasets"},
                                        {"code", "data.role_denied"}}},
       wires::DataDeniedNotice{"user-member", "sales/r1", "read", std::nullopt}},
      // The dataset is the key's first segment, found by id or name.
      {cap_a1, std::nullopt, false, "sales/r1", DataOperation::kRead, agent("a1", "t1"), std::nullopt, std::nullopt},
      {cap_a1, "alice", true, "t1", DataOperation::kRead, agent("a1", "t1"), std::nullopt, std::nullopt},
      {cap_a1, std::nullopt, false, "sales/r1", DataOperation::kWrite, std::nullopt, no_wire,
       wires::DataDeniedNotice{"a1", "sales/r1", "write", "a1"}},
      {cap_a2, std::nullopt, false, "sales/r1", DataOperation::kRead, std::nullopt, no_wire,
       wires::DataDeniedNotice{"a2", "sales/r1", "read", "a2"}},
      // An agent may create a dataset by writing to it, and reads it only by wire.
      {cap_a1, std::nullopt, false, "newset/row1", DataOperation::kWrite, agent("a1", "ds-newset"), std::nullopt,
       std::nullopt},
      {cap_a1, std::nullopt, false, "newset/row1", DataOperation::kRead, std::nullopt, no_wire,
       wires::DataDeniedNotice{"a1", "newset/row1", "read", "a1"}},
      {cap_a1, std::nullopt, false, "loose", DataOperation::kWrite, agent("a1", "loose"), std::nullopt, std::nullopt},
      {cap_a1, std::nullopt, false, "", DataOperation::kList, std::nullopt, no_wire,
       wires::DataDeniedNotice{"a1", "", "list", "a1"}},
      // An identity that is no agent node is denied and reported without a node id.
      {ghost_session, std::nullopt, false, "newset/row1", DataOperation::kWrite, std::nullopt, no_wire,
       wires::DataDeniedNotice{"ghost", "newset/row1", "write", std::nullopt}},
      {cap_a2, "alice", true, "sales/r1", DataOperation::kRead, std::nullopt,
       principals::JsonAnswer{403, json{{"error", "agent identity mismatch"}}}, std::nullopt},
      // A claim without a proof is neither the claimed agent nor the admin key.
      {std::nullopt, "alice", false, "sales/r1", DataOperation::kRead, std::nullopt, unauthorized, std::nullopt},
      {"wrong-key", "alice", false, "sales/r1", DataOperation::kRead, std::nullopt, unauthorized, std::nullopt},
      {kAdminKey, "bob", false, "sales/r1", DataOperation::kWrite, full, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = check_data_access(req(c.token, c.claim, c.strict), c.key, c.op);
    const std::string shown = c.token.value_or("<none>") + " " + c.claim.value_or("-") + " " + c.key;
    if (c.access) {
      ASSERT_TRUE(got.ok()) << shown;
      EXPECT_EQ(*got, *c.access) << shown;
    } else {
      ASSERT_FALSE(got.ok()) << shown;
      EXPECT_EQ(got.error().status, c.refusal->status) << shown;
      EXPECT_EQ(got.error().body, c.refusal->body) << shown;
    }
    auto sent = denials.drain();
    ASSERT_EQ(sent.size(), c.notice ? 1u : 0u) << shown;
    if (c.notice) {
      EXPECT_EQ(std::tie(sent[0].agent, sent[0].agent_node_id, sent[0].key, sent[0].op),
                std::tie(c.notice->agent, c.notice->agent_node_id, c.notice->key, c.notice->op))
          << shown;
    }
  }
  take_lines();
  // The member's refusal is logged.
  (void)check_data_access(req(guest), "sales", DataOperation::kList);
  EXPECT_EQ(take_lines(), std::vector<std::string>{"[VUMO] authz-deny: user 'user-guest' role 'guest' denied "
                                                   "data:list on 'sales' (data_permits; PR2 slice 1)"});
}

TEST_F(RequestAccessTest, GrantOnADatasetNodeNamedByItsIdCounts) {
  auto nodes = board_nodes();
  nodes.push_back({"ds-logs", "", "Table", std::nullopt, EndpointAuth::kPublic});
  ctx.nodes->replace(nodes);
  // The dataset "logs" names no node, but its node id does exist: a write
  // then needs a wire like any other.
  EXPECT_FALSE(check_data_access(req(cap_a1), "logs/1", DataOperation::kWrite).ok());
  auto grants = board_grants();
  grants.insert_or_assign(grant_pair("a1", "ds-logs"), principals::ScopeGrant::Only({principals::Scope::kDataWrite}));
  ctx.data->grants->replace(grants);
  auto got = check_data_access(req(cap_a1), "logs/1", DataOperation::kWrite);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->owner_id, Opt("ds-logs"));
}

TEST_F(RequestAccessTest, AnEmptyListPrefixBelongsToNoNode) {
  auto nodes = board_nodes();
  nodes.push_back({"t9", "", "Table", std::nullopt, EndpointAuth::kPublic});
  ctx.nodes->replace(nodes);
  auto grants = board_grants();
  grants.insert_or_assign(grant_pair("a1", "t9"), principals::ScopeGrant::All());
  ctx.data->grants->replace(grants);
  // A grant to one unnamed table is no licence to list every dataset.
  EXPECT_FALSE(check_data_access(req(cap_a1), "", DataOperation::kList).ok());
  EXPECT_TRUE(check_data_access(req(cap_a1), "t9", DataOperation::kList).ok());
}

TEST_F(RequestAccessTest, ARefusedKeyStaysOnItsLogLine) {
  (void)check_data_access(req(member), "a\nb\r", DataOperation::kList);
  EXPECT_EQ(take_lines(), std::vector<std::string>{"[VUMO] authz-deny: user 'user-member' role 'member' denied "
                                                   "data:list on 'a\\x0ab\\x0d' (data_permits; PR2 slice 1)"});
  EXPECT_EQ(denials.drain().at(0).key, "a\nb\r");  // the engine still gets the key as it was
}

TEST_F(RequestAccessTest, GraphAccess) {
  struct Case {
    Opt token;
    Opt claim;
    std::string kind;
    std::string name;
    std::optional<GraphAccess> access;
    int status;
    Opt notice_agent;
  };
  const GraphAccess alice{false, "a1", "a1"};
  const GraphAccess bob{false, "a2", "a2"};
  const Case cases[] = {
      {kAdminKey, std::nullopt, "Graph", "people", GraphAccess{}, 0, std::nullopt},
      {kAdminKey, "bob", "Graph", "people", GraphAccess{}, 0, std::nullopt},
      {cap_a1, std::nullopt, "Graph", "people", alice, 0, std::nullopt},
      {cap_a1, std::nullopt, "Graph", "g1", alice, 0, std::nullopt},
      {cap_a1, std::nullopt, "Endpoint", "people", std::nullopt, 403, "a1"},  // wrong kind
      {cap_a2, std::nullopt, "Graph", "people", std::nullopt, 403, "a2"},
      {cap_a2, std::nullopt, "Endpoint", "closed-ep", bob, 0, std::nullopt},  // any scope will do
      {cap_a1, std::nullopt, "Endpoint", "empty-grant-ep", std::nullopt, 403, "a1"},
      {service, std::nullopt, "Graph", "people", std::nullopt, 403, std::nullopt},
      {std::nullopt, "alice", "Graph", "people", std::nullopt, 401, std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = check_graph_access(req(c.token, c.claim), c.kind, c.name);
    const std::string shown = c.token.value_or("<none>") + " " + c.kind + " " + c.name;
    if (c.access) {
      ASSERT_TRUE(got.ok()) << shown;
      EXPECT_EQ(*got, *c.access) << shown;
    } else {
      ASSERT_FALSE(got.ok()) << shown;
      EXPECT_EQ(got.error().status, c.status) << shown;
    }
    auto sent = denials.drain();
    if (c.status == 403) {
      ASSERT_EQ(sent.size(), 1u) << shown;
      EXPECT_EQ(got.error().body, (json{{"error", "no access wire"}}));
      EXPECT_EQ(sent[0].agent_node_id, c.notice_agent);
      EXPECT_EQ(sent[0].key, c.name);
      EXPECT_EQ(sent[0].op, "read");
    } else {
      EXPECT_TRUE(sent.empty()) << shown;
    }
  }
}

TEST_F(RequestAccessTest, WirePermitted) {
  struct Case {
    Opt token;
    Opt claim;
    std::string from;
    std::string to;
    bool restricted;
    bool want;
  };
  const Case cases[] = {
      {kAdminKey, std::nullopt, "anything", "else", true, true},
      {cap_a1, std::nullopt, "alice", "bob", false, true},
      {cap_a1, std::nullopt, "a1", "a2", false, true},
      {agent_session, std::nullopt, "alice", "a2", false, true},
      {cap_a1, std::nullopt, "alice", "bob", true, false},   // restricted
      {cap_a1, std::nullopt, "bob", "alice", false, false},  // not its own node
      {cap_a1, std::nullopt, "alice", "sales", false, false},
      {cap_a1, std::nullopt, "alice", "nobody", false, false},
      {owner, std::nullopt, "alice", "bob", false, false},
      // The header never lends its claim: no proof, no wire.
      {std::nullopt, "alice", "alice", "bob", false, false},
      {"wrong-key", "alice", "alice", "bob", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(wire_permitted(req(c.token, c.claim), c.from, c.to, c.restricted), c.want)
        << c.token.value_or("<none>") << " " << c.from << "->" << c.to;
}

TEST_F(RequestAccessTest, CallerBudget) {
  ctx.caps.set_agent_budget("a1", 1000);
  ctx.caps.record_agent_usage("a1", {"m", 300, 100, 0, 0, 1, 0});
  ctx.caps.set_agent_budget("a2", 0);
  ctx.caps.record_agent_usage("a2", {"m", 300, 100, 0, 0, 1, 0});
  struct Case {
    Opt token;
    Opt env;
    std::optional<CallerBudget> want;
  };
  const Case cases[] = {
      {owner, "5000", CallerBudget{"user-owner", true, 5000}},
      {member, "+42", CallerBudget{"user-member", true, 42}},
      {owner, std::nullopt, std::nullopt},
      {owner, "0", std::nullopt},
      {owner, "+", std::nullopt},
      {owner, "12x", std::nullopt},
      {owner, "18446744073709551616", std::nullopt},
      {cap_a1, std::nullopt, CallerBudget{"a1", true, 600}},
      {agent_session, "5000", CallerBudget{"a1", true, 600}},
      {cap_a2, std::nullopt, CallerBudget{"a2", false, 0}},  // a budget of 0 is unlimited
      {service, "5000", std::nullopt},
      {kAdminKey, "5000", CallerBudget{std::nullopt, false, 0}},
      {"wrong-key", "5000", std::nullopt},
      {mint, "5000", std::nullopt},
      {"ept_x", "5000", std::nullopt},
      {std::nullopt, "5000", std::nullopt},
      {expired, "5000", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto env = [&] { return c.env; };
    EXPECT_EQ(caller_budget(req(c.token), env), c.want) << c.token.value_or("<none>") << " " << c.env.value_or("-");
  }
  // An agent that has spent beyond its budget has nothing left.
  ctx.caps.record_agent_usage("a1", {"m", 1000, 0, 0, 0, 1, 0});
  EXPECT_EQ(caller_budget(req(cap_a1)), (CallerBudget{"a1", true, 0}));
}

TEST_F(RequestAccessTest, EndpointIsOpen) {
  auto nodes = board_nodes();
  // A wired Endpoint whose id is another Endpoint's name: the name wins.
  nodes.push_back({"closed-ep", "shadow", "Endpoint", std::nullopt, EndpointAuth::kPublic});
  ctx.nodes->replace(nodes);
  struct Case {
    std::string_view name;
    bool open;
  };
  const Case cases[] = {
      {"open-ep", true},  {"e1", true},     {"closed-ep", false},
      {"e2", false},      {"shadow", true}, {"people", false},  // a Graph is no Endpoint
      {"nothing", false},
  };
  for (const auto& c : cases) EXPECT_EQ(endpoint_is_open(ctx, c.name), c.open) << c.name;
}

// The refusal's status, 0 when the check passed.
template <class T>
int refusal_status(const base::Result<T, principals::JsonAnswer>& r) {
  return r.ok() ? 0 : r.error().status;
}

// No request without credentials reaches anything an owner or the admin key
// may do, whatever agent it claims to be.
TEST_F(RequestAccessTest, NoCredentialsNeverActsAsOwner) {
  for (const Opt& claim : {Opt(), Opt("alice"), Opt("user-owner"), Opt("local-owner")}) {
    const auto r = req(std::nullopt, claim);
    const std::string shown = claim.value_or("<none>");
    EXPECT_FALSE(is_authenticated(r)) << shown;
    EXPECT_FALSE(resolve_caller(r)) << shown;
    EXPECT_FALSE(api_identity_check(r).proven()) << shown;
    EXPECT_EQ(principal_kind_label(r), "anonymous") << shown;
    EXPECT_EQ(metrics_gate(r), (PlainAnswer{401, "unauthorized"})) << shown;
    EXPECT_FALSE(comms_caller(r).ok()) << shown;
    EXPECT_EQ(refusal_status(secret_api_gate(r, SecretOperation::kRead)), 401) << shown;
    EXPECT_EQ(refusal_status(check_data_access(r, "sales/r1", DataOperation::kRead)), 401) << shown;
    EXPECT_EQ(refusal_status(check_data_access(r, "newset/r1", DataOperation::kWrite)), 401) << shown;
    EXPECT_EQ(refusal_status(check_graph_access(r, "Graph", "people")), 401) << shown;
    EXPECT_FALSE(wire_permitted(r, "alice", "bob", false)) << shown;
    EXPECT_FALSE(caller_budget(r, [] { return Opt("5000"); })) << shown;
  }
  EXPECT_TRUE(denials.drain().empty());
}

}  // namespace
}  // namespace vumo::runtime::api
