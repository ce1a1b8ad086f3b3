// Binding client links to principals (sessions, require-auth, the loopback
// self-owner), unbinding them when they go, and the end of grace holds:
// re-attach with a re-launch, expiry with revocation, and the unhost.

#include "vumo/engine/agents/principal_binding.hpp"

#include <gtest/gtest.h>

#include "runtime_fixture.hpp"
#include "vumo/engine/agents/hosting.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::agents {
namespace {

using testing::RuntimeWorld;

std::vector<uint8_t> user_data(std::string_view session) {
  std::vector<uint8_t> out(256, 0);
  std::copy(session.begin(), session.end(), out.begin());
  return out;
}

runtime::principals::PrincipalRegistry quiet_registry() {
  runtime::principals::PrincipalRegistryHooks hooks;
  hooks.on_reject = [](const runtime::principals::AuthReject&) {};
  return runtime::principals::PrincipalRegistry("swarm-test", hooks);
}

TEST(IsLoopbackAddress, OnlyThisMachine) {
  const struct {
    const char* address;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},        {"127.8.9.10", true},  {"::1", true},
      {"::ffff:127.0.0.1", true}, {"10.0.0.1", false},   {"128.0.0.1", false},
      {"::ffff:10.0.0.1", false}, {"::2", false},        {"", false},
      {"localhost", false},       {"127.0.0.1 ", false}, {"0.0.0.0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_address(c.address), c.loopback) << c.address;
}

TEST(BindLink, SessionsRequireAuthAndTheLoopbackSelfOwner) {
  enum Session { kNone, kValid, kRefused, kNoRegistry };
  const struct {
    const char* name;
    Session session;
    bool require_auth;
    bool self_owner;
    const char* address;
    const char* bound;  // principal id, or "" for unbound
    bool disconnected;
    const char* line;
  } cases[] = {
      {"valid session", kValid, true, true, "10.0.0.5", "user-1", false,
       "[engine] pilot AUTHENTICATED: user user-1 (role=member) on Netcode(4)"},
      {"refused session, auth on", kRefused, true, true, "127.0.0.1", "", true,
       "[engine] REJECTING Netcode(4): invalid session (require_auth on)"},
      {"refused session, auth off", kRefused, false, true, "127.0.0.1", "", true,
       "[engine] REJECTING Netcode(4): invalid session (require_auth off)"},
      {"no session, auth on", kNone, true, true, "127.0.0.1", "", true,
       "[engine] REJECTING Netcode(4): no session (require_auth on)"},
      {"no session, loopback", kNone, false, true, "127.0.0.1", "self-1", false,
       "[engine] anonymous Netcode(4) → SELF-OWNER principal self-1 (role=owner)"},
      {"no session, ipv6 loopback", kNone, false, true, "::1", "self-1", false,
       "[engine] anonymous Netcode(4) → SELF-OWNER principal self-1 (role=owner)"},
      {"no session, remote", kNone, false, true, "192.168.1.9", "", false,
       "[engine] anonymous Netcode(4) from non-loopback address '192.168.1.9' left unbound (guest)"},
      {"no session, no address", kNone, false, true, "", "", false,
       "[engine] anonymous Netcode(4) from non-loopback address '' left unbound (guest)"},
      {"no session, no self-owner", kNone, false, false, "127.0.0.1", "", false, nullptr},
      {"session without registry", kNoRegistry, false, true, "127.0.0.1", "self-1", false,
       "[engine] anonymous Netcode(4) → SELF-OWNER principal self-1 (role=owner)"},
      {"session without registry, auth on", kNoRegistry, true, true, "127.0.0.1", "", true,
       "[engine] REJECTING Netcode(4): no session (require_auth on)"},
  };
  for (const auto& c : cases) {
    auto registry = quiet_registry();
    auto [token, record] = registry.issue_session({runtime::principals::PrincipalKind::kUser, "user-1"},
                                                  runtime::principals::Role::kMember, 60'000, 1'000);
    ClientLink link{PeerId{4}};
    link.remote_address = c.address;
    if (c.session == kValid || c.session == kNoRegistry) link.user_data = user_data(token);
    if (c.session == kRefused) link.user_data = user_data("sess_forged");
    PrincipalBindings bindings;
    const SelfOwner self{"self-1"};
    std::vector<std::string> log;
    bind_link(bindings, link, c.session == kNoRegistry ? nullptr : &registry, c.require_auth,
              c.self_owner ? &self : nullptr, 2'000, [&](LogLevel, std::string_view l) { log.emplace_back(l); });
    EXPECT_TRUE(link.principal_checked) << c.name;
    EXPECT_EQ(link.disconnect_requested, c.disconnected) << c.name;
    auto bound = commands::binding_of_peer(bindings, "Netcode(4)");
    EXPECT_EQ(bound ? bound->principal_id : "", c.bound) << c.name;
    EXPECT_EQ(bindings.by_link.size(), bound ? 1u : 0u) << c.name;
    if (c.line) {
      EXPECT_EQ(log, std::vector<std::string>{c.line}) << c.name;
    } else {
      EXPECT_TRUE(log.empty()) << c.name;
    }
  }
}

TEST(BindPrincipalOnConnect, ExaminesALinkOnceAndUnbindsItWhenItGoes) {
  RuntimeWorld w;
  w.world.insert_resource(SelfOwner{"self-1"});
  w.links().links = {ClientLink{PeerId{1}}, ClientLink{PeerId{2}}};
  w.links().links[0].remote_address = "127.0.0.1";
  w.links().links[1].remote_address = "10.1.1.1";
  bind_principal_on_connect(w.world);
  auto& bindings = *w.world.get_resource<PrincipalBindings>();
  EXPECT_EQ(bound_role_of_peer(bindings, "Netcode(1)"), runtime::principals::Role::kOwner);
  EXPECT_EQ(bound_role_of_peer(bindings, "Netcode(2)"), runtime::principals::Role::kGuest);

  // A later registry and session do not re-examine a checked link.
  auto registry = quiet_registry();
  auto [token, record] = registry.issue_session({runtime::principals::PrincipalKind::kUser, "user-9"},
                                                runtime::principals::Role::kAdmin, 60'000, wall_now_ms());
  w.world.insert_resource(std::move(registry));
  w.links().links[1].user_data = user_data(token);
  bind_principal_on_connect(w.world);
  EXPECT_FALSE(commands::binding_of_peer(bindings, "Netcode(2)"));

  w.links().links.erase(w.links().links.begin());
  unbind_on_disconnect(w.world);
  EXPECT_TRUE(bindings.by_peer.empty());
  EXPECT_TRUE(bindings.by_link.empty());
  EXPECT_TRUE(w.logged("[engine] pilot session unbound: Netcode(1)"));
}

struct GraceWorld : RuntimeWorld {
  GraceWorld() {
    world.insert_resource(quiet_registry());
    world.insert_resource(PrincipalBindings{});
    auto e = world.spawn();
    world.insert(e, protocol::NodeId{"a1"});
    world.insert(e, protocol::AgentStatus::Active);
  }
  runtime::principals::PrincipalRegistry& principals() {
    return *world.get_resource<runtime::principals::PrincipalRegistry>();
  }
  HostGrace& grace() { return *world.get_resource<HostGrace>(); }
  std::vector<std::pair<std::string, std::string>> pending() {
    auto* p = world.get_resource<PendingUnhosts>();
    return p ? p->entries : std::vector<std::pair<std::string, std::string>>{};
  }
};

TEST(ExpireHostGrace, DeadlinesAndAnonymousOwners) {
  GraceWorld w;
  hold_for_grace(w.grace(), "a1", "user-1", 5'000);
  hold_for_grace(w.grace(), "a2", "peer:Netcode(3)", 6'000);
  expire_host_grace_at(w.world, 4'999);
  EXPECT_EQ(w.grace().holds.size(), 2u);

  // The deadline itself expires the hold.
  const std::string token = w.caps().mint_cap_token("a1", 0);
  w.principals().register_session({runtime::principals::PrincipalKind::kAgent, "a1"}, token, 60'000, wall_now_ms());
  expire_host_grace_at(w.world, 5'000);
  EXPECT_EQ(w.grace().holds.size(), 1u);
  EXPECT_TRUE(w.logged("[engine] host grace expired agent=a1 principal=user-1 — unhosting (token revoked)"));
  EXPECT_FALSE(w.principals().validate(token, wall_now_ms()));
  EXPECT_FALSE(runtime::principals::agent_for_token(w.caps(), &w.principals(), token));

  // A "peer:" owner matches no principal, even one of the same text.
  w.world.get_resource<PrincipalBindings>()->by_peer["Netcode(4)"] = {"peer:Netcode(3)",
                                                                      runtime::principals::Role::kOwner};
  w.links().links = {ClientLink{PeerId{4}}};
  expire_host_grace_at(w.world, 5'999);
  EXPECT_EQ(w.grace().holds.size(), 1u);
  expire_host_grace_at(w.world, 6'000);
  EXPECT_TRUE(w.grace().holds.empty());
  EXPECT_EQ(w.pending(),
            (std::vector<std::pair<std::string, std::string>>{{"a1", "principal user-1 (grace expired)"},
                                                              {"a2", "principal peer:Netcode(3) (grace expired)"}}));
}

TEST(ExpireHostGrace, TheOwnerBackInTimeGetsItsAgentsRelaunched) {
  GraceWorld w;
  w.links().links = {ClientLink{PeerId{1}}, ClientLink{PeerId{2}}, ClientLink{PeerId{3}}};
  auto& bindings = *w.world.get_resource<PrincipalBindings>();
  bindings.by_peer["Netcode(2)"] = {"user-1", runtime::principals::Role::kOwner};
  bindings.by_peer["Netcode(3)"] = {"user-1", runtime::principals::Role::kOwner};
  hold_for_grace(w.grace(), "a1", "user-1", 5'000);
  hold_for_grace(w.grace(), "a2", "user-7", 9'000);
  const std::string old_token = w.caps().mint_cap_token("a1", 0);
  w.principals().register_session({runtime::principals::PrincipalKind::kAgent, "a1"}, old_token, 60'000, wall_now_ms());

  // Bound again in the frame of its deadline: re-attached, not expired.
  expire_host_grace_at(w.world, 5'000);
  EXPECT_EQ(w.grace().holds.size(), 1u);
  EXPECT_TRUE(w.pending().empty());
  EXPECT_TRUE(
      w.logged("[engine] host re-attached agent=a1 principal=user-1 — grace hold cancelled + RE-LAUNCH sent "
               "to peer Netcode(2)"));
  EXPECT_EQ(w.hosts().host_of("a1"), PeerId{2});
  EXPECT_EQ(host_of_agent(*w.world.get_resource<AgentOwners>(), "a1"), "user-1");
  const auto& messages = w.links().find(PeerId{2})->messages;
  ASSERT_EQ(messages.size(), 1u);
  const auto& start = std::get<net::AgentControl>(messages[0]);
  ASSERT_TRUE(start.launch && start.launch->jaxo_token);
  EXPECT_TRUE(w.principals().validate(*start.launch->jaxo_token, wall_now_ms()));
  EXPECT_FALSE(w.principals().validate(old_token, wall_now_ms()));  // the re-launch replaced it
  for (const auto& l : w.links().links)
    EXPECT_EQ(l.outbox, std::vector<std::string>{"APPLY StartAgent a1 (host Netcode(2))"});
}

TEST(ExpireHostGrace, WithoutACapRegistryOrSnapshotTheRelaunchIsLeftToTheClient) {
  for (bool snapshot : {true, false}) {
    GraceWorld w;
    w.world.remove_resource<runtime::principals::CapRegistry>();
    if (!snapshot) w.world.remove_resource<board::EngineSnapshot>();
    w.links().links = {ClientLink{PeerId{2}}};
    w.world.get_resource<PrincipalBindings>()->by_peer["Netcode(2)"] = {"user-1", runtime::principals::Role::kOwner};
    hold_for_grace(w.grace(), "a1", "user-1", 5'000);
    expire_host_grace_at(w.world, 1'000);
    EXPECT_TRUE(w.grace().holds.empty());
    EXPECT_TRUE(w.links().links[0].messages.empty());
    EXPECT_TRUE(w.logged(snapshot ? "[engine] grace re-attach agent=a1: no cap registry — cannot re-launch; left for "
                                    "GUI cold-resume"
                                  : "[engine] host re-attached agent=a1 principal=user-1 — grace hold cancelled "
                                    "(re-launch deferred to GUI cold-resume)"));
  }
}

TEST(ApplyPendingUnhosts, MarksRecordsAndAnnounces) {
  GraceWorld w;
  w.links().links = {ClientLink{PeerId{1}}};
  w.world.init_resource<PendingUnhosts>().entries = {
      {"a1", "principal user-1 (grace expired)"}, {"ghost", "x"}, {"a1", "Netcode(5)"}};
  apply_pending_unhosts(w.world);
  EXPECT_TRUE(w.pending().empty());
  EXPECT_EQ(*w.world.get<protocol::AgentStatus>(*board::find_node_entity(w.world, "a1")),
            protocol::AgentStatus::Unhosted);
  EXPECT_TRUE(w.logged("[engine] UNHOST ghost: agent entity not found"));
  EXPECT_EQ(w.links().links[0].outbox,
            (std::vector<std::string>{"UNHOST agent a1 (host principal user-1 (grace expired) disconnected)",
                                      "UNHOST agent a1 (host Netcode(5) disconnected)"}));
  auto events = w.events_of_kind("agent.status.changed");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["payload"], (nlohmann::json{{"from", "Active"},
                                                  {"to", "Unhosted"},
                                                  {"reason", "host_disconnected"},
                                                  {"host_peer", "principal user-1 (grace expired)"}}));
  EXPECT_EQ(events[0]["actor"]["node_id"], "a1");
  EXPECT_EQ(events[1]["payload"]["from"], "Unhosted");
}

}  // namespace
}  // namespace vumo::engine::agents
