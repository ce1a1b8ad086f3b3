#include "vumo/engine/board/snapshot_load.hpp"

#include <fmt/format.h>

#include <chrono>
#include <set>
#include <cstdlib>
#include <system_error>

#include "vumo/base/setting_env.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/core/private_file.hpp"
#include "vumo/core/types.hpp"
#include "vumo/core/ulid.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/chain_break.hpp"
#include "vumo/engine/board/context_files.hpp"
#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/engine/board/node_spawn.hpp"
#include "vumo/engine/board/placement.hpp"
#include "vumo/engine/board/snapshot_load_chain.hpp"
#include "vumo/engine/board/wire_mirror.hpp"
#include "vumo/engine/common/schedule_plan.hpp"
#include "vumo/engine/store/store_handle.hpp"

namespace vumo::engine::board {

namespace fs = std::filesystem;
using core::NodeKind;

namespace {

// A snapshot that exists but does not parse is copied aside before anything
// can overwrite it: the first checkpoint replaces the file with the board.
void keep_unparsable_copy(const fs::path& path, const LogFn& log) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  fs::path aside = path;
  aside += fmt::format(".unreadable-{}", ms);
  std::error_code ec;
  fs::copy_file(path, aside, fs::copy_options::overwrite_existing, ec);
  if (ec)
    log(LogLevel::kError,
        fmt::format("[engine] could not keep a copy of {} at {}: {}", path.string(), aside.string(), ec.message()));
  else
    log(LogLevel::kWarning, fmt::format("[engine] kept a copy of the unparsable snapshot at {}", aside.string()));
}

struct SnapshotSource {
  std::optional<core::GridSnapshot> board;
  std::optional<fs::path> checkpoint_path;
};

// Step 1: where the board comes from and where checkpoints go.
SnapshotSource read_snapshot_source(const BoardLoadEnv& env, core::SecretSealing& sealing, const LogFn& log) {
  SnapshotSource src;
  if (env.snapshot_env) {
    const fs::path path(*env.snapshot_env);
    src.checkpoint_path = path;
    log(LogLevel::kInfo, fmt::format("[engine] {} set, loading snapshot from {}", "VUMO_SNAPSHOT", path.string()));
    auto text = core::read_text_file(path);
    if (!text) {
      log(LogLevel::kError, fmt::format("[engine] failed to read {}: {}", path.string(), text.error()));
    } else if (auto parsed = core::parse_grid_snapshot(*text, &sealing); !parsed) {
      log(LogLevel::kError, fmt::format("[engine] failed to parse {}: {}", path.string(), parsed.error()));
      keep_unparsable_copy(path, log);
    } else {
      src.board = std::move(*parsed);
    }
    return src;
  }
  auto dir = env.resolve_data_dir();
  if (!dir) {
    log(LogLevel::kError, fmt::format("[engine] could not init data dir: {}", dir.error()));
    return src;
  }
  src.checkpoint_path = core::snapshot_path(*dir);
  log(LogLevel::kInfo, fmt::format("[engine] loading snapshot from {}", src.checkpoint_path->string()));
  src.board = core::load_snapshot(*dir, &sealing);
  return src;
}

void remove_stale_checkpoint_temps(const fs::path& checkpoint, const LogFn& log) {
  for (const auto& name : core::remove_stale_temps(checkpoint)) {
    log(LogLevel::kInfo, fmt::format("[engine] removed {}, left by a checkpoint that did not finish", name));
  }
}

// What the secrets of the file read call for: a checkpoint that seals them
// (true), and the lines an operator needs when a key is missing or wrong.
bool report_sealing(const core::SecretSealing& read, bool has_key, const LogFn& log) {
  if (read.read_unopened > 0) {
    log(LogLevel::kError,
        fmt::format("[engine] snapshot: {} sealed secret(s) (webhook secrets, fetch header values) cannot be opened {} "
                    "— kept sealed as they are; a webhook with one refuses every request until the vault key that "
                    "sealed them is back",
                    read.read_unopened, has_key ? "with this vault key" : "without the vault key"));
  }
  if (read.read_plain == 0) return false;
  if (!has_key) {
    log(LogLevel::kWarning, fmt::format("[engine] snapshot: no vault key — {} secret(s) (webhook secrets, fetch "
                                        "header values) stay UNSEALED in the snapshot until the key is back",
                                        read.read_plain));
    return false;
  }
  log(LogLevel::kInfo, fmt::format("[engine] snapshot: {} secret(s) were stored unsealed — the snapshot is written "
                                   "again with them sealed",
                                   read.read_plain));
  return true;
}

core::GridSnapshot empty_board() {
  auto b = core::parse_grid_snapshot("agents = []");
  if (!b) {
    fmt::print(stderr, "empty GridSnapshot must deserialize: {}\n", b.error());
    std::abort();
  }
  return std::move(*b);
}

// Steps 2 and 3.
void normalise_board(core::GridSnapshot& board) {
  // unique_agent_slug, with the taken set kept across the loop: an agent
  // without an entry has no own slug to leave out.
  std::set<std::string> taken;
  for (const auto& [id, slug] : board.agent_slugs) taken.insert(slug);
  for (const auto& a : board.agents) {
    if (node_kind_of(a) != NodeKind::Agent || board.agent_slugs.count(a.id)) continue;
    std::string slug = slugify_name(a.name);
    for (uint64_t n = 2; taken.count(slug); ++n) slug = fmt::format("{}-{}", slugify_name(a.name), n);
    taken.insert(slug);
    board.agent_slugs[a.id] = std::move(slug);
  }
  for (auto& a : board.agents) {
    const auto kind = node_kind_of(a);
    if (kind != NodeKind::Table && kind != NodeKind::Graph) continue;
    std::string slug = core::make_slug(a.name);
    if (slug != a.name) a.name = std::move(slug);
  }
}

// Step 4: legacy context files into the document store (the store wins).
void migrate_legacy_contexts(const core::GridSnapshot& board, const BoardLoadEnv& env, BoardStore* store,
                             const LogFn& log) {
  if (!store) {
    log(LogLevel::kWarning,
        "[engine] context migration skipped — doc store unavailable (DEGRADED; legacy context "
        "files stay authoritative)");
    return;
  }
  auto dir = env.resolve_data_dir();
  if (!dir) {
    log(LogLevel::kError, "[engine] context migration skipped — could not init data dir");
    return;
  }
  const fs::path folder = core::context_dir(*dir);
  // Without the folder no file can be there; only the names are checked.
  std::error_code folder_ec;
  const bool has_folder = fs::is_directory(folder, folder_ec);
  size_t imported = 0, skipped = 0;
  for (const auto& a : board.agents) {
    if (node_kind_of(a) != NodeKind::Context) continue;
    if (!has_folder) {
      if (auto ok = check_node_file_name(a.id); !ok)
        log(LogLevel::kError, fmt::format("[engine] context migration: {}", ok.error()));
      continue;
    }
    auto path = checked_file_in(folder, a.id, ".txt");
    if (!path) {
      log(LogLevel::kError, fmt::format("[engine] context migration: {}", path.error()));
      continue;
    }
    std::error_code ec;
    if (!fs::exists(*path, ec)) continue;
    auto doc = store->read_doc(a.id);
    if (!doc) {
      log(LogLevel::kError, fmt::format("[engine] context migration: doc lookup for {} failed: {}", a.id, doc.error()));
      continue;
    }
    if (*doc) {
      log(LogLevel::kInfo, fmt::format("[engine] context migration: doc record for {} already exists — leaving {} in "
                                       "place (DB wins)",
                                       a.id, path->string()));
      ++skipped;
      continue;
    }
    auto text = core::read_text_file(*path);
    if (!text) {
      log(LogLevel::kError,
          fmt::format("[engine] context migration: could not read {}: {}", path->string(), text.error()));
      continue;
    }
    if (auto w = store->write_doc(a.id, *text, "migration", core::new_ulid(), std::nullopt); !w) {
      log(LogLevel::kError, fmt::format("[engine] context migration: import of {} FAILED ({}) — file left untouched",
                                        path->string(), w.error()));
      continue;
    }
    fs::path moved = *path;
    moved += ".migrated";
    fs::rename(*path, moved, ec);
    if (ec) {
      log(LogLevel::kError, fmt::format("[engine] context migration: imported doc:{} but RENAME of {} failed: {}", a.id,
                                        path->string(), ec.message()));
      continue;
    }
    log(LogLevel::kInfo,
        fmt::format("[engine] context migration: imported {} ({} bytes) -> doc:{} ; file renamed to {}", path->string(),
                    text->size(), a.id, moved.string()));
    ++imported;
  }
  log(LogLevel::kInfo, fmt::format("[engine] context migration: {} file(s) imported, {} skipped (doc record already "
                                   "present)",
                                   imported, skipped));
}

// Step 5: swarm-file texts into the document store (an existing document wins).
void seed_swarm_file_docs(core::GridSnapshot& board, BoardStore* store, const LogFn& log) {
  size_t seeded = 0, left = 0;
  for (auto& a : board.agents) {
    if (!a.doc_text) continue;
    if (a.doc_text->empty()) {
      a.doc_text.reset();
      continue;
    }
    if (!store) {
      log(LogLevel::kWarning, fmt::format("[engine] swarm-file content for {} kept IN MEMORY ONLY — doc store "
                                          "unavailable (DEGRADED)",
                                          a.id));
      continue;
    }
    auto doc = store->read_doc(a.id);
    if (!doc) {
      log(LogLevel::kError, fmt::format("[engine] swarm-file content for {}: doc lookup failed ({}) — seeding the "
                                        "component without persisting",
                                        a.id, doc.error()));
      continue;
    }
    if (*doc && !(*doc)->empty()) {
      a.doc_text.reset();
      ++left;
      continue;
    }
    if (auto w = store->write_doc(a.id, *a.doc_text, "swarm-file", core::new_ulid(), std::nullopt); !w) {
      log(LogLevel::kError, fmt::format("[engine] swarm-file content for {} FAILED to persist ({}) — the node still "
                                        "spawns with it, but it is not durable",
                                        a.id, w.error()));
    } else {
      ++seeded;
    }
  }
  if (seeded + left > 0)
    log(LogLevel::kInfo, fmt::format("[engine] swarm-file content: {} doc(s) seeded, {} left to the existing record "
                                     "(box wins)",
                                     seeded, left));
}

// The texts of the nodes that show a document, read in one store call and
// handed to the spawn as the nodes' own texts (dropped again once spawned).
// A node whose read failed is left to the spawn, which reads it again and
// falls back to the legacy file.
void prefetch_doc_texts(core::GridSnapshot& board, BoardStore* store) {
  if (!store) return;
  std::vector<core::AgentNode*> nodes;
  std::vector<std::string> keys;
  for (auto& a : board.agents) {
    const NodeKind kind = node_kind_of(a);
    if (a.doc_text || (kind != NodeKind::Context && kind != NodeKind::Script)) continue;
    nodes.push_back(&a);
    keys.push_back(a.id);
  }
  auto docs = store->read_docs(keys);
  for (size_t i = 0; i < nodes.size() && i < docs.size(); ++i) {
    if (docs[i]) nodes[i]->doc_text = docs[i]->value_or(std::string());
  }
}

// Steps 6 to 9. Every question about the board goes through one index, and
// every wire reaches the store in one call, which writes while the nodes and
// pipes spawn (the writes touch only wire edges and the wire-value mirror).
void spawn_loaded_board(ecs::Commands& cmd, core::GridSnapshot& board, BoardStore* store, const LogFn& log) {
  prefetch_doc_texts(board, store);
  std::vector<protocol::WireKind> kinds;
  kinds.reserve(board.wires.size());
  {
    const NodeKindIndex index(board.agents);
    for (const auto& w : board.wires) kinds.push_back(wire_kind_of(index, w));
  }
  std::unique_ptr<PendingMirror> mirroring;
  if (store) {
    std::vector<store::WireEdgeWrite> edges;
    edges.reserve(board.wires.size());
    for (size_t i = 0; i < board.wires.size(); ++i) {
      const auto& w = board.wires[i];
      edges.push_back({w.from, w.to, std::string(wire_kind_name(kinds[i])), w.value, "load"});
    }
    mirroring = store->start_mirror_wire_edges(std::move(edges));
  }
  {
    const BoardIndex index(board);
    for (const auto& a : board.agents) spawn_snapshot_nodes(cmd, board, a, store, log, &index);
  }
  for (auto& a : board.agents) a.doc_text.reset();
  for (const auto& p : board.pipes) spawn_pipe_entity(cmd, p);
  std::vector<base::Result<void>> mirrored;
  if (mirroring) mirrored = mirroring->get();
  for (size_t i = 0; i < board.wires.size(); ++i) {
    auto& w = board.wires[i];
    const std::string_view name = wire_kind_name(kinds[i]);
    if (!w.kind || *w.kind != name) {
      log(LogLevel::kInfo, fmt::format("[engine] wire {}<->{}: kind {} (derived on load)", w.from, w.to, name));
      w.kind = std::string(name);
    }
    spawn_wire_entity(cmd, w, kinds[i]);
    log_wire_mirror(i < mirrored.size() ? &mirrored[i] : nullptr, kinds[i], w.from, w.to, log);
  }
  log(LogLevel::kInfo, fmt::format("[engine] spawned replicated canvas: {} nodes, {} pipes, {} wires",
                                   board.agents.size(), board.pipes.size(), board.wires.size()));
}

}  // namespace

BoardLoadEnv BoardLoadEnv::from_process() {
  BoardLoadEnv env;
  env.snapshot_env = base::env_raw("VUMO_SNAPSHOT");
  env.events_env = base::env_raw("VUMO_EVENTS");
  return env;
}

std::optional<fs::path> event_chain_path(const BoardLoadEnv& env) {
  if (env.events_env) return fs::path(*env.events_env);
  if (env.snapshot_env) {
    fs::path parent = fs::path(*env.snapshot_env).parent_path();
    if (!parent.empty()) return parent / "events.jsonl";
  }
  auto dir = env.resolve_data_dir();
  if (!dir) return std::nullopt;
  return dir->root / "events.jsonl";
}

base::Result<void> load_board(ecs::Commands& cmd, const BoardLoadEnv& env, BoardStore* store, const LogFn& log) {
  const core::SecretKey* seal_key = env.seal_key.get();
  core::SecretSealing sealing{seal_key};
  SnapshotSource src = read_snapshot_source(env, sealing, log);
  if (!src.board) {
    log(LogLevel::kInfo, "[engine] no snapshot found — starting from an empty canvas");
    src.board = empty_board();
  }
  core::GridSnapshot& board = *src.board;
  const auto chain_path = event_chain_path(env);

  // A snapshot that left chain records unapplied: on a chain that verifies
  // again, the board kept from before them is loaded instead and replayed
  // through to the end. Deciding needs the chain before anything is spawned.
  std::optional<core::ChainLog> early_chain;
  std::optional<fs::path> retired_base;
  if (board.unapplied_from) {
    if (chain_path) {
      auto opened = open_chain_for_load(*chain_path, log);
      if (!opened) return std::move(opened).take_error();
      early_chain.emplace(std::move(*opened));
    }
    core::SecretSealing kept_sealing{seal_key};
    if (auto kept = kept_base_if_repaired(board, src.checkpoint_path, early_chain ? &*early_chain : nullptr, log,
                                          &kept_sealing)) {
      board = std::move(kept->board);
      retired_base = std::move(kept->file);
      sealing = kept_sealing;
    }
  }
  log(LogLevel::kInfo, fmt::format("[engine] loaded snapshot: {} agents, {} pipes, {} wires", board.agents.size(),
                                   board.pipes.size(), board.wires.size()));
  normalise_board(board);
  migrate_legacy_contexts(board, env, store, log);
  seed_swarm_file_docs(board, store, log);
  spawn_loaded_board(cmd, board, store, log);

  Connectivity connectivity{comms_edges(board)};
  log(LogLevel::kInfo, fmt::format("[engine] connectivity: {} agent pair(s)", connectivity.pairs.size()));
  cmd.insert_resource(std::move(connectivity));

  std::optional<ChainAdmission> admitted;
  if (!chain_path) {
    log(LogLevel::kError, "[engine] no event-chain path could be resolved — running UN-JOURNALED");
    admitted.emplace();
  } else {
    if (!early_chain) {
      auto opened = open_chain_for_load(*chain_path, log, snapshot_chain_position(board));
      if (!opened) return std::move(opened).take_error();
      early_chain.emplace(std::move(*opened));
    }
    admitted.emplace(admit_chain(std::move(*early_chain), board.last_seq, board.last_hash, log));
    // The chain's lock is held: no other engine writes checkpoints here, so
    // a temporary file beside the checkpoint is one a killed run left.
    if (src.checkpoint_path) remove_stale_checkpoint_temps(*src.checkpoint_path, log);
    // Before the first checkpoint of the run can stamp the head over them.
    if (admitted->unapplied)
      keep_unapplied(board, src.checkpoint_path, *chain_path, *admitted->unapplied, log, seal_key);
  }
  if (!admitted->backlog.events.empty())
    log(LogLevel::kInfo, fmt::format("[engine] chain replay queued: {} event(s) after snapshot seq {}",
                                     admitted->backlog.events.size(), board.last_seq));
  cmd.insert_resource(ReplayQueue{true});
  cmd.insert_resource(std::move(admitted->backlog));
  cmd.insert_resource(PendingChainWarnings{std::move(admitted->warnings)});
  if (admitted->prefix_check) cmd.insert_resource(std::move(*admitted->prefix_check));
  cmd.insert_resource(admitted->log ? Chain(std::move(*admitted->log)) : Chain());
  const bool reseal = report_sealing(sealing, seal_key != nullptr, log);
  cmd.insert_resource(
      EngineSnapshot{std::move(board), std::move(src.checkpoint_path), std::move(retired_base), env.seal_key, reseal});
  return base::Ok();
}

void spawn_canvas_from_snapshot(ecs::Commands cmd, ecs::OptRes<store::StoreHandle> store, ecs::OptRes<EngineLog> log,
                                ecs::OptRes<SnapshotSealKey> seal_key) {
  LogFn log_fn = log ? log->log : LogFn(log_to_stderr);
  auto board_store = board_store_of(store.get());
  BoardLoadEnv env = BoardLoadEnv::from_process();
  if (seal_key) env.seal_key = seal_key->key;
  if (auto r = load_board(cmd, env, board_store.get(), log_fn); !r) {
    cmd.insert_resource(BoardStartFailure{1, r.error()});
    cmd.send_event(ecs::AppExit{1});
  }
}

std::optional<int> board_start_exit_code(const ecs::World& world) {
  const auto* failure = world.get_resource<BoardStartFailure>();
  return failure ? std::optional<int>(failure->exit_code) : std::nullopt;
}

}  // namespace vumo::engine::board
