#pragma once
// Folded: the whole ES workflow state of one board, built only by folding
// journal records (fold.hpp) from the empty state.
//
//   Folded f;                                   // empty
//   f.stamp = event.seq;                        // before each fold step
//   Result<void, EsError> r = fold_record(f, record);
//   nlohmann::json state = folded_to_json_value(f);   // what a Snapshot carries
//   Result<Folded> back = deserialize_folded(state);  // == f, stamp aside
//
// Promises:
//   - Fifteen written fields; `stamp`, `max_trace_ts_ms` and `leases_folded` are never
//     written or read with the state.
//   - `kinds` and `trace` keep their last kKeptTrail entries.
//   - Maps keyed by an ikey are written as arrays of [ikey, value] pairs in
//     ascending key order; maps keyed by text are objects.
//   - Reading takes the object form in any member order or the array form in
//     field order, with the state path's texts (a null is "null", a long array
//     expects "fewer elements in array").
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/result.hpp"
#include "vumo/core/es/es_error.hpp"
#include "vumo/core/es/es_record.hpp"
#include "vumo/core/workflow_envelope.hpp"

namespace vumo::core::es {

// How many entries `kinds` and `trace` keep.
inline constexpr size_t kKeptTrail = 1024;

struct LoopState {
  static constexpr std::string_view kName = "LoopState";
  uint64_t last_seq = 0;
  std::optional<uint64_t> last_emit_due_ms;
  bool operator==(const LoopState&) const = default;
  VUMO_FIELDS(v("last_seq", last_seq); v("last_emit_due_ms", last_emit_due_ms, fields::optional().null_in_json());)
};

enum class LeaseState : uint8_t { Active = 0, Acked, Released };
constexpr std::array<std::string_view, 3> enum_names(RecordTag<LeaseState>) { return {"Active", "Acked", "Released"}; }

struct LeaseInfo {
  static constexpr std::string_view kName = "LeaseInfo";
  uint64_t offset = 0;
  uint64_t expires_at_ms = 0;
  LeaseState state = LeaseState::Active;
  bool operator==(const LeaseInfo&) const = default;
  VUMO_FIELDS(v("offset", offset); v("expires_at_ms", expires_at_ms); v("state", state);)
};

struct EntryAvailable {
  static constexpr std::string_view kName = "Available";
  bool operator==(const EntryAvailable&) const = default;
};
struct EntryLeased {
  static constexpr std::string_view kName = "Leased";
  std::string lease_id;
  bool operator==(const EntryLeased&) const = default;
  VUMO_FIELDS(v("lease_id", lease_id);)
};
struct EntryAcked {
  static constexpr std::string_view kName = "Acked";
  bool operator==(const EntryAcked&) const = default;
};
// Written "Available", {"Leased": {"lease_id": ...}} or "Acked".
using EntryState = std::variant<EntryAvailable, EntryLeased, EntryAcked>;

struct BeltEntry {
  static constexpr std::string_view kName = "BeltEntry";
  uint64_t offset = 0;
  Envelope envelope;
  EntryState state;
  uint64_t arrived_ms = 0;
  bool operator==(const BeltEntry&) const = default;
  VUMO_FIELDS(v("offset", offset); v("envelope", envelope); v("state", state);
              v("arrived_ms", arrived_ms, fields::defaulted());)
};

struct BeltState {
  static constexpr std::string_view kName = "BeltState";
  std::vector<BeltEntry> entries;  // head first
  uint64_t next_offset = 0;
  // Leases still open; a lease leaves the map when it is acknowledged or released.
  std::unordered_map<std::string, LeaseInfo> leases;
  bool operator==(const BeltState&) const = default;
  VUMO_FIELDS(v("entries", entries); v("next_offset", next_offset); v("leases", leases);)
};

struct ArtifactState {
  static constexpr std::string_view kName = "ArtifactState";
  std::map<IKey, uint64_t> ledger;
  uint64_t next_version = 0;
  std::vector<PutResult> put_results;
  bool operator==(const ArtifactState&) const = default;
  VUMO_FIELDS(v("ledger", ledger); v("next_version", next_version); v("put_results", put_results);)
};

// A sealed package.
struct Artifact {
  static constexpr std::string_view kName = "Artifact";
  std::string item_id;
  IKey ikey{};
  Lineage lineage;
  std::vector<std::string> parent_ids;
  nlohmann::json payload;
  uint64_t version = 0;
  uint64_t sealed_at_ms = 0;
  std::string chest_id;
  bool operator==(const Artifact&) const = default;
  VUMO_FIELDS(v("item_id", item_id); v("ikey", ikey); v("lineage", lineage); v("parent_ids", parent_ids);
              v("payload", payload); v("version", version); v("sealed_at_ms", sealed_at_ms); v("chest_id", chest_id);)
};

// A package that a loader gave up on.
struct Tombstone {
  static constexpr std::string_view kName = "Tombstone";
  std::string item_id;
  IKey ikey{};
  std::string reason;
  uint32_t attempts = 0;
  bool operator==(const Tombstone&) const = default;
  VUMO_FIELDS(v("item_id", item_id); v("ikey", ikey); v("reason", reason); v("attempts", attempts);)
};

struct ChestState {
  static constexpr std::string_view kName = "ChestState";
  std::vector<Artifact> inventory;
  std::map<IKey, uint64_t> ledger;
  std::vector<Artifact> sealed_log;
  uint64_t next_version = 0;
  bool operator==(const ChestState&) const = default;
  VUMO_FIELDS(v("inventory", inventory); v("ledger", ledger); v("sealed_log", sealed_log);
              v("next_version", next_version);)
};

struct LabFold {
  static constexpr std::string_view kName = "LabFold";
  std::optional<Envelope> slot;
  std::optional<Envelope> tray;
  bool operator==(const LabFold&) const = default;
  VUMO_FIELDS(v("slot", slot, fields::defaulted()); v("tray", tray, fields::defaulted());)
};

struct AgentFold {
  static constexpr std::string_view kName = "AgentFold";
  std::optional<Envelope> slot;
  bool injected = false;
  std::optional<std::string> correlation;
  std::optional<Envelope> output;
  bool operator==(const AgentFold&) const = default;
  VUMO_FIELDS(v("slot", slot, fields::defaulted()); v("injected", injected, fields::defaulted());
              v("correlation", correlation, fields::defaulted()); v("output", output, fields::defaulted());)
};

struct IntentState {
  static constexpr std::string_view kName = "IntentState";
  bool closed = false;
  bool operator==(const IntentState&) const = default;
  VUMO_FIELDS(v("closed", closed);)
};

struct LoaderFold {
  static constexpr std::string_view kName = "LoaderFold";
  std::optional<Envelope> holding;
  std::optional<std::pair<std::string, std::string>> offered;  // (agent_id, correlation)
  std::unordered_map<std::string, IntentState> intents;
  std::map<IKey, uint32_t> ikey_attempts;
  bool operator==(const LoaderFold&) const = default;
  VUMO_FIELDS(v("holding", holding, fields::optional().null_in_json());
              v("offered", offered, fields::optional().null_in_json()); v("intents", intents);
              v("ikey_attempts", ikey_attempts);)
};

struct SourceFold {
  static constexpr std::string_view kName = "SourceFold";
  uint64_t epoch = 0;
  uint64_t last_seq = 0;
  std::vector<std::pair<uint64_t, uint64_t>> admitted;  // (source_seq, stamp)
  bool operator==(const SourceFold&) const = default;
  VUMO_FIELDS(v("epoch", epoch); v("last_seq", last_seq); v("admitted", admitted);)
};

struct InvocationEvidence {
  static constexpr std::string_view kName = "InvocationEvidence";
  uint64_t last_evidence_ms = 0;
  std::optional<nlohmann::json> stop;
  bool operator==(const InvocationEvidence&) const = default;
  VUMO_FIELDS(v("last_evidence_ms", last_evidence_ms); v("stop", stop, fields::optional().null_in_json());)
};

struct Folded {
  static constexpr std::string_view kName = "Folded";
  std::unordered_map<std::string, LoopState> loops;
  std::unordered_map<std::string, BeltState> belts;
  std::unordered_map<std::string, ArtifactState> artifacts;
  std::unordered_map<std::string, ChestState> chests;
  std::unordered_map<std::string, LoaderFold> loaders;
  std::unordered_map<std::string, LabFold> labs;
  std::unordered_map<std::string, AgentFold> agents;
  bool v2_cut = false;
  std::unordered_map<std::string, std::vector<std::string>> tables;
  std::vector<FloorItem> floor;  // oldest first
  std::vector<Tombstone> tombstones;
  std::deque<std::string> kinds;  // the last kKeptTrail tags folded
  std::deque<TraceRecord> trace;  // the last kKeptTrail trace steps folded

  std::unordered_map<std::string, SourceFold> sources;
  std::unordered_map<std::string, InvocationEvidence> invocations;

  // Not written: the chain seq of the event being folded, set by the caller.
  uint64_t stamp = 0;
  // Not written: the largest trace ts_ms ever folded, kept past the trail's cut.
  uint64_t max_trace_ts_ms = 0;
  // Not written: how many Lease records were folded per belt id. Lease ids are
  // numbered by it, so they stay unique after settled leases leave `leases`
  // and after a belt is deleted and placed again.
  std::unordered_map<std::string, uint64_t> leases_folded;

  bool operator==(const Folded&) const = default;
  VUMO_FIELDS(v("loops", loops); v("belts", belts); v("artifacts", artifacts); v("chests", chests);
              v("loaders", loaders); v("labs", labs, fields::defaulted()); v("agents", agents, fields::defaulted());
              v("v2_cut", v2_cut, fields::defaulted()); v("tables", tables, fields::defaulted());
              v("floor", floor, fields::defaulted()); v("tombstones", tombstones); v("kinds", kinds); v("trace", trace);
              v("sources", sources); v("invocations", invocations);)
};

// The state as a JSON object of the fifteen members.
Result<nlohmann::json> folded_to_json_value(const Folded& state);
// Reads a state (a Snapshot's `state`); stamp and largest ts_ms stay 0.
Result<Folded> deserialize_folded(const nlohmann::json& value);

// The fold's error for a Snapshot whose state does not read:
// Io "snapshot decode: <reading error>".
EsError snapshot_decode_error(const std::string& reading_error);

// The value forms of the state's records, one writer each.
nlohmann::json loop_state_to_json_value(const LoopState& v);
nlohmann::json belt_state_to_json_value(const BeltState& v);
nlohmann::json belt_entry_to_json_value(const BeltEntry& v);
nlohmann::json lease_info_to_json_value(const LeaseInfo& v);
nlohmann::json lease_state_to_json_value(LeaseState v);
nlohmann::json entry_state_field_to_value(const EntryState& v);
nlohmann::json chest_state_to_json_value(const ChestState& v);
nlohmann::json artifact_state_to_json_value(const ArtifactState& v);
nlohmann::json lab_fold_to_json_value(const LabFold& v);
nlohmann::json agent_fold_to_json_value(const AgentFold& v);
nlohmann::json loader_fold_to_json_value(const LoaderFold& v);
nlohmann::json source_fold_to_json_value(const SourceFold& v);
nlohmann::json invocation_evidence_to_json_value(const InvocationEvidence& v);
nlohmann::json cut_move_to_json_value(const CutMove& v);
// Appends {"from_belt":..,"to_belt":..,"cell":[x,y],"item_id":..}, members in that order.
void write_cut_move_json(const CutMove& v, std::string& out);

// Entries of the state, created with their defaults when missing.
BeltState& belt_state_entry(Folded& state, const std::string& belt_id);
LoaderFold& loader_fold_entry(Folded& state, const std::string& loader_id);
AgentFold& agent_fold_entry(Folded& state, const std::string& agent_id);
ChestState& chest_state_entry(Folded& state, const std::string& chest_id);
std::vector<std::string>& table_items_entry(Folded& state, const std::string& table_id);

}  // namespace vumo::core::es
