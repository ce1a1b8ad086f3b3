#pragma once
// The script host's runtime: WebAssembly modules of script nodes run under a
// fuel budget, a deadline and a memory cap on threads of their own, and each
// run ends in exactly one ScriptRunReport on the results channel.
//
//   auto rt = ScriptRuntime::create(ScriptRuntimeOptions{.log = log});  // fatal when it fails
//   auto module = (*rt)->engine.compile(bytes);
//   (*rt)->spawn(ScriptRunRequest{.script_id = "s1", ..., .module = *module, .fuel = script_fuel_budget()});
//   for (auto& report : (*rt)->results_rx.drain()) ...;                  // once per frame
//
// Promises:
// - Every spawned request yields one report, also when it is refused
//   ("script runs over capacity") or has no module; nothing of a run's
//   failure reaches the caller in any other way.
// - At most `max_runs` runs execute at once, each on its own thread (a guest
//   waiting in an import holds only its own); up to `max_waiting` more wait
//   in the order they came.
// - A run ends at its deadline, also while it computes or sleeps
//   ("script deadline exceeded ({} ms)"); memory.grow past the cap answers -1.
// - Senders never wait; a report or line whose receiver is gone is dropped.
// - stop() ends the runs in flight (their reports are dropped), an import
//   waiting on the network (http_fetch, llm) among them, and refuses the
//   ones that follow; destroying the runtime stops it and joins every
//   thread.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/channel.hpp"
#include "vumo/base/log.hpp"
#include "vumo/base/result.hpp"
#include "vumo/runtime/outbound/fetch_client.hpp"
#include "vumo/runtime/wires/data_notices.hpp"
#include "vumo/runtime/wires/prompt_requests.hpp"
#include "vumo/wasm/runtime.hpp"

namespace vumo::runtime::scripts {

// What a run may touch outside its memory, from the wires of its node; each
// list sorted, without duplicates.
struct ScriptGrants {
  std::vector<std::string> data_prefixes;
  std::vector<std::string> prompt_targets;
  std::vector<std::string> vaults;
  std::vector<std::string> lab_ids;
  std::vector<std::string> loop_ids;
  std::vector<std::string> write_collections;
  std::vector<std::string> read_collections;
};

struct ScriptRunReport {
  std::string script_id;
  std::string script_name;
  std::string corr_id;
  std::string text;  // the output when ok, else the error
  std::optional<std::string> reply_to;
  uint64_t fuel_used = 0;
  uint64_t input_len = 0;
  bool ok = false;
  // Records past the run's caps, counted instead of recorded one by one
  // (by ScriptRecord).
  std::array<uint64_t, 5> unrecorded{};
};

struct LlmCallReport {
  std::string node;
  std::string model;
  std::string corr;
  uint64_t prompt_len = 0;
  uint64_t completion_len = 0;
};

struct ScriptVerdict {
  std::string from;
  std::string lab_id;
  std::string note;
  std::string subject_item_id;
  std::optional<float> scalar;
  bool approve = false;
};

struct ScriptFireRequest {
  std::string from;
  std::string loop_id;
  std::optional<std::string> payload;
};

// Sends one prompt to the model service; shared by every run, safe from any thread.
class ModelCaller {
 public:
  virtual ~ModelCaller() = default;
  virtual base::Result<std::string> complete(std::string_view api_key, std::string_view model,
                                             std::string_view prompt) = 0;
  // The engine is stopping: the calls in flight end at once, and so does
  // every later one, each with its failure.
  virtual void stop() {}
};

// The durable store as the data and graph imports see it. Every call blocks
// its caller (a run waits on its own thread; other runs go on) and answers
// the store's own failure text.
class ScriptStore {
 public:
  virtual ~ScriptStore() = default;
  // The document's content; nothing when no document has the key.
  virtual base::Result<std::optional<std::string>> read_doc(const std::string& key) = 0;
  struct Written {
    std::string digest;    // SHA-256 hex of the content
    bool created = false;  // the key held no document before
  };
  // Reads first (to learn whether the key is new), then writes the whole
  // document; the texts of failures carry "write failed (pre-read): " or
  // "write failed: ".
  virtual base::Result<Written> write_doc(const std::string& key, const std::string& content, const std::string& writer,
                                          const std::string& corr) = 0;
  virtual base::Result<void> create_record(const std::string& collection, const nlohmann::json& fields) = 0;
  // "<collection>:<id>".
  virtual base::Result<std::string> put_record(const std::string& collection, const std::string& id,
                                               const nlohmann::json& fields) = 0;
  // Replaces every `edge` from `from` to `to` by one edge holding `props`.
  virtual base::Result<void> relate_records(const std::string& from, const std::string& edge, const std::string& to,
                                            const nlohmann::json& props) = 0;
  struct Filter {
    std::string field;
    nlohmann::json value;
  };
  virtual base::Result<std::vector<nlohmann::json>> query_records(
      const std::string& collection, const std::optional<Filter>& filter,
      const std::vector<std::vector<std::string>>& traversals) = 0;
  // The opened secret under "<VAULT>/<name>" (the vault's identifier form);
  // nothing when none is stored there.
  virtual base::Result<std::optional<std::string>> read_secret(const std::string& record_key) = 0;
};

// The secret values one run has read (its model key, env_get answers):
// whatever the run hands back passes through redact() first, so a script
// cannot leak them into results, logs or payloads.
class RunSecrets {
 public:
  // Values shorter than 6 bytes are kept out: masking them would garble
  // ordinary text.
  void add(std::string value);
  // Every remembered value replaced by "***", longest first.
  std::string redact(std::string text) const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> values_;
};

// Lab node id to the package under glass, as the ES drive publishes it.
using ScriptContext = std::map<std::string, nlohmann::json>;

// ---- Settings ----

inline constexpr uint64_t kDefaultScriptFuel = 50'000'000;

// VUMO_SCRIPT_FUEL: an unsigned decimal with at most one leading "+", else
// 50,000,000. Read anew for every run.
uint64_t script_fuel_budget();
uint64_t parse_script_fuel(std::optional<std::string_view> value);

// The model for a run's model calls: VUMO_DEFAULT_MODEL when not blank, else
// the data directory's config.toml default_model, mapped by map_script_model.
std::string resolve_script_model();
// "opus", "haiku", "sonnet" to their full names; "claude-..." (7 bytes or
// more) as it is; anything else "claude-sonnet-4-5". Trims white space first.
std::string map_script_model(std::string_view candidate);

// What a script's imports add to the chain and the log one by one: secret
// reads (audits), data writes, model calls, log text (bytes) and the events
// a script emits itself (prompts, loop fires, lab verdicts).
enum class ScriptRecord : uint8_t { kSecretRead, kDataWrite, kModelCall, kLogBytes, kEvent };
inline constexpr size_t kScriptRecordKinds = 5;
using ScriptRecordCounts = std::array<uint64_t, kScriptRecordKinds>;

// Each kind is capped per run and per minute of one script node. Past a cap
// the work of a secret read, a data write, a model call or a log line is
// still done, but its record is only counted, and the run's report sums the
// counts up ("N further secret reads"); a prompt, fire or verdict, whose
// record is the work itself, is refused instead.
struct ScriptRecordCaps {
  ScriptRecordCounts per_run{32, 256, 64, 64 * 1024, 256};
  ScriptRecordCounts per_minute{128, 1024, 256, 256 * 1024, 1024};
};

struct ScriptLimits {
  uint64_t deadline_ms = 120'000;  // VUMO_SCRIPT_DEADLINE_MS
  uint64_t memory_mb = 128;        // VUMO_SCRIPT_MEMORY_MB
  size_t max_runs = 64;            // VUMO_SCRIPT_MAX_RUNS
  size_t max_waiting = 1024;
  uint64_t fuel_slice = 65'536;  // the interpreter's fuel between deadline checks; 0: none
  ScriptRecordCaps records;
};
// The three variables above; a missing, malformed or zero value keeps the default.
ScriptLimits script_limits_from_env();

// ---- One run ----

struct ScriptRunRequest {
  std::string script_id;
  std::string script_name;
  std::string input;
  std::string corr_id;
  ScriptGrants grants;
  std::string model;
  std::optional<std::string> reply_to;
  ScriptContext context_snapshot;
  std::shared_ptr<ModelCaller> model_caller;
  std::optional<wasm::Module> module;
  uint64_t fuel = kDefaultScriptFuel;
  // Without a store the data and graph imports answer "data store unavailable".
  std::shared_ptr<ScriptStore> store;
  std::optional<base::Sender<wires::DataWriteNotice>> data_write_tx;
  std::optional<base::Sender<wires::SecretAuditNotice>> secret_audit_tx;
  // The address rule of http_fetch; without the engine's, private addresses are refused.
  outbound::FetchPolicy fetch_policy{.allow_private = false};
  std::optional<base::Sender<wires::InboundPrompt>> inbound_tx;
  base::Sender<ScriptVerdict> verdict_tx;
  base::Sender<ScriptFireRequest> fire_tx;
  base::Sender<LlmCallReport> llm_calls_tx;
};

// A run's `log` lines are cut at kScriptLogLineBytes each and capped
// together as ScriptRecord::kLogBytes (kScriptLogRunBytes a run); the line
// past a cap is replaced by one "log truncated" line, and the run logs
// nothing more.
inline constexpr size_t kScriptLogLineBytes = 4 * 1024;
inline constexpr size_t kScriptLogRunBytes = 64 * 1024;
struct ScriptLogBudget {
  bool truncated = false;
};

// The per-minute side of the record caps, shared by every run of the
// runtime: each script node has a window that starts with its first record
// and lasts a minute. Thread-safe.
class ScriptRecordLedger {
 public:
  using Clock = std::chrono::steady_clock;
  explicit ScriptRecordLedger(ScriptRecordCounts per_minute, std::function<Clock::time_point()> now = Clock::now);
  // Takes `units` of the script's allowance for `kind` in its current
  // window; false (nothing taken) when they would pass the cap.
  bool take(const std::string& script_id, ScriptRecord kind, uint64_t units);

 private:
  struct Window {
    Clock::time_point start;
    ScriptRecordCounts used{};
  };
  const ScriptRecordCounts per_minute_;
  const std::function<Clock::time_point()> now_;
  std::mutex mu_;
  std::map<std::string, Window> windows_;
};

// One run's side: what it recorded and what it only counted.
class ScriptRecordBudget {
 public:
  ScriptRecordBudget(std::string script_id, ScriptRecordCounts per_run, std::shared_ptr<ScriptRecordLedger> ledger)
      : script_id_(std::move(script_id)), per_run_(per_run), ledger_(std::move(ledger)) {}
  enum class Verdict { kRecord, kOverRun, kOverMinute };
  // Whether a record of `units` goes on the chain or the log; when not, it
  // is counted as unrecorded.
  Verdict admit(ScriptRecord kind, uint64_t units = 1);
  // Counts one record that is left out for a reason of its own.
  void count_unrecorded(ScriptRecord kind) { ++unrecorded_[static_cast<size_t>(kind)]; }
  uint64_t cap_per_run(ScriptRecord kind) const { return per_run_[static_cast<size_t>(kind)]; }
  const ScriptRecordCounts& unrecorded() const { return unrecorded_; }

 private:
  std::string script_id_;
  ScriptRecordCounts per_run_;
  std::shared_ptr<ScriptRecordLedger> ledger_;  // none: per-run caps only
  ScriptRecordCounts used_{};
  ScriptRecordCounts unrecorded_{};
};

// The failure text of an emitting import refused by its cap: "{import}
// refused: this run reached its cap of {n} events" or "... this script
// reached its cap of {n} events a minute".
std::string script_event_cap_text(std::string_view import, ScriptRecordBudget::Verdict verdict,
                                  const ScriptRecordCaps& caps);
// "12 further secret reads, 3 further data writes"; empty when nothing went
// unrecorded. Log bytes are told as "further log lines", refused prompts,
// fires and verdicts as "events refused".
std::string describe_unrecorded(const ScriptRecordCounts& unrecorded);
// {"data_writes": 3, "secret_reads": 12}, the kinds with a count only.
nlohmann::json unrecorded_json(const ScriptRecordCounts& unrecorded);

// What every host import of one run sees.
struct ScriptHostState {
  std::string script_id;
  std::string script_name;
  std::string corr_id;
  ScriptGrants grants;
  std::string model;
  base::Sender<std::string> log_tx;
  std::shared_ptr<ModelCaller> model_caller;
  ScriptContext context_snapshot;
  std::shared_ptr<ScriptStore> store;
  std::optional<base::Sender<wires::DataWriteNotice>> data_write_tx;
  std::optional<base::Sender<wires::SecretAuditNotice>> secret_audit_tx;
  std::shared_ptr<RunSecrets> secrets = std::make_shared<RunSecrets>();
  std::shared_ptr<ScriptLogBudget> log_budget = std::make_shared<ScriptLogBudget>();
  std::shared_ptr<ScriptRecordBudget> records =
      std::make_shared<ScriptRecordBudget>(std::string(), ScriptRecordCaps{}.per_run, nullptr);
  ScriptRecordCaps record_caps;
  outbound::FetchPolicy fetch_policy{.allow_private = false};
  std::optional<base::Sender<wires::InboundPrompt>> inbound_tx;
  base::Sender<LlmCallReport> llm_calls_tx;
  base::Sender<ScriptVerdict> verdict_tx;
  base::Sender<ScriptFireRequest> fire_tx;
  // The runtime's stop: an import waiting on the network gives up at once.
  std::shared_ptr<const wasm::StopSignal> stop;  // may be null
};

// What a run takes from its runtime.
struct ScriptRunEnv {
  wasm::Engine engine;
  base::Sender<std::string> log_tx;
  ScriptLimits limits;
  std::shared_ptr<const wasm::StopSignal> stop;   // may be null
  std::shared_ptr<ScriptRecordLedger> records{};  // may be null: per-run caps only
};

// The failure text of a failed `run` call.
std::string describe_run_error(const wasm::Trap& trap, uint64_t budget);
// "script deadline exceeded ({} ms)".
std::string script_deadline_text(uint64_t deadline_ms);

// Performs one run to its end and builds its report (never fails outward).
ScriptRunReport run_script(ScriptRunRequest request, const ScriptRunEnv& env);

// ---- Imports (module "vumo") ----

// Registers the sixteen imports under "vumo".
base::Result<void> link_host_imports(wasm::Linker& linker, std::shared_ptr<const ScriptHostState> state);
// A pointer/length pair as text (negative values as 0, bytes that are not
// UTF-8 as U+FFFD). Fails the import without a memory or out of bounds.
wasm::CallResult<std::string> read_guest_text(wasm::Caller& caller, int32_t ptr, int32_t len);
// Writes the compact JSON (bad bytes as U+FFFD) through the guest's alloc; the packed address and length.
wasm::CallResult<int64_t> write_json_to_guest(wasm::Caller& caller, const nlohmann::json& value);
// Guest text for a log line: control characters escaped as debug_quoted
// escapes them ("\n", "\u{1b}"), everything else as it is and no quotes, so
// a guest cannot break or forge log lines. Past `max_bytes` of escaped text
// the rest is cut, never inside a character or an escape.
std::string escape_guest_text(std::string_view text, size_t max_bytes = SIZE_MAX);

// ---- Names a run may use ----

// Nothing when the run may use the data key, else the refusal: the data-key
// rule's text, the bare-key text, or "no DataAccess wire to {dataset}".
std::optional<std::string> check_script_data_key(const std::vector<std::string>& data_prefixes, std::string_view key);
// Nothing when the collection is well formed (1 to 64 ASCII letters, digits
// and "_") and granted for reading / writing, else the refusal text.
std::optional<std::string> check_read_collection(const ScriptGrants& grants, std::string_view collection);
std::optional<std::string> check_write_collection(const ScriptGrants& grants, std::string_view collection);

// The size limit of a written value and of a graph node or spec.
inline constexpr size_t kScriptValueMaxBytes = 1'048'576;

// ---- The model service ----

// VUMO_MODEL_API_URL when set and not blank, else the service's Messages endpoint.
std::string model_api_url();
// The Messages API client: one POST per call, 60 s for the whole request.
std::shared_ptr<ModelCaller> make_messages_api_client(std::string url = model_api_url());

// ---- The runtime ----

using ScriptEngineFactory = std::function<base::Result<wasm::Engine>(const wasm::EngineConfig&)>;

struct ScriptRuntimeOptions {
  ScriptLimits limits = script_limits_from_env();
  ScriptEngineFactory engine_factory;         // empty: wasm::Engine::create
  std::shared_ptr<ModelCaller> model_caller;  // null: model calls fail
  base::Log log;
};

class ScriptRunPool;
class ScriptRuntime;

// The bridge between runs and the ES drive. The drive publishes the lab
// subjects each frame and takes what runs queued; a run starts with a copy
// of the subjects and never sees them change.
void publish_script_context(ScriptRuntime& rt, ScriptContext context);
ScriptContext script_context_snapshot(ScriptRuntime& rt);
std::vector<ScriptFireRequest> take_script_fire_requests(ScriptRuntime& rt);
std::vector<ScriptVerdict> take_script_verdicts(ScriptRuntime& rt);

class ScriptRuntime {
 public:
  // Fails only when no engine can be built at all; an engine without fuel is
  // logged and used, and then every run fails at its fuel step.
  static base::Result<std::unique_ptr<ScriptRuntime>> create(ScriptRuntimeOptions options);
  ~ScriptRuntime();
  ScriptRuntime(const ScriptRuntime&) = delete;
  ScriptRuntime& operator=(const ScriptRuntime&) = delete;

  // Starts the run on a run thread, queues it, or reports it refused.
  void spawn(ScriptRunRequest request);
  // Any thread; the threads are joined by the destructor.
  void stop();

  const ScriptLimits& limits() const { return limits_; }

  struct CompiledModule {
    std::string module_id;  // SHA-256 of the bytes, lower-case hex
    wasm::Module module;
  };
  // The cached module for these bytes, or the bytes compiled (and metered)
  // once and cached; a failure is not cached. Thread-safe.
  base::Result<CompiledModule> compile_cached(std::string_view wasm_bytes);

  wasm::Engine engine;
  base::Sender<ScriptRunReport> results_tx;
  base::Sender<std::string> log_tx;
  std::shared_ptr<ModelCaller> model_caller;
  base::Sender<LlmCallReport> llm_calls_tx;
  base::Sender<ScriptVerdict> verdict_tx;
  base::Sender<ScriptFireRequest> fire_tx;

  // Replaced wholesale by the ES drive; each run copies it when it starts.
  std::mutex context_mu;
  ScriptContext context;
  // Compiled modules by the SHA-256 (hex) of their bytes; never removed.
  std::mutex modules_mu;
  std::map<std::string, wasm::Module> modules;

  // Each receiver locks itself; a drain takes everything waiting.
  base::Receiver<ScriptRunReport> results_rx;
  base::Receiver<std::string> log_rx;
  base::Receiver<LlmCallReport> llm_calls_rx;
  base::Receiver<ScriptVerdict> verdict_rx;
  base::Receiver<ScriptFireRequest> fire_rx;

 private:
  ScriptRuntime() = default;
  ScriptLimits limits_;
  std::shared_ptr<wasm::StopSignal> stop_;
  std::shared_ptr<ScriptRecordLedger> records_;
  std::unique_ptr<ScriptRunPool> pool_;
};

}  // namespace vumo::runtime::scripts
