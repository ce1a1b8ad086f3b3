#pragma once
// The engine's start: the ECS application with its plugins in their fixed
// order, then, before the first frame, the data-write channel, the vault key,
// the data directory, the store (or the degraded run without it), account
// seeding, the netcode key and the "starting" line. Everything that needs the
// running world starts in the first frame's Startup systems.
//
// Beyond --help and --version (engine_args.hpp) the engine reads no
// arguments: environment variables, config.toml and the data directory are
// its whole input. It runs until SIGTERM, SIGINT or SIGHUP
// (or a start-up failure) and then shuts down in order (engine_shutdown.hpp).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/channel.hpp"
#include "vumo/base/result.hpp"
#include "vumo/base/unique_fd.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/common/schedule_plan.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"
#include "vumo/engine/agents/principal_binding.hpp"
#include "vumo/engine/startup/keys.hpp"
#include "vumo/runtime/wires/data_notices.hpp"

namespace vumo::engine::startup {

// 64 frames per second; also the network server's tick.
inline constexpr std::chrono::nanoseconds kFramePeriod{15'625'000};

// "0.1.0-" and the build's 12-character commit identifier.
std::string engine_version();

// Logs the failure of a system, condition, command or observer at warning
// level and lets the world run on.
ecs::ErrorHandler make_engine_error_handler(LogFn log);

// A failed registration whose text says the e-mail is taken.
bool is_already_registered(std::string_view error);

// ---- resources inserted before the first frame ---------------------------------------

// A data write (by the HTTP API, a command or a script), for the chain and
// the board. The HTTP API's start-up replaces this pair with one whose
// sending end the API holds too, so every writer reaches one receiver.
using runtime::wires::DataWriteNotice;
using DataWriteRx = ::vumo::engine::agents::DataWriteRx;
using DataWriteTx = ::vumo::engine::agents::DataWriteTx;
// The principal anonymous connections resolve to on a local board.
using SelfOwner = ::vumo::engine::agents::SelfOwner;
// `run_key` is random for each start and never stored: the connect tokens
// the engine hands out are sealed under it, so a restarted engine (killed or
// not) refuses every token it minted before, spent or not. `key` still opens
// the tokens its holders mint themselves.
struct NetcodeKeyRes {
  Key32 key{};
  Key32 run_key{};
};

// ---- the application ---------------------------------------------------------------------

// The runner's place in the plugin order: the runner itself is App::run at
// kFramePeriod, so the plugin registers nothing and only carries the name
// "MinimalPlugins".
class RunnerPlugin : public ecs::Plugin {
 public:
  void build(ecs::App&) override {}
  std::string name() const override { return "MinimalPlugins"; }
};

// The plugins every engine app carries, by name, in the order they are added.
const std::vector<std::string>& required_plugin_names();

// Sets the error handler and frame period and adds every plugin in order:
// minimal runner, log, network server group, protocol, EngineServerPlugin,
// the five wire-runtime plugins, EngineRuntimePlugin. `systems` holds the
// system implementations both engine plugins draw from.
void build_engine_app(ecs::App& app, std::shared_ptr<const SystemTable> systems, LogFn log);

// Every system implementation the engine has (board, commands, the entry's own).
std::shared_ptr<SystemTable> default_engine_systems();

// ---- the store as start-up sees it --------------------------------------------------------

struct SeedUser {
  std::string principal_id;
  std::string email;
  std::string pw_hash;
  int64_t created_ms = 0;
};

// The store calls of the start-up sequence. An empty function means the call
// is not available and its step is skipped.
struct StartupStore {
  std::function<base::Result<void>(const SeedUser&)> register_user;
  // Whether a user with this e-mail exists.
  std::function<base::Result<bool>(const std::string& email)> user_exists;
  std::function<base::Result<uint64_t>()> count_users;
  // The self-owner's principal id (created when missing).
  std::function<base::Result<std::string>()> ensure_self_owner;
  std::function<base::Result<uint64_t>()> count_unacked_mailbox;
  // Starts agent-stream retention for the life of the process.
  std::function<void(uint64_t days, bool prune_now)> start_stream_retention;
  // Inserts the store into the world as a resource.
  std::function<void(ecs::World&)> insert_resource;
};

// ---- seeding --------------------------------------------------------------------------------

struct SeedEnv {
  std::optional<std::string> owner_email;
  std::optional<std::string> owner_password;
  std::optional<std::string> owner_principal_id;
  std::optional<std::string> managers;
  std::optional<std::string> prune_now;
  std::optional<std::string> mailbox_local;
};
// VUMO_OWNER_EMAIL, VUMO_OWNER_PASSWORD, VUMO_OWNER_PRINCIPAL_ID, VUMO_MANAGERS,
// JAXO_STREAM_PRUNE_NOW, VUMO_MAILBOX_LOCAL (unset, empty or not UTF-8 = none).
SeedEnv read_seed_env();

struct SeedContext {
  LogFn log = log_to_stderr;
  std::function<base::Result<std::string>(std::string_view password)> hash_password;
  std::function<std::string()> new_id;
  std::function<int64_t()> now_ms;
};
// Argon2id hashing, ULIDs and the wall clock.
SeedContext default_seed_context(LogFn log);

// One piece of VUMO_MANAGERS after trimming.
struct ManagerEntry {
  enum class Kind { kEntry, kSkipped, kNoColon };
  Kind kind = Kind::kSkipped;
  std::string email;
  std::string password;
};
std::vector<ManagerEntry> parse_managers(std::string_view text);

void seed_owner(const StartupStore& store, const SeedEnv& env, const SeedContext& ctx);
void seed_managers(const StartupStore& store, const SeedEnv& env, const SeedContext& ctx);
// The self-owner's principal id when it exists already or no user exists yet.
std::optional<std::string> settle_self_owner(const StartupStore& store, const LogFn& log);
// "1" after trimming.
bool prune_now_requested(const std::optional<std::string>& value);
// False for "0" or "false" in any case (untrimmed); true otherwise, also unset.
bool mailbox_mirror_enabled(const std::optional<std::string>& value);

// Steps 9-13 on an open store; returns the self-owner when one was settled.
std::optional<std::string> seed_store(const StartupStore& store, const SeedEnv& env, const SeedContext& ctx);

// ---- the sequence before the first frame ----------------------------------------------------

struct StartupDeps {
  LogFn log = log_to_stderr;
  KeyContext keys;
  // Opens the store in the data directory with the vault key; the key array is
  // wiped by the call.
  std::function<base::Result<StartupStore>(const std::string& data_dir, Key32& vault_key)> open_store;
  SeedContext seed;
};

// Deps that open the real store.
StartupDeps default_startup_deps(LogFn log);

// Everything between building the app and running it. Fails only when the
// engine must stop (no random source for a key that must be generated).
base::Result<void> prepare_engine(ecs::App& app, const StartupDeps& deps);

// The whole entry: sink, app, preparation, loop, shutdown. `shutdown_signals`
// is block_shutdown_signals' result, taken before any thread started. Returns
// the exit status: 0 after a signal, 1 when the engine could not start.
// `extend`, when given, adds to the built app before it is prepared (a test
// harness standing in for clients); the program passes none.
int run_engine(base::Result<base::UniqueFd> shutdown_signals, const std::function<void(ecs::App&)>& extend = {});

}  // namespace vumo::engine::startup
