#include "vumo/engine/startup/engine_start.hpp"

#include <sodium.h>

#include <cctype>
#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "vumo/base/random.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/core/data_dir.hpp"
#include "vumo/core/ulid.hpp"
#include "vumo/engine/board/board_plugin.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/checkpoint.hpp"
#include "vumo/engine/commands/apply_commands.hpp"
#include "vumo/engine/commands/frame_commit.hpp"
#include "vumo/engine/common/engine_server_plugin.hpp"
#include "vumo/engine/common/engine_settings.hpp"
#include "vumo/engine/links/link_server.hpp"
#include "vumo/engine/links/link_systems.hpp"
#include "vumo/engine/startup/cloud_bodies_start.hpp"
#include "vumo/engine/startup/engine_runtime_plugin.hpp"
#include "vumo/engine/startup/engine_shutdown.hpp"
#include "vumo/engine/startup/snapshot_settings.hpp"
#include "vumo/engine/startup/webhook_settings.hpp"
#include "vumo/engine/startup/ws_url_check.hpp"
#include "vumo/engine/store/store_activity.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/engine/store/store_principals.hpp"
#include "vumo/engine/store/store_rules.hpp"
#include "vumo/engine/waves/bug_waves.hpp"
#include "vumo/net/net_helpers.hpp"
#include "vumo/runtime/principals/auth.hpp"
#include "vumo/runtime/wires/runtime_plugins.hpp"
#include "vumo/sink/sink.hpp"

#ifndef VUMO_ENGINE_COMMIT
#define VUMO_ENGINE_COMMIT "000000000000"
#endif

namespace vumo::engine::startup {

std::string engine_version() { return std::string("0.1.0-") + VUMO_ENGINE_COMMIT; }

ecs::ErrorHandler make_engine_error_handler(LogFn log) {
  return [log = std::move(log)](const ecs::ErrorReport& report) { log(LogLevel::kWarning, report.message); };
}

bool is_already_registered(std::string_view error) {
  return error.find("already registered") != std::string_view::npos;
}

// ---- the application ---------------------------------------------------------------------

namespace {

// Makes the engine's log reachable from systems.
class EngineLogPlugin : public ecs::Plugin {
 public:
  explicit EngineLogPlugin(LogFn log) : log_(std::move(log)) {}
  void build(ecs::App& app) override { app.insert_resource(EngineLog{log_}); }
  std::string name() const override { return "LogPlugin"; }

 private:
  LogFn log_;
};

}  // namespace

const std::vector<std::string>& required_plugin_names() {
  static const std::vector<std::string> names = {"MinimalPlugins",      "ServerPlugins",       "NetProtocolPlugin",
                                                 "ObservabilityPlugin", "TriggerSourcePlugin", "HttpFetchPlugin",
                                                 "WebhookPlugin",       "WireRuntimePlugin"};
  return names;
}

std::shared_ptr<SystemTable> default_engine_systems() {
  auto table = std::make_shared<SystemTable>();
  board::provide_board_systems(*table);
  commands::provide_command_systems(*table);
  provide_runtime_entry_systems(*table);
  links::provide_link_systems(*table);
  waves::provide_wave_systems(*table);
  return table;
}

void build_engine_app(ecs::App& app, std::shared_ptr<const SystemTable> systems, LogFn log) {
  app.set_error_handler(make_engine_error_handler(log));
  app.set_frame_period(kFramePeriod);
  app.add_plugin(RunnerPlugin());
  app.add_plugin(EngineLogPlugin(log));
  // The frame systems' settings, read once here (an unusable value is one warning now).
  app.insert_resource(read_engine_settings(log, process_environment()));
  // Checkpoints are written off the frame, coalesced; shutdown drains and joins it.
  const auto snapshot_interval = resolve_snapshot_interval(process_environment());
  if (snapshot_interval.line) log(snapshot_interval.line->level, snapshot_interval.line->text);
  app.insert_resource(
      board::SnapshotWriterRes{std::make_shared<board::SnapshotWriter>(log, snapshot_interval.interval)});
  // How much may wait for each agent that nothing delivers to.
  auto held_bound = resolve_held_bound(process_environment());
  for (const auto& line : held_bound.lines) log(line.level, line.text);
  app.insert_resource(runtime::wires::HeldLoad{held_bound.bound, {}});
  // The frame's one chain commit, and the answers that wait for it: handed
  // to the chain's sync thread, so the frame keeps its pace while the disk
  // syncs.
  commands::install_frame_commit(app.world(), commands::CommitWait::kHandOff);
  // The listener and its links, then the protocol they speak (its channels enter the transport after it).
  app.add_plugin(links::LinkServerPlugin(
      [](ecs::World& w) -> std::optional<Key32> {
        const auto* key = w.get_resource<NetcodeKeyRes>();
        return key ? std::optional<Key32>(key->key) : std::nullopt;
      },
      [](ecs::World& w) -> std::optional<Key32> {
        const auto* key = w.get_resource<NetcodeKeyRes>();
        return key ? std::optional<Key32>(key->run_key) : std::nullopt;
      }));
  app.add_plugin(links::ProtocolPlugin{});
  app.add_plugin(EngineServerPlugin(systems));
  // The wire runtime, under the names listed above.
  app.add_plugin(runtime::wires::ObservabilityPlugin());
  app.add_plugin(runtime::wires::TriggerSourcePlugin());
  // Fetches reach private addresses only on a local engine.
  const bool hosted = hosted_markers(process_environment());
  app.add_plugin(runtime::wires::HttpFetchPlugin(runtime::outbound::fetch_policy_from_env(hosted)));
  app.add_plugin(runtime::wires::WebhookPlugin());
  app.add_plugin(runtime::wires::WireRuntimePlugin());
  app.add_plugin(WsUrlCheckPlugin());
  app.add_plugin(EngineRuntimePlugin(systems));
}

// ---- seeding --------------------------------------------------------------------------------

SeedEnv read_seed_env() {
  SeedEnv env;
  env.owner_email = env_text("VUMO_OWNER_EMAIL");
  env.owner_password = env_text("VUMO_OWNER_PASSWORD");
  env.owner_principal_id = env_text("VUMO_OWNER_PRINCIPAL_ID");
  env.managers = env_text("VUMO_MANAGERS");
  env.prune_now = env_text("JAXO_STREAM_PRUNE_NOW");
  env.mailbox_local = env_text("VUMO_MAILBOX_LOCAL");
  return env;
}

SeedContext default_seed_context(LogFn log) {
  SeedContext ctx;
  ctx.log = std::move(log);
  ctx.hash_password = [](std::string_view pw) { return runtime::principals::hash_password(pw); };
  ctx.new_id = [] { return core::new_ulid(); };
  ctx.now_ms = [] {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? int64_t{0} : static_cast<int64_t>(ms);
  };
  return ctx;
}

namespace {

std::string_view trim(std::string_view s) { return base::utf8_trim(s); }

// Hashes, registers and reports one account; `role` is "owner" or "manager".
void seed_account(const StartupStore& store, const SeedContext& ctx, std::string_view role, std::string_view tag,
                  const std::string& email, std::string_view password, std::string principal_id) {
  auto hash = ctx.hash_password(password);
  if (!hash) {
    ctx.log(LogLevel::kWarning, fmt::format("[engine] {} password hash failed: {}", role, hash.error()));
    return;
  }
  SeedUser user{std::move(principal_id), email, std::move(*hash), ctx.now_ms()};
  auto registered = store.register_user(user);
  if (registered) {
    ctx.log(LogLevel::kInfo, fmt::format("[engine] SEEDED {} {} (principal {})", tag, email, user.principal_id));
  } else if (is_already_registered(registered.error())) {
    ctx.log(LogLevel::kInfo, fmt::format("[engine] {} {} already seeded", role, email));
  } else {
    ctx.log(LogLevel::kWarning, fmt::format("[engine] {} seed failed: {}", role, registered.error()));
  }
}

}  // namespace

std::vector<ManagerEntry> parse_managers(std::string_view text) {
  std::vector<ManagerEntry> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view piece = trim(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    ManagerEntry entry;
    if (!piece.empty()) {
      size_t colon = piece.find(':');
      if (colon == std::string_view::npos) {
        entry.kind = ManagerEntry::Kind::kNoColon;
      } else {
        entry.email = std::string(trim(piece.substr(0, colon)));
        entry.password = std::string(trim(piece.substr(colon + 1)));
        if (!entry.email.empty() && !entry.password.empty()) entry.kind = ManagerEntry::Kind::kEntry;
      }
    }
    out.push_back(std::move(entry));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

void seed_owner(const StartupStore& store, const SeedEnv& env, const SeedContext& ctx) {
  if (!env.owner_email || !env.owner_password || !store.register_user) return;
  std::string id = env.owner_principal_id ? *env.owner_principal_id : ctx.new_id();
  seed_account(store, ctx, "owner", "OWNER", *env.owner_email, *env.owner_password, std::move(id));
}

void seed_managers(const StartupStore& store, const SeedEnv& env, const SeedContext& ctx) {
  if (!env.managers || !store.register_user) return;
  for (const auto& entry : parse_managers(*env.managers)) {
    if (entry.kind == ManagerEntry::Kind::kNoColon) {
      ctx.log(LogLevel::kWarning, "[engine] VUMO_MANAGERS entry not email:password — skipped");
    } else if (entry.kind == ManagerEntry::Kind::kEntry) {
      seed_account(store, ctx, "manager", "MANAGER", entry.email, entry.password, ctx.new_id());
    }
  }
}

std::optional<std::string> settle_self_owner(const StartupStore& store, const LogFn& log) {
  if (!store.ensure_self_owner) return std::nullopt;
  bool exists = false;
  if (store.user_exists) {
    auto found = store.user_exists(store::kSelfOwnerEmail);
    exists = found && *found;
  }
  bool empty = false;
  if (store.count_users) {
    auto count = store.count_users();
    empty = count && *count == 0;
  }
  if (!exists && !empty) {
    log(LogLevel::kInfo, "[engine] seeded box — no self-owner (anonymous stays unbound)");
    return std::nullopt;
  }
  auto id = store.ensure_self_owner();
  if (!id) {
    log(LogLevel::kWarning, fmt::format("[engine] self-owner ensure failed: {}", id.error()));
    return std::nullopt;
  }
  log(LogLevel::kInfo, fmt::format("[engine] SELF-OWNER {} (principal {}) — anonymous connects resolve to it",
                                   store::kSelfOwnerEmail, *id));
  return *id;
}

bool prune_now_requested(const std::optional<std::string>& value) { return value && trim(*value) == "1"; }

bool mailbox_mirror_enabled(const std::optional<std::string>& value) {
  if (!value) return true;
  std::string lower;
  for (char c : *value) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return lower != "0" && lower != "false";
}

std::optional<std::string> seed_store(const StartupStore& store, const SeedEnv& env, const SeedContext& ctx) {
  if (mailbox_mirror_enabled(env.mailbox_local) && store.count_unacked_mailbox) {
    auto pending = store.count_unacked_mailbox();
    if (pending) {
      ctx.log(LogLevel::kInfo, fmt::format("[engine] mailbox-mirror {} pending on boot", *pending));
    } else {
      ctx.log(LogLevel::kError, fmt::format("[engine] mailbox-mirror boot count failed: {}", pending.error()));
    }
  }
  seed_owner(store, env, ctx);
  seed_managers(store, env, ctx);
  auto self_owner = settle_self_owner(store, ctx.log);
  if (store.start_stream_retention) {
    store.start_stream_retention(store::stream_retain_days(ctx.log), prune_now_requested(env.prune_now));
  }
  return self_owner;
}

// ---- the sequence before the first frame ----------------------------------------------------

namespace {

StartupStore startup_store_of(store::StoreHandle handle) {
  StartupStore s;
  s.register_user = [handle](const SeedUser& u) {
    return register_user(handle, runtime::principals::UserDbRecord{u.principal_id, u.email, u.pw_hash, u.created_ms});
  };
  s.user_exists = [handle](const std::string& email) -> base::Result<bool> {
    auto found = find_user_by_email(handle, email);
    if (!found) return std::move(found).take_error();
    return found->has_value();
  };
  s.count_users = [handle] { return store::count_users(handle); };
  s.ensure_self_owner = [handle]() -> base::Result<std::string> {
    auto p = store::ensure_self_owner(handle);
    if (!p) return std::move(p).take_error();
    return p->id;
  };
  s.count_unacked_mailbox = [handle] { return store::count_unacked_mailbox(handle); };
  // No group filter: every stream group past the window is pruned. The task
  // lives as long as the store.
  s.start_stream_retention = [handle](uint64_t days, bool now) { prune_agent_stream(handle, days, now, nullptr); };
  s.insert_resource = [handle](ecs::World& world) { world.insert_resource(handle); };
  return s;
}

}  // namespace

StartupDeps default_startup_deps(LogFn log) {
  StartupDeps deps;
  deps.log = log;
  deps.keys.log = log;
  deps.seed = default_seed_context(log);
  deps.open_store = [log](const std::string& data_dir, Key32& key) -> base::Result<StartupStore> {
    auto handle = store::open_store(data_dir, key, log);
    sodium_memzero(key.data(), key.size());
    if (!handle) return std::move(handle).take_error();
    return startup_store_of(std::move(*handle));
  };
  return deps;
}

base::Result<void> prepare_engine(ecs::App& app, const StartupDeps& deps) {
  auto [write_tx, write_rx] = base::make_channel<DataWriteNotice>();
  app.insert_resource(DataWriteRx{std::move(write_rx)});
  app.insert_resource(DataWriteTx{std::move(write_tx)});

  auto vault = resolve_vault_secret_key(deps.keys);
  if (!vault) return std::move(vault).take_error();

  std::optional<StartupStore> store;
  std::string unavailable;
  if (!vault->key) {
    unavailable = vault->refusal;
  } else if (auto dir = core::resolve_data_dir(); !dir) {
    unavailable = fmt::format("could not init data dir: {}", dir.error());
  } else if (auto opened = deps.open_store(dir->root.string(), *vault->key); !opened) {
    unavailable = opened.error();
  } else {
    store = std::move(*opened);
  }
  // The snapshot's secrets are sealed with the key whether or not the store
  // opened: a store that is locked or damaged for one start is no reason to
  // write them in the clear.
  if (vault->key && vault->lasting)
    app.insert_resource(board::SnapshotSealKey{std::make_shared<const core::SecretKey>(*vault->key)});
  if (vault->key) sodium_memzero(vault->key->data(), vault->key->size());
  if (!store) {
    store::log_store_unavailable(unavailable, deps.log);
    app.insert_resource(store::StoreUnavailable{std::move(unavailable)});
  }

  if (store) {
    SeedEnv env = read_seed_env();
    if (auto self_owner = seed_store(*store, env, deps.seed)) app.insert_resource(SelfOwner{*self_owner});
    if (store->insert_resource) store->insert_resource(app.world());
  }

  auto netcode = resolve_netcode_key(deps.keys);
  if (!netcode) return std::move(netcode).take_error();
  deps.log(LogLevel::kInfo, fmt::format("[engine] netcode key fingerprint: {}…", key_fingerprint(*netcode)));
  NetcodeKeyRes keys{*netcode};
  base::fill_random(keys.run_key);
  app.insert_resource(keys);
  install_cloud_bodies(app, deps.log);

  deps.log(LogLevel::kInfo, "[engine] starting headless authoritative server");
  return base::Ok();
}

int run_engine(base::Result<base::UniqueFd> shutdown_signals, const std::function<void(ecs::App&)>& extend) {
  LogFn log = log_to_stderr;
  if (!shutdown_signals) {
    log(LogLevel::kError, fmt::format("[engine] shutdown signals unavailable ({}) — SIGTERM, SIGINT and SIGHUP end "
                                      "the engine without its orderly shutdown",
                                      shutdown_signals.error()));
  }
  if (sodium_init() < 0) {
    log(LogLevel::kError, "[engine] libsodium could not be initialised");
    return 1;
  }
  sink::init_sink(sink::SinkService::Engine, engine_version());
  // A line that floods the terminal (the same warning every fire, every
  // request) is written once and then counted; the counts are told once per
  // interval from the frame, and the last ones as the run ends.
  collapse_repeated_lines(std::make_shared<RepeatedLines>(kRepeatInterval));
  auto app = std::make_unique<ecs::App>();
  build_engine_app(*app, default_engine_systems(), log);
  app->add_system(ecs::Last, "tell_repeated_log_lines", [](ecs::World&) { tell_repeated_lines(); });
  if (shutdown_signals) {
    app->insert_resource(ShutdownSignals{std::make_shared<base::UniqueFd>(std::move(*shutdown_signals))});
    app->add_systems(ecs::First, ecs::make_system("watch_shutdown_signals", watch_shutdown_signals));
  }
  if (extend) extend(*app);
  int code = 1;
  if (auto ready = prepare_engine(*app, default_startup_deps(log)); !ready) {
    log(LogLevel::kError, ready.error());
  } else {
    code = app->run();
  }
  stop_cloud_bodies(*app);
  shutdown_engine(std::move(app), log);
  tell_repeated_lines(true);
  sink::shutdown_sink();
  return code;
}

}  // namespace vumo::engine::startup
