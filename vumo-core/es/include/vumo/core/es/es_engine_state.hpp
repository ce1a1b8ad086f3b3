#pragma once
// What the ES engine keeps beside the fold for the life of the process: the
// body registry, the loop and turn sets, and the state of the configured
// stages. None of it is journaled; a restart starts it empty.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <variant>

#include <nlohmann/json.hpp>

#include "vumo/base/result.hpp"
#include "vumo/core/workflow_envelope.hpp"

namespace vumo::core::es {

// An invocation that waits for an agent's body to answer.
struct PendingInvocation {
  std::string invocation_id;
  nlohmann::json payload;
  IKey ikey{};
  uint32_t attempt = 0;
  bool operator==(const PendingInvocation&) const = default;
};

// A node that serves as a body (an agent) or gives evidence (a source).
struct BodyState {
  std::optional<uint64_t> last_evidence_ms;  // its last sign of life
  std::optional<PendingInvocation> pending;
  bool registered = false;  // registered as an evidence source
  bool operator==(const BodyState&) const = default;
};

// Why the configured loader took nothing at the last millisecond.
struct IdleHolding {
  std::string id;     // the current invocation
  std::string phase;  // "AwaitingBody", "RetryWait", "Blocked" or "CommitWait"
  bool operator==(const IdleHolding&) const = default;
};
struct IdleOutputFull {
  std::string belt_id;
  bool operator==(const IdleOutputFull&) const = default;
};
struct IdleBodyNotReady {
  bool operator==(const IdleBodyNotReady&) const = default;
};
struct IdleInputEmpty {
  bool operator==(const IdleInputEmpty&) const = default;
};
using LoaderIdleReason = std::variant<IdleHolding, IdleOutputFull, IdleBodyNotReady, IdleInputEmpty>;

struct PhaseAwaitingBody {
  bool operator==(const PhaseAwaitingBody&) const = default;
};
struct PhaseRetryWait {
  uint64_t retry_at = 0;
  bool operator==(const PhaseRetryWait&) const = default;
};
struct PhaseBlocked {
  bool operator==(const PhaseBlocked&) const = default;
};
struct PhaseCommitWait {
  nlohmann::json answer;
  bool operator==(const PhaseCommitWait&) const = default;
};
using InvocationPhase = std::variant<PhaseAwaitingBody, PhaseRetryWait, PhaseBlocked, PhaseCommitWait>;

// The phase's name as the idle texts give it.
std::string invocation_phase_name(const InvocationPhase& phase);

// A lease a stage holds (or last held) on a belt.
struct HeldLease {
  std::string belt_id;
  std::string lease_id;
  uint64_t offset = 0;
  bool operator==(const HeldLease&) const = default;
};

// The one package the configured loader works on.
struct Invocation {
  std::string invocation_id;
  Envelope envelope;
  HeldLease lease;  // on belt A
  uint32_t attempt = 0;
  InvocationPhase phase;
};

// A script body's failure: the text, and whether retrying can help.
struct ScriptFailure {
  std::string text;
  bool permanent = false;
};
// A script body: the package in, the answer (the child's payload) out.
using ScriptBodyFn = std::function<base::Result<nlohmann::json, ScriptFailure>(const Envelope&)>;

struct LoaderStage {
  std::optional<Invocation> current;
  uint64_t next_renew_at = 0;
  std::optional<HeldLease> last_lease;
};

struct MoverStage {
  std::optional<HeldLease> held;  // on belt B
  uint64_t next_renew_at = 0;
};

struct EsRegistries {
  std::unordered_map<std::string, uint64_t> evidence_seen;  // source id -> highest source seq
  std::set<std::string> open_turns;                         // agent ids
  std::set<std::string> paused_loops;
  std::set<std::string> pending_fires;  // loops whose last manual fire did not emit
  std::map<std::string, BodyState> bodies;
  std::optional<LoaderIdleReason> last_idle_reason;
  LoaderStage loader;
  MoverStage mover;
  std::map<std::string, ScriptBodyFn> script_bodies;
};

}  // namespace vumo::core::es
