#pragma once
// Cloud agent bodies: one container or local process per cloud agent, kept in
// step with the board, given a fresh capability token, session, mint
// reference and budget at each start, and the capabilities and credentials
// its wires grant.
//
//   CloudBodies bodies(make_docker_spawner(docker_spawner_config(), hooks),
//                      std::make_unique<ThreadBodyWorker>());
//   world.insert_resource(std::move(bodies));
//   // every frame (gated by reconcile_should_run): reconcile_cloud_bodies(world)
//
// Promises:
//   - no spawner call (docker pull/rm/run/inspect, a process start) runs on
//     the frame thread when the worker is a ThreadBodyWorker: the reconciler
//     queues the work and picks the answers up on a later run; an agent whose
//     start is queued is "starting" and gets no second start meanwhile;
//   - a failing start, and a body that keeps exiting, is retried after 1 s,
//     doubling up to 60 s, not on every run;
//   - before a body's new token is minted the agent principal is revoked, so
//     the token, session and mint reference of an earlier body stop working;
//   - a body's environment carries its own token, never the engine's keys;
//     secrets reach a container through the docker child's environment, never
//     its argument list or a log line.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/core/grid_snapshot.hpp"
#include "vumo/ecs/params.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/engine/common/schedule_plan.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/protocol/components.hpp"
#include <nlohmann/json.hpp>

namespace vumo::engine::cloud {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// ---- spawners ------------------------------------------------------------------------------

struct BodySpec {
  std::string agent_id{};
  std::string engine_url{};
  std::string token{};
  std::string mint{};  // empty: none
  EnvPairs env{};      // credentials
  std::vector<std::string> capabilities{};
  std::optional<std::string> router_token{};
};

// A running body. Dropping the handle does not stop the body.
class BodyHandle {
 public:
  virtual ~BodyHandle() = default;
  virtual bool is_alive() = 0;
  virtual void kill() = 0;
  virtual std::optional<uint32_t> pid() const = 0;
};

class BodySpawner {
 public:
  virtual ~BodySpawner() = default;
  virtual base::Result<std::unique_ptr<BodyHandle>> spawn(const BodySpec& spec) = 0;
  // Whether the programs a body needs are there (the docker command line;
  // the interpreter and the shim script), without starting anything: the
  // reason none can start, in a few words, when they are not.
  virtual base::Result<void> check() const { return base::Ok(); }
};

// What a spawner needs from the engine around it.
struct SpawnerHooks {
  // "NAME=value" entries of a child's environment: the engine's allow-listed
  // variables plus `set`. Default: PATH and HOME when set, plus `set`.
  std::function<std::vector<std::string>(const EnvPairs& set)> child_env;
  // Takes over a shim body's standard-error pipe (owned) and copies it into
  // `log_dir`/agents/<agent>.stderr.log. Default: the pipe is closed.
  std::function<void(const std::string& agent, const std::filesystem::path& log_dir, int fd)> pump_stderr;
  // Folder beside the event sink's log; the system's temporary folder when empty.
  std::filesystem::path log_dir;
  LogFn log;
  // Absolute folders `fs:` capabilities may mount from (VUMO_BODY_FS_ALLOW).
  std::vector<std::filesystem::path> fs_allow;
  // The folder the engine's program is in, where the default shim is found
  // (own_program_dir() when none).
  std::optional<std::filesystem::path> program_dir;
};

// ---- the programs bodies run ---------------------------------------------------------------

// The shim script's place relative to the folder of the engine's program,
// in the build tree and in an installed one alike.
inline constexpr std::string_view kShimBesideProgram = "../share/vumo/guests/claude-agent/shim.py";

// The folder of the running program (/proc/self/exe), none when unknown.
std::optional<std::filesystem::path> own_program_dir();

// What a shim body runs: `interpreter` with the one argument `script`.
struct ShimProgram {
  std::string interpreter;  // VUMO_SHIM_PYTHON, else "python3"
  std::string script;       // VUMO_CLAUDE_SHIM as given, else kShimBesideProgram from
                            // `program_dir` (empty when that is unknown too)
};
ShimProgram shim_program(const std::optional<std::filesystem::path>& program_dir);

// Whether `program` can be started as posix_spawnp would: a name without "/"
// must be an executable file in a folder of `path_var` (an unset PATH: the
// system's default folders), anything else an executable file there.
base::Result<void> check_executable(std::string_view program, const std::optional<std::string>& path_var);
// The interpreter as above and the script a readable file.
base::Result<void> check_shim_program(const ShimProgram& program, const std::optional<std::string>& path_var);

// The maker's hosted services that bodies use, fixed per build (CMake cache
// variables VUMO_CLOUD_DEFAULT_IMAGE and VUMO_CLOUD_ROUTER_URL): the agent
// image a Docker body runs when VUMO_CLOUD_IMAGE is unset, and the model
// router given as ANTHROPIC_BASE_URL to a body that has a router token.
std::string_view default_cloud_image();
std::string_view cloud_router_base_url();

struct DockerSpawnerConfig {
  std::string image;
  std::optional<std::string> network;
  std::string memory = "768m";  // each container's memory limit
};
// VUMO_CLOUD_IMAGE (used as set, even empty), VUMO_BODY_DOCKER_NETWORK and
// JAXO_BODY_MEM, read when the spawner is made.
DockerSpawnerConfig docker_spawner_config();
// VUMO_BODY_FS_ALLOW: absolute folders separated by ":"; others are dropped.
std::vector<std::filesystem::path> body_fs_allow_from_env();

std::unique_ptr<BodySpawner> make_docker_spawner(DockerSpawnerConfig config, SpawnerHooks hooks);
std::unique_ptr<BodySpawner> make_shim_spawner(SpawnerHooks hooks);

// "jaxo-body-" + the id with every character but [A-Za-z0-9._-] made "-".
std::string container_name(std::string_view agent_id);
// Upper-cased capability with every character but [A-Z0-9] made "_".
std::string capability_flag_name(std::string_view capability);

// The docker run arguments (after "docker") and the secret values the docker
// child's environment must carry. Refused fs: mounts are said on `log`.
struct DockerRun {
  std::vector<std::string> args;
  EnvPairs secret_env;
};
DockerRun docker_run_arguments(const BodySpec& spec, const DockerSpawnerConfig& config, const std::string& mem,
                               const std::vector<std::filesystem::path>& fs_allow, const LogFn& log);
// The mount path for `fs:<path>` when it lies under an allowed folder (links
// resolved); otherwise the reason it is refused.
base::Result<std::string> allowed_fs_mount(std::string_view path, const std::vector<std::filesystem::path>& fs_allow);

// The variables a shim body gets on top of the inherited environment.
EnvPairs shim_body_env(const BodySpec& spec);

// JAXO_ROUTER_TOKEN, then ANTHROPIC_API_KEY (with a deprecation line on
// standard error), then the stored secret VUMO_CLOUD_ANTHROPIC_SECRET.
std::optional<std::string> resolve_router_token(const store::StoreHandle* store);

// ---- grants --------------------------------------------------------------------------------

std::vector<std::string> wired_neighbours(const core::GridSnapshot& snapshot, std::string_view node_id);
std::vector<std::string> agent_capabilities(const core::GridSnapshot& snapshot, std::string_view agent_id);
EnvPairs tool_credentials(const core::GridSnapshot& snapshot, const store::StoreHandle* store,
                          std::string_view agent_id, const LogFn& log);
EnvPairs vault_credentials(const core::GridSnapshot& snapshot, const store::StoreHandle* store,
                           std::string_view agent_id, const LogFn& log);
EnvPairs agent_credentials(const core::GridSnapshot& snapshot, const store::StoreHandle* store,
                           std::string_view agent_id, const LogFn& log);
// A name a credential may take: [A-Za-z_][A-Za-z0-9_]* and none of the body's
// own variables (JAXO_*, VUMO_*, AGENT_ID, ANTHROPIC_*, CLAUDE_CONFIG_DIR) or
// PATH, LD_*, PYTHON*.
bool credential_name_allowed(std::string_view name);

// ---- fingerprints --------------------------------------------------------------------------

// SipHash with the given keys and rounds; siphash13 is (0, 0, 1, 3).
uint64_t siphash(uint64_t k0, uint64_t k1, int c_rounds, int d_rounds, std::string_view bytes);
uint64_t siphash13(std::string_view bytes);
// Builds the byte stream the fingerprints hash.
class FingerprintInput {
 public:
  void text(std::string_view s);
  void count(uint64_t n);
  uint64_t finish() const { return siphash13(bytes_); }

 private:
  std::string bytes_;
};
uint64_t context_fingerprint(std::string_view system_prompt, const std::vector<std::string>& projects,
                             const std::vector<protocol::InjectedContextEntry>& injected,
                             const std::vector<std::string>& comms_peers);
uint64_t credential_fingerprint(const EnvPairs& creds);
// Trimmed, empty entries dropped, sorted by bytes, unique.
std::vector<std::string> normalized_caps(const std::vector<std::string>& caps);

// ---- the worker ----------------------------------------------------------------------------

struct BodyJobResult {
  enum class Kind { kSpawned, kProbed } kind = Kind::kSpawned;
  std::string agent_id;
  uint64_t ticket = 0;
  base::Result<std::shared_ptr<BodyHandle>> spawned = base::Err("not run");
  bool alive = false;
};

// Runs spawner work away from the frame. Results come back through
// take_results in the order the jobs finished.
// What becomes of a queued job when the worker is finished before it began:
// a kill still runs; a start or a liveness check is pointless by then.
enum class AtStop { kRun, kSkip };

class BodyWorker {
 public:
  using Job = std::function<std::optional<BodyJobResult>()>;
  virtual ~BodyWorker() = default;
  virtual void submit(Job job, AtStop at_stop = AtStop::kRun) = 0;
  virtual std::vector<BodyJobResult> take_results() = 0;
  // Runs the queued kRun jobs (and the one in progress) to their end, drops
  // the kSkip ones that have not begun, and stops; take_results still holds
  // the answers. A kRun job submitted afterwards runs at once on the
  // caller's thread, so no kill is lost.
  virtual void finish() = 0;
};

// Runs each job at once on the caller's thread (tests, benchmarks).
class InlineBodyWorker final : public BodyWorker {
 public:
  void submit(Job job, AtStop at_stop = AtStop::kRun) override;
  std::vector<BodyJobResult> take_results() override;
  void finish() override {}

 private:
  std::vector<BodyJobResult> done_;
};

// One "vumo-bodies" thread; finish (and the destructor) lets the queued work
// finish (kills included) and joins it.
class ThreadBodyWorker final : public BodyWorker {
 public:
  ThreadBodyWorker();
  ~ThreadBodyWorker() override;
  ThreadBodyWorker(const ThreadBodyWorker&) = delete;
  ThreadBodyWorker& operator=(const ThreadBodyWorker&) = delete;
  void submit(Job job, AtStop at_stop = AtStop::kRun) override;
  std::vector<BodyJobResult> take_results() override;
  void finish() override;
  // Whether finish has been asked for (a job may watch it).
  bool stopping() const;

 private:
  void run();
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::pair<Job, AtStop>> jobs_;
  std::vector<BodyJobResult> done_;
  bool stopping_ = false;
  std::thread thread_;
};

// ---- the reconciler ------------------------------------------------------------------------

struct CloudBody {
  std::optional<uint64_t> ctx_hash;
  std::optional<uint64_t> pending_ctx_hash;
  std::optional<uint64_t> creds_hash;
  std::string token;
  std::vector<std::string> caps;
  std::shared_ptr<BodyHandle> handle;
  int64_t started_ms = 0;  // monotonic
  uint64_t ticket = 0;     // the start that made it
  bool probing = false;    // an is_alive check is queued
  bool exited = false;     // the last check said it is gone
};

// A start queued on the worker and not answered yet.
struct StartingBody {
  uint64_t ticket = 0;
  std::string token;
  std::optional<uint64_t> ctx_hash;
  std::optional<uint64_t> creds_hash;
  std::vector<std::string> caps;
  std::string engine_url;
};

struct BodyBackoff {
  int failures = 0;
  int64_t retry_at_ms = 0;  // monotonic
};

struct CloudBodies {
  CloudBodies(std::unique_ptr<BodySpawner> spawner, std::unique_ptr<BodyWorker> worker);

  std::map<std::string, CloudBody> bodies;
  std::map<std::string, StartingBody> starting;
  std::map<std::string, BodyBackoff> backoff;
  std::set<std::string> minted;  // agents that got a token from us
  std::shared_ptr<BodySpawner> spawner;
  std::unique_ptr<BodyWorker> worker;
  uint64_t next_ticket = 1;
  // Monotonic milliseconds; replaceable for tests.
  std::function<int64_t()> now_ms;
  // "ip:port" of the HTTP API, none while it is not listening.
  std::function<std::optional<std::string>(const ecs::World&)> bind_address;
  // Why no body can start (the spawner's check), none while they can;
  // looked at again every kBodyProgramCheckMs.
  std::optional<std::string> unavailable;
  int64_t next_check_ms = 0;  // monotonic
};

inline constexpr int64_t kBodyProgramCheckMs = 30'000;

// Runs the spawner's check and says what changed: "[engine] CLOUD bodies
// cannot start: ..." (error) when they no longer can or for another reason,
// "[engine] CLOUD bodies can start again" (info) when they can again. The
// engine calls it once at start; the reconciler again when it is due.
void check_body_programs(CloudBodies& bodies, const LogFn& log);

// Delay before the next start after `failures` consecutive failures or
// early exits: 1 s, 2 s, 4 s, ... 60 s.
int64_t body_backoff_ms(int failures);

// The per-run inputs, computed from the world (exposed for tests).
std::string body_engine_url(const std::string& bind_address);

struct ReconcileState {
  std::map<std::string, std::vector<std::string>> logged_caps;
};
void reconcile_cloud_bodies(ecs::World& w, ecs::Local<ReconcileState> state);

struct ReconcileCondState {
  std::optional<std::chrono::nanoseconds> due;
  uint64_t snapshot_stamp = 0;
  // What the stamp was taken at: the chain's head and the board's sizes.
  std::optional<uint64_t> chain_head;
  size_t wires = 0;
  size_t agents = 0;
  size_t agent_kinds = 0;
  bool seen = false;
};
bool reconcile_should_run(ecs::World& w, ecs::Local<ReconcileCondState> state);

// ---- context push --------------------------------------------------------------------------

struct PushedContext {
  std::optional<std::string> session_id;
  uint64_t fingerprint = 0;
};
struct PushState {
  std::map<std::string, PushedContext> pushed;
};
// The context object (without "conversation") and its fingerprint.
nlohmann::json cloud_context_object(const std::string& system_prompt, const std::vector<std::string>& projects,
                                    const std::string& harness, const std::string& model,
                                    const std::vector<protocol::InjectedContextEntry>& injected);
uint64_t cloud_context_fingerprint(const nlohmann::json& object);
void push_cloud_context(ecs::World& w, ecs::Local<PushState> state);

// The engine's end for its bodies, after the last frame: every running body
// is torn down as when its agent leaves the board (killed, token and
// principal revoked, the three CLOUD lines), a start still queued is revoked
// and its body killed once it answers, and the worker is finished, so no
// container or shim process outlives the engine. Blocks only its caller,
// for as long as the queued docker commands take.
void stop_cloud_bodies(ecs::World& w);

void provide_cloud_body_systems(SystemTable& table);

}  // namespace vumo::engine::cloud
