// The data write, data denial and secret audit notice drains, and the
// materialization of the nodes a write or a vault secret brings onto the
// tray.
#include <fmt/format.h>

#include "vumo/engine/agents/drain_lines.hpp"
#include "vumo/engine/board/checkpoint.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/engine/board/board_store.hpp"
#include "vumo/engine/board/wire_mirror.hpp"
#include "vumo/engine/commands/swarm_stamp.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"
#include "vumo/engine/drains/api_drains.hpp"
#include "vumo/engine/drains/write_marks.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/chain/chain_append.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/net/facts.hpp"

namespace vumo::engine::drains {

using agents::broadcast_deferred;
using agents::broadcast_line;
using agents::DataDeniedRx;
using agents::DataWriteRx;
using agents::SecretAuditRx;
using chain::chain_append;
using chain::CorrLineage;
using commands::ClientLinks;

namespace {

using nlohmann::json;

json text_or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

core::Actor agent_or_system(const std::optional<std::string>& node_id) {
  return node_id ? core::Actor{core::ActorAgent{*node_id}} : core::Actor{core::ActorSystem{}};
}

std::string dataset_id(std::string_view collection) { return "ds-" + std::string(collection); }

bool has_node_or_pipe(const core::GridSnapshot& s, std::string_view id) {
  for (const auto& n : s.agents)
    if (n.id == id) return true;
  for (const auto& p : s.pipes)
    if (p.id == id) return true;
  return false;
}

std::optional<ecs::Entity> entity_with_id(ecs::World& w, std::string_view id) {
  for (auto [e, nid] : w.view<const protocol::NodeId>())
    if (nid.value == id) return e;
  return std::nullopt;
}

void add_record(ecs::World& w, std::string_view node_id) {
  for (auto [e, nid] : w.view<const protocol::NodeId>()) {
    if (nid.value != node_id) continue;
    if (w.has<protocol::RecordCount>(e)) ++w.get_mut<protocol::RecordCount>(e)->value;
    return;
  }
}

// The materialization event goes straight to the log with a flush: the
// board is about to be checkpointed with the node on it.
void append_materialized_event(board::Chain& chain, const net::MaterializeFacts& facts, const LogFn& log) {
  auto r = chain.with_log([&](core::ChainLog& l) {
    core::EventInput in;
    in.event_class = core::EventClass::Control;
    in.actor = core::ActorUser{facts.by, std::nullopt};
    in.kind = "graph.node.materialized";
    in.payload = json{{"resolved", net::materialize_facts_to_json_value(facts)}, {"verdict", "applied"}};
    return core::append_chain_event(l, std::move(in), /*deferred=*/false);
  });
  if (r && !*r) board::report_persist_failure("chain append", "graph.node.materialized", std::nullopt, r->error(), log);
}

struct NoticeRun {
  ecs::World& w;
  board::Chain& chain;
  CorrLineage& lineage;
  board::EngineSnapshot* es;
  std::unique_ptr<board::BoardStore> store;
  LogFn log;
  std::vector<std::string> deferred;
  bool materialized = false;

  // Materializes and records; answers the auto-wire suffix, none on failure.
  std::optional<std::string> materialize(const commands::MaterializeRequest& req, std::string_view what) {
    auto facts = commands::materialize_node(commands::BoardCtx{w, *es, w.get_resource<store::StoreHandle>()}, req);
    if (!facts) {
      board::board_log(w, LogLevel::kError, fmt::format("[engine] {} materialization failed: {}", what, facts.error()));
      return std::nullopt;
    }
    append_materialized_event(chain, *facts, log);
    materialized = true;
    return facts->auto_wire ? " (+auto DataAccess wire)" : "";
  }

  // With the snapshot writer the CHKPT line follows once it has recorded
  // the checkpoint (commit_frame passes it on).
  void checkpoint_and_broadcast() {
    if (es && materialized) {
      if (auto told = board::checkpoint_board_told(w, &chain, *es)) deferred.push_back(std::move(*told));
    }
    broadcast_deferred(w, deferred);
  }

  void refresh_doc(const runtime::wires::DataWriteNotice& n) {
    auto e = entity_with_id(w, n.key);
    if (!e || !store) return;
    auto doc = store->read_doc(n.key);
    if (!doc) {
      board::board_log(w, LogLevel::kError,
                       fmt::format("[engine] doc re-read for {} after write failed: {}", n.key, doc.error()));
      return;
    }
    if (!*doc) return;
    const auto* cur = w.get<protocol::DocText>(*e);
    if (cur && cur->value == **doc) return;
    board::write_if_changed(w, *e, protocol::DocText{**doc});
  }

  // The write's chain event, its line, and the pulse of the agent that wrote.
  // A recovered write's line comes after the fact, at a later start, and
  // says so.
  void record_write(const runtime::wires::DataWriteNotice& n, const std::string& collection, bool bare_key) {
    json payload{{"by", n.by},
                 {"cause_event_id", text_or_null(n.cause_event_id)},
                 {"digest", n.digest},
                 {"key", n.key},
                 {"size", n.size}};
    if (n.recovered) payload["recovered"] = true;
    auto place = chain::chain_append_placed(&chain, lineage, log, core::ActorUser{n.by, std::nullopt}, "data.written",
                                            n.correlation_id, std::nullopt, std::move(payload));
    if (place && !n.mark.empty())
      w.init_resource<ChainedMarks>().due.push_back({n.mark, place->seq, place->take_backs});
    const bool cut = base::utf8_count(n.key) > 60;
    deferred.push_back(
        fmt::format("DATA    wrote {} ({}B by {})", cut ? first_chars(n.key, 60) + "…" : n.key, n.size, n.by));
    if (n.agent_node_id) {
      if (auto* links = w.get_resource<ClientLinks>())
        send_to_all(*links, net::ActivityPulse{*n.agent_node_id, bare_key ? n.key : dataset_id(collection),
                                               net::PulseKind::Data});
    }
  }

  void write(const runtime::wires::DataWriteNotice& n) {
    refresh_doc(n);
    const auto slash = n.key.find('/');
    const std::string collection = slash == std::string::npos ? std::string() : n.key.substr(0, slash);
    // An unrecorded write still reaches the board; its run's report counts it.
    if (!n.unrecorded) record_write(n, collection, slash == std::string::npos);
    if (!es) return;
    if (slash != std::string::npos) {
      write_record(n, collection);
    } else if (!has_node_or_pipe(es->board, n.key)) {
      std::optional<std::string> content;
      if (store) {
        if (auto doc = store->read_doc(n.key); doc && *doc) content = **doc;
      }
      commands::MaterializeRequest req{n.key, n.key, false, false, n.by, n.agent_node_id, 0, content};
      if (auto suffix = materialize(req, "context"))
        deferred.push_back(fmt::format("MATERIALIZE context {} by {} -> tray{}", n.key, n.by, *suffix));
    }
  }

  void write_record(const runtime::wires::DataWriteNotice& n, const std::string& collection) {
    for (const auto& node : es->board.agents) {
      const auto kind = board::node_kind_of(node);
      if (node.name != collection || (kind != core::NodeKind::Table && kind != core::NodeKind::Graph)) continue;
      if (n.new_record) add_record(w, node.id);
      return;
    }
    const std::string ds = dataset_id(collection);
    if (has_node_or_pipe(es->board, ds)) {
      if (n.new_record) add_record(w, ds);
      return;
    }
    uint64_t records = 1;
    if (store) {
      if (auto c = store->count_dataset_keys(collection + "/")) records = *c;
    }
    commands::MaterializeRequest req{ds, collection, true, false, n.by, n.agent_node_id, records, std::nullopt};
    if (auto suffix = materialize(req, "dataset"))
      deferred.push_back(fmt::format("MATERIALIZE dataset {} ('{}') by {} -> tray{}", ds, collection, n.by, *suffix));
  }

  void audit(const runtime::wires::SecretAuditNotice& n) {
    std::string kind;
    if (n.event == "denied")
      kind = "secret.denied";
    else if (n.event == "written")
      kind = "secret.written";
    else if (n.event == "accessed")
      kind = "secret.accessed";
    else {
      board::board_log(w, LogLevel::kWarning,
                       fmt::format("[engine] unknown secret audit event '{}' — skipped", n.event));
      return;
    }
    (void)chain_append(&chain, lineage, log, agent_or_system(n.agent_node_id), kind, std::nullopt, std::nullopt,
                       json{{"agent", text_or_null(n.agent)},
                            {"by", n.by},
                            {"name", n.name},
                            {"reason", text_or_null(n.reason)},
                            {"vault", n.vault}});
    if (n.event == "accessed")
      broadcast_line(w, LogLevel::kInfo, fmt::format("SECRET read {}/{} by {}", n.vault, n.name, n.by));
    if (n.event == "written")
      broadcast_line(w, LogLevel::kInfo, fmt::format("SECRET set {}/{} by {}", n.vault, n.name, n.by));
    if (n.event == "denied")
      broadcast_line(w, LogLevel::kWarning,
                     fmt::format("DENY secret {}/{} by {}: {}", n.vault, n.name, n.by, n.reason.value_or("denied")));
    if (n.event != "written" || !es) return;
    const std::string id = board::vault_node_id_for(es->board, n.vault);
    if (board::snapshot_has_node(es->board, id)) return;
    commands::MaterializeRequest req{id, n.vault, false, true, n.by, n.agent_node_id, 0, std::nullopt};
    if (auto suffix = materialize(req, "vault"))
      deferred.push_back(fmt::format("MATERIALIZE vault {} ('{}') by {} -> tray{}", id, n.vault, n.by, *suffix));
  }
};

template <class Rx>
auto take_notices(ecs::World& w) -> std::optional<decltype(std::declval<Rx&>().rx.drain())> {
  auto* rx = w.get_resource<Rx>();
  if (!rx || !w.get_resource<board::Chain>()) return std::nullopt;
  auto notices = rx->rx.drain();
  if (notices.empty()) return std::nullopt;
  return notices;
}

NoticeRun notice_run(ecs::World& w) {
  auto* es = w.get_resource<board::EngineSnapshot>();
  return NoticeRun{w,
                   *w.get_resource<board::Chain>(),
                   *w.get_resource<CorrLineage>(),
                   es,
                   board::board_store_of(w.get_resource<store::StoreHandle>()),
                   board::board_log_fn(w),
                   {},
                   false};
}

}  // namespace

// The writes an earlier run left unrecorded come first: the store had them
// before anything now waiting. The board counted their records at load.
void drain_data_writes(ecs::World& w) {
  release_write_marks(w, false);
  auto left = take_left_writes(w);
  for (auto& n : left) n.new_record = false;
  auto notices = take_notices<DataWriteRx>(w);
  if (!notices && left.empty()) return;
  NoticeRun run = notice_run(w);
  for (const auto& n : left) run.write(n);
  if (notices)
    for (const auto& n : *notices) run.write(n);
  run.checkpoint_and_broadcast();
}

void drain_secret_audits(ecs::World& w) {
  auto notices = take_notices<SecretAuditRx>(w);
  if (!notices) return;
  NoticeRun run = notice_run(w);
  for (const auto& n : *notices) run.audit(n);
  run.checkpoint_and_broadcast();
}

void drain_data_denials(ecs::World& w) {
  auto notices = take_notices<DataDeniedRx>(w);
  if (!notices) return;
  auto* chain = w.get_resource<board::Chain>();
  auto& lineage = *w.get_resource<CorrLineage>();
  const LogFn log = board::board_log_fn(w);
  for (const auto& n : *notices) {
    (void)chain_append(chain, lineage, log, agent_or_system(n.agent_node_id), "data.denied", std::nullopt, std::nullopt,
                       json{{"agent", n.agent},
                            {"agent_node_id", text_or_null(n.agent_node_id)},
                            {"key", n.key},
                            {"op", n.op},
                            {"reason", "no access wire"}});
    broadcast_line(w, LogLevel::kWarning,
                   fmt::format("DENY data {} {} by agent {}: no access wire", n.op, n.key, n.agent));
  }
}

}  // namespace vumo::engine::drains
