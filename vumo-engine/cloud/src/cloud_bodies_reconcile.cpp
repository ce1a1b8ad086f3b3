// Keeps one body running for every cloud agent on the board: forgets bodies
// that exited, restarts bodies whose grants or confirmed context changed,
// starts missing ones with a fresh token, session, mint reference and budget,
// and tears down bodies of agents that are no longer cloud agents.
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <shared_mutex>

#include "vumo/base/setting_env.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/ecs/time.hpp"
#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/engine/agents/agent_hosting.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"
#include "vumo/engine/drains/api_drains.hpp"
#include "vumo/engine/cloud/cloud_bodies.hpp"
#include "vumo/engine/store/store_principals.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::engine::cloud {

using agents::AgentBudgetOverrides;
using agents::issue_agent_session;
using agents::kAgentSessionLifetimeMs;
using agents::revoke_agent_principal;
using agents::wall_now_ms;
using drains::default_agent_budget;

namespace {

constexpr int64_t kLongLivedMs = 60'000;

std::string pid_text(const BodyHandle& handle) {
  const auto pid = handle.pid();
  return pid ? fmt::format("Some({})", *pid) : "None";
}

struct CloudAgent {
  std::string id;
  protocol::AgentKind kind;
  std::optional<uint64_t> ctx_hash;  // cloud agents only
  ecs::Entity entity;
};

struct RunInputs {
  std::string engine_url;
  std::vector<CloudAgent> agents;
  std::map<std::string, std::vector<std::string>> caps;
  std::map<std::string, EnvPairs> creds;
  std::map<std::string, uint64_t> budgets;
  runtime::principals::PrincipalRegistry* principals = nullptr;
  const store::StoreHandle* store = nullptr;
  LogFn log;
};

std::optional<uint64_t> creds_hash_of(const RunInputs& in, const std::string& agent) {
  auto it = in.creds.find(agent);
  return credential_fingerprint(it == in.creds.end() ? EnvPairs{} : it->second);
}

RunInputs gather(ecs::World& w, const std::string& bind) {
  RunInputs in;
  in.log = board::board_log_fn(w);
  const auto url = base::env_raw("VUMO_BODY_ENGINE_URL");
  in.engine_url = (url && !base::utf8_trim(*url).empty()) ? *url : body_engine_url(bind);
  const auto* snap = w.get_resource<board::EngineSnapshot>();
  for (auto [e, id, kind] : w.view<const protocol::NodeId, const protocol::AgentKind>()) {
    CloudAgent a{id.value, kind, std::nullopt, e};
    if (kind == protocol::AgentKind::Cloud) {
      const auto* prompt = w.get<protocol::SystemPrompt>(e);
      const auto* projects = w.get<protocol::Projects>(e);
      const auto* injected = w.get<protocol::InjectedContext>(e);
      a.ctx_hash =
          context_fingerprint(prompt ? prompt->value : "", projects ? projects->value : std::vector<std::string>{},
                              injected ? injected->value : std::vector<protocol::InjectedContextEntry>{},
                              snap ? board::comms_peers_of(snap->board, id.value) : std::vector<std::string>{});
    }
    in.agents.push_back(std::move(a));
  }
  in.store = w.get_resource<store::StoreHandle>();
  if (snap) {
    for (const auto& a : in.agents) {
      if (a.kind != protocol::AgentKind::Cloud) continue;
      in.caps[a.id] = agent_capabilities(snap->board, a.id);
      in.creds[a.id] = agent_credentials(snap->board, in.store, a.id, in.log);
    }
  }
  if (const auto* overrides = w.get_resource<AgentBudgetOverrides>()) {
    std::shared_lock lock(overrides->shared->mu);
    in.budgets = overrides->shared->by_agent;
  }
  in.principals = w.get_resource<runtime::principals::PrincipalRegistry>();
  return in;
}

void log_capabilities(const RunInputs& in, std::map<std::string, std::vector<std::string>>& logged) {
  for (const auto& [agent, list] : in.caps) {
    auto it = logged.find(agent);
    if (it != logged.end() && it->second == list) continue;
    if (list.empty()) {
      if (it == logged.end()) continue;
      in.log(LogLevel::kInfo, fmt::format("[engine] CW-1 capabilities for agent {} cleared (no grants)", agent));
      it->second.clear();
    } else {
      in.log(LogLevel::kInfo,
             fmt::format("[engine] CW-1 capabilities for agent {}: [{}]", agent, fmt::join(list, ", ")));
      logged[agent] = list;
    }
  }
  std::erase_if(logged, [&](const auto& kv) { return !in.caps.contains(kv.first); });
}

void submit_kill(CloudBodies& bodies, std::shared_ptr<BodyHandle> handle) {
  bodies.worker->submit([handle = std::move(handle)]() -> std::optional<BodyJobResult> {
    handle->kill();
    return std::nullopt;
  });
}

// Removes the body and kills it; the log line gets its process id.
void retire(CloudBodies& bodies, const std::string& agent, const RunInputs& in, std::string_view format) {
  auto node = bodies.bodies.extract(agent);
  if (node.empty()) return;
  auto handle = std::move(node.mapped().handle);
  in.log(LogLevel::kInfo, fmt::format(fmt::runtime(format), agent, pid_text(*handle)));
  submit_kill(bodies, std::move(handle));
}

// What clients and `list` show of an agent whose body could not start or
// died: Dead until a body runs again, then Idle (the body reports the rest).
void show_body(ecs::World& w, const RunInputs& in, const std::string& agent, bool running) {
  auto it = std::find_if(in.agents.begin(), in.agents.end(), [&](const CloudAgent& a) { return a.id == agent; });
  if (it == in.agents.end()) return;
  auto status = w.get_mut<protocol::AgentStatus>(it->entity);
  if (!status) return;
  if (!running && status.read() != protocol::AgentStatus::Dead) *status = protocol::AgentStatus::Dead;
  if (running && status.read() == protocol::AgentStatus::Dead) *status = protocol::AgentStatus::Idle;
}

void note_failure(CloudBodies& bodies, const std::string& agent, int64_t now) {
  auto& b = bodies.backoff[agent];
  ++b.failures;
  b.retry_at_ms = now + body_backoff_ms(b.failures);
}

// Takes what the worker finished: started bodies (or their failures) and
// liveness answers.
void collect_results(ecs::World& w, CloudBodies& bodies, const RunInputs& in) {
  const int64_t now = bodies.now_ms();
  for (auto& r : bodies.worker->take_results()) {
    if (r.kind == BodyJobResult::Kind::kProbed) {
      auto it = bodies.bodies.find(r.agent_id);
      if (it != bodies.bodies.end() && it->second.ticket == r.ticket) {
        it->second.probing = false;
        it->second.exited = !r.alive;
      }
      continue;
    }
    auto st = bodies.starting.find(r.agent_id);
    const bool current = st != bodies.starting.end() && st->second.ticket == r.ticket;
    if (!current) {
      // Torn down (or replaced) while it was starting.
      if (r.spawned) submit_kill(bodies, std::move(*r.spawned));
      continue;
    }
    StartingBody start = std::move(st->second);
    bodies.starting.erase(st);
    if (!r.spawned) {
      in.log(LogLevel::kError,
             fmt::format("[engine] CLOUD spawn FAILED for agent {}: {}", r.agent_id, r.spawned.error()));
      note_failure(bodies, r.agent_id, now);
      show_body(w, in, r.agent_id, false);
      continue;
    }
    show_body(w, in, r.agent_id, true);
    auto handle = std::move(*r.spawned);
    in.log(LogLevel::kInfo, fmt::format("[engine] CLOUD spawn body for agent {} pid={} -> dialing {}", r.agent_id,
                                        pid_text(*handle), start.engine_url));
    CloudBody body;
    body.ctx_hash = start.ctx_hash;
    body.creds_hash = start.creds_hash;
    body.token = std::move(start.token);
    body.caps = std::move(start.caps);
    body.handle = std::move(handle);
    body.started_ms = now;
    body.ticket = r.ticket;
    bodies.bodies[r.agent_id] = std::move(body);
  }
}

void submit_probes(CloudBodies& bodies) {
  for (auto& [agent, body] : bodies.bodies) {
    if (body.probing || body.exited) continue;
    body.probing = true;
    bodies.worker->submit(
        [agent = agent, ticket = body.ticket, handle = body.handle]() -> std::optional<BodyJobResult> {
          BodyJobResult r;
          r.kind = BodyJobResult::Kind::kProbed;
          r.agent_id = agent;
          r.ticket = ticket;
          r.alive = handle->is_alive();
          return r;
        },
        AtStop::kSkip);
  }
}

void forget_exited(ecs::World& w, CloudBodies& bodies, const RunInputs& in) {
  const int64_t now = bodies.now_ms();
  std::vector<std::string> gone;
  for (const auto& [agent, body] : bodies.bodies)
    if (body.exited) gone.push_back(agent);
  for (const auto& agent : gone) {
    const int64_t lived = now - bodies.bodies[agent].started_ms;
    bodies.bodies.erase(agent);
    in.log(LogLevel::kWarning, fmt::format("[engine] CLOUD body for agent {} exited", agent));
    sink::Fields fields;
    fields.agent_id = agent;
    fields.duration_ms = static_cast<uint64_t>(std::max<int64_t>(lived, 0));
    sink::sink_emit(sink::Severity::Warn, sink::EventCode::EngineBodyExited, std::move(fields));
    // A body that ran a good while starts afresh; one that keeps dying waits longer each time.
    if (lived >= kLongLivedMs) bodies.backoff.erase(agent);
    note_failure(bodies, agent, now);
    show_body(w, in, agent, false);
  }
}

void restart_changed(CloudBodies& bodies, const RunInputs& in) {
  std::map<std::string, uint64_t> ctx;
  for (const auto& a : in.agents)
    if (a.ctx_hash) ctx[a.id] = *a.ctx_hash;
  std::vector<std::string> by_caps, by_creds, by_ctx;
  for (auto& [agent, body] : bodies.bodies) {
    auto c = in.caps.find(agent);
    if (normalized_caps(c == in.caps.end() ? std::vector<std::string>{} : c->second) != body.caps) {
      by_caps.push_back(agent);
      continue;
    }
    const auto creds = creds_hash_of(in, agent);
    if (!body.creds_hash) {
      body.creds_hash = creds;
    } else if (body.creds_hash != creds) {
      by_creds.push_back(agent);
      continue;
    }
    auto f = ctx.find(agent);
    if (f == ctx.end()) {
      body.pending_ctx_hash.reset();
    } else if (!body.ctx_hash) {
      body.ctx_hash = f->second;
    } else if (*body.ctx_hash == f->second) {
      body.pending_ctx_hash.reset();
    } else if (body.pending_ctx_hash == f->second) {
      by_ctx.push_back(agent);
    } else {
      body.pending_ctx_hash = f->second;
    }
  }
  for (const auto& a : by_caps)
    retire(bodies, a, in, "[engine] CW capability set changed for agent {} — respawning body (pid={})");
  for (const auto& a : by_creds)
    retire(bodies, a, in, "[engine] CRED credential set changed for agent {} — respawning body (pid={})");
  for (const auto& a : by_ctx)
    retire(bodies, a, in, "[engine] CTX context envelope changed for agent {} — respawning body (pid={})");
}

void start_body(CloudBodies& bodies, runtime::principals::CapRegistry& caps, const RunInputs& in,
                const CloudAgent& agent, std::optional<std::optional<std::string>>& router) {
  if (!router) router = resolve_router_token(in.store);
  // The previous body's token, session and mint reference end here, not
  // when their 90 days run out.
  if (bodies.minted.contains(agent.id))
    revoke_agent_principal(in.principals, in.store, agent.id, "cloud-body-respawn", in.log);
  const uint64_t epoch = in.principals ? in.principals->principal_epoch(agent.id) : 0;
  std::string token = caps.mint_cap_token(agent.id, epoch);
  bodies.minted.insert(agent.id);
  issue_agent_session(in.principals, in.store, agent.id, token, in.log);
  auto b = in.budgets.find(agent.id);
  caps.set_agent_budget(agent.id, b != in.budgets.end() ? b->second : default_agent_budget());
  std::string mint;
  if (in.principals && in.store) {
    auto [ref, record] = in.principals->issue_roleless_mint_reference(
        runtime::principals::Principal{runtime::principals::PrincipalKind::kAgent, agent.id}, kAgentSessionLifetimeMs,
        wall_now_ms());
    if (auto r = store::persist_mint(*in.store, record)) {
      mint = std::move(ref);
    } else {
      in.log(LogLevel::kWarning,
             fmt::format("[engine] AUTH mint reference persist failed for {}: {}", agent.id, r.error()));
    }
  }
  BodySpec spec;
  spec.agent_id = agent.id;
  spec.engine_url = in.engine_url;
  spec.token = token;
  spec.mint = std::move(mint);
  if (auto c = in.creds.find(agent.id); c != in.creds.end()) spec.env = c->second;
  if (auto c = in.caps.find(agent.id); c != in.caps.end()) spec.capabilities = c->second;
  spec.router_token = *router;

  StartingBody start;
  start.ticket = bodies.next_ticket++;
  start.token = token;
  start.ctx_hash = agent.ctx_hash;
  if (in.creds.contains(agent.id)) start.creds_hash = creds_hash_of(in, agent.id);
  start.caps = normalized_caps(spec.capabilities);
  start.engine_url = in.engine_url;
  const uint64_t ticket = start.ticket;
  bodies.starting[agent.id] = std::move(start);
  bodies.worker->submit(
      [spawner = bodies.spawner, spec = std::move(spec), ticket]() -> std::optional<BodyJobResult> {
        BodyJobResult r;
        r.kind = BodyJobResult::Kind::kSpawned;
        r.agent_id = spec.agent_id;
        r.ticket = ticket;
        auto made = spawner->spawn(spec);
        if (made) {
          r.spawned = std::shared_ptr<BodyHandle>(std::move(*made));
        } else {
          r.spawned = base::Err(made.error());
        }
        return r;
      },
      AtStop::kSkip);
}

void revoke_body_token(runtime::principals::CapRegistry* caps, const RunInputs& in, const std::string& agent) {
  if (caps) caps->register_agent_token(agent, "", in.principals ? in.principals->principal_epoch(agent) : 0);
  revoke_agent_principal(in.principals, in.store, agent, "cloud-body-teardown", in.log);
}

// Drops the bodies (and queued starts) of the agents `keep` refuses: each
// body is killed and its token and principal revoked; a start still on the
// worker is killed when it answers.
template <typename Keep>
void tear_down_unless(CloudBodies& bodies, runtime::principals::CapRegistry* caps, const RunInputs& in, Keep keep) {
  std::vector<std::string> gone;
  for (const auto& [agent, body] : bodies.bodies)
    if (!keep(agent)) gone.push_back(agent);
  std::erase_if(bodies.starting, [&](const auto& kv) {
    if (keep(kv.first)) return false;
    revoke_body_token(caps, in, kv.first);
    return true;
  });
  for (const auto& agent : gone) {
    retire(bodies, agent, in, "[engine] CLOUD kill body pid={1} agent={0}");
    revoke_body_token(caps, in, agent);
    in.log(LogLevel::kInfo, fmt::format("[engine] CLOUD revoke token agent={}", agent));
    in.log(LogLevel::kInfo, fmt::format("[engine] CLOUD teardown body for agent {} (killed + token revoked)", agent));
  }
  std::erase_if(bodies.backoff, [&](const auto& kv) { return !keep(kv.first); });
}

void tear_down(CloudBodies& bodies, runtime::principals::CapRegistry& caps, const RunInputs& in,
               const std::set<std::string>& wanted) {
  tear_down_unless(bodies, &caps, in, [&](const std::string& agent) { return wanted.contains(agent); });
}

}  // namespace

CloudBodies::CloudBodies(std::unique_ptr<BodySpawner> s, std::unique_ptr<BodyWorker> w)
    : spawner(std::move(s)), worker(std::move(w)) {
  now_ms = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  };
}

int64_t body_backoff_ms(int failures) {
  if (failures <= 0) return 0;
  if (failures > 6) return 60'000;
  return std::min<int64_t>(60'000, int64_t{1000} << (failures - 1));
}

std::string body_engine_url(const std::string& bind_address) { return "http://" + bind_address; }

std::vector<std::string> normalized_caps(const std::vector<std::string>& caps) {
  std::vector<std::string> out;
  for (const auto& c : caps) {
    std::string_view t = c;
    auto sp = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v'; };
    while (!t.empty() && sp(t.front())) t.remove_prefix(1);
    while (!t.empty() && sp(t.back())) t.remove_suffix(1);
    if (!t.empty()) out.emplace_back(t);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void reconcile_cloud_bodies(ecs::World& w, ecs::Local<ReconcileState> state) {
  auto* bodies = w.get_resource<CloudBodies>();
  auto* caps = w.get_resource<runtime::principals::CapRegistry>();
  if (!bodies || !caps || !bodies->bind_address) return;
  const auto bind = bodies->bind_address(w);
  if (!bind) return;
  RunInputs in = gather(w, *bind);
  log_capabilities(in, state->logged_caps);

  submit_probes(*bodies);
  collect_results(w, *bodies, in);
  forget_exited(w, *bodies, in);
  restart_changed(*bodies, in);

  const int64_t now = bodies->now_ms();
  if (now >= bodies->next_check_ms) check_body_programs(*bodies, in.log);
  std::set<std::string> wanted;
  std::optional<std::optional<std::string>> router;
  for (const auto& agent : in.agents) {
    if (agent.kind != protocol::AgentKind::Cloud) continue;
    wanted.insert(agent.id);
    if (bodies->bodies.contains(agent.id) || bodies->starting.contains(agent.id)) continue;
    // Its program is missing: said once by check_body_programs, shown on the agent, not retried.
    if (bodies->unavailable) {
      show_body(w, in, agent.id, false);
      continue;
    }
    if (auto b = bodies->backoff.find(agent.id); b != bodies->backoff.end() && now < b->second.retry_at_ms) continue;
    start_body(*bodies, *caps, in, agent, router);
  }
  // An inline worker has answered already: those bodies count from this run.
  collect_results(w, *bodies, in);
  tear_down(*bodies, *caps, in, wanted);
}

void stop_cloud_bodies(ecs::World& w) {
  auto* bodies = w.get_resource<CloudBodies>();
  if (!bodies || !bodies->worker) return;
  RunInputs in;
  in.log = board::board_log_fn(w);
  in.store = w.get_resource<store::StoreHandle>();
  in.principals = w.get_resource<runtime::principals::PrincipalRegistry>();
  tear_down_unless(*bodies, w.get_resource<runtime::principals::CapRegistry>(), in,
                   [](const std::string&) { return false; });
  bodies->worker->finish();
  // Starts that answered after their agent was let go: nobody wants them.
  for (auto& r : bodies->worker->take_results()) {
    if (r.kind == BodyJobResult::Kind::kSpawned && r.spawned) (*r.spawned)->kill();
  }
}

bool reconcile_should_run(ecs::World& w, ecs::Local<ReconcileCondState> state) {
  const auto* time = w.get_resource<ecs::Time>();
  const auto elapsed =
      time ? std::chrono::duration_cast<std::chrono::nanoseconds>(time->elapsed) : std::chrono::nanoseconds{0};
  bool relevant = false;
  // The wires are part of the persisted board: while the chain has not grown
  // they are those the last stamp hashed.
  const std::optional<uint64_t> head = board::board_chain_head(w);
  const auto* snap = w.get_resource<board::EngineSnapshot>();
  const bool board_may_differ = !head || head != state->chain_head || !snap ||
                                snap->board.wires.size() != state->wires || snap->board.agents.size() != state->agents;
  state->chain_head = head;
  if (snap && board_may_differ) {
    state->wires = snap->board.wires.size();
    state->agents = snap->board.agents.size();
    FingerprintInput stamp;
    stamp.count(snap->board.last_seq);
    stamp.count(snap->board.agents.size());
    stamp.count(snap->board.wires.size());
    stamp.count(snap->board.agent_runtimes.size());
    for (const auto& wire : snap->board.wires) {
      stamp.text(wire.from);
      stamp.text(wire.to);
    }
    const uint64_t s = stamp.finish();
    relevant |= state->seen && s != state->snapshot_stamp;
    state->snapshot_stamp = s;
  }
  // The agents' kinds and settings are looked at only when one was written
  // or removed since the last run.
  if (!state->seen || w.touched_since_last_run<protocol::AgentKind, protocol::SystemPrompt, protocol::Projects,
                                               protocol::InjectedContext>()) {
    size_t kinds = 0;
    for (auto item : w.view<const protocol::AgentKind>()) {
      (void)item;
      ++kinds;
    }
    // Fewer (or more) AgentKind components than last time: one was removed.
    relevant |= state->seen && kinds != state->agent_kinds;
    state->agent_kinds = kinds;
    for (auto item : w.view<const protocol::AgentKind>().changed<protocol::AgentKind>()) {
      (void)item;
      relevant = true;
      break;
    }
    if (!relevant) {
      for (auto item : w.view<const protocol::NodeId>()
                           .changed_any<protocol::SystemPrompt, protocol::Projects, protocol::InjectedContext>()) {
        (void)item;
        relevant = true;
        break;
      }
    }
  }
  state->seen = true;
  if (relevant || !state->due || elapsed >= *state->due) {
    state->due = elapsed + std::chrono::seconds(3);
    return true;
  }
  return false;
}

}  // namespace vumo::engine::cloud
