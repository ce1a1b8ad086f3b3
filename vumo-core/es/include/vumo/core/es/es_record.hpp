#pragma once
// EsRecord: one change of the ES workflow state, as journaled in the event
// chain (payload of an "es.record" event) and folded into `Folded`.
//
//   EsRecord r = Lease{"belt-1", 4, "lease-9", 1'500, true, {trace_step}};
//   nlohmann::json payload = es_record_to_json_value(r);   // members sorted by name
//   std::string text;
//   write_es_record_json(r, text);                          // "record" first, "trace" last
//   Result<EsRecord> back = deserialize_es_record(payload); // == r
//
// Promises:
//   - 32 variants; the variant index is the journal's (TickEmit 0 ... Snapshot
//     31) and the tag text is the variant's `kName`.
//   - Every variant ends with `trace`. Both renderings carry every member; an
//     absent optional value is null, a non-finite `scalar` too.
//   - The text form prints an f32 as the shortest decimal that reads back to
//     it; the value form widens it to f64 (it still reads back the same).
//   - Reading takes the object form (members in any order, members naming no
//     field skipped) or the array form (tag first, then the fields in order);
//     the error texts are plain, without position or prefix.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/base/result.hpp"
#include "vumo/core/record.hpp"
#include "vumo/core/workflow_envelope.hpp"
#include "vumo/fields/fields.hpp"

namespace vumo::core::es {

// Who caused a trace step.
enum class TraceActor : uint8_t { EngineTimer = 0, EngineCallback, Agent, External };
constexpr std::array<std::string_view, 4> enum_names(RecordTag<TraceActor>) {
  return {"EngineTimer", "EngineCallback", "Agent", "External"};
}

// One step of a record's provenance.
struct TraceRecord {
  static constexpr std::string_view kName = "TraceRecord";
  TraceActor actor = TraceActor::EngineTimer;
  std::string action;  // dotted, "loop.emit", "loader.commit" ...
  std::string node_id;
  uint64_t ts_ms = 0;  // engine clock
  bool operator==(const TraceRecord&) const = default;
  VUMO_FIELDS(v("actor", actor); v("action", action); v("node_id", node_id); v("ts_ms", ts_ms);)
};
using Trace = std::vector<TraceRecord>;

// A cell of the board's grid, written [x, y].
struct GridCell {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const GridCell&) const = default;
};

// One move of the v2 cut; no `to_belt` means the package falls to the floor at `cell`.
struct CutMove {
  static constexpr std::string_view kName = "CutMove";
  std::string from_belt;
  std::optional<std::string> to_belt;
  GridCell cell;
  std::string item_id;
  bool operator==(const CutMove&) const = default;
  VUMO_FIELDS(v("from_belt", from_belt); v("to_belt", to_belt, fields::optional().null_in_json()); v("cell", cell);
              v("item_id", item_id);)
};

// A package lying on the floor.
struct FloorItem {
  static constexpr std::string_view kName = "FloorItem";
  GridCell cell;
  std::string from_belt;
  Envelope envelope;
  bool operator==(const FloorItem&) const = default;
  VUMO_FIELDS(v("cell", cell); v("from_belt", from_belt); v("envelope", envelope);)
};

// The variants. Fields read as "empty text" or 0 when absent from an object
// are `defaulted`; everything else is required unless optional.

struct TickEmit {
  static constexpr std::string_view kName = "TickEmit";
  std::string trigger_id;
  std::string belt_id;
  uint64_t seq = 0;
  uint64_t due_ms = 0;
  uint64_t missed_count = 0;
  uint64_t offset = 0;
  Envelope envelope;
  Trace trace;
  bool operator==(const TickEmit&) const = default;
  VUMO_FIELDS(v("trigger_id", trigger_id, fields::defaulted()); v("belt_id", belt_id, fields::defaulted());
              v("seq", seq); v("due_ms", due_ms); v("missed_count", missed_count); v("offset", offset);
              v("envelope", envelope); v("trace", trace);)
};

struct ExternalPush {
  static constexpr std::string_view kName = "ExternalPush";
  std::string belt_id;
  uint64_t offset = 0;
  Envelope envelope;
  Trace trace;
  bool operator==(const ExternalPush&) const = default;
  VUMO_FIELDS(v("belt_id", belt_id, fields::defaulted()); v("offset", offset); v("envelope", envelope);
              v("trace", trace);)
};

struct Lease {
  static constexpr std::string_view kName = "Lease";
  std::string belt_id;
  uint64_t offset = 0;
  std::string lease_id;
  uint64_t expires_at_ms = 0;
  bool by_drain = false;
  Trace trace;
  bool operator==(const Lease&) const = default;
  VUMO_FIELDS(v("belt_id", belt_id, fields::defaulted()); v("offset", offset); v("lease_id", lease_id);
              v("expires_at_ms", expires_at_ms); v("by_drain", by_drain); v("trace", trace);)
};

struct Release {
  static constexpr std::string_view kName = "Release";
  std::string belt_id;
  std::string lease_id;
  std::string reason;
  Trace trace;
  bool operator==(const Release&) const = default;
  VUMO_FIELDS(v("belt_id", belt_id, fields::defaulted()); v("lease_id", lease_id); v("reason", reason);
              v("trace", trace);)
};

struct PutAck {
  static constexpr std::string_view kName = "PutAck";
  std::string belt_id;
  std::string artifact_id;
  std::string lease_id;
  uint64_t offset = 0;
  IKey ikey{};
  bool written = false;
  uint64_t version = 0;
  Trace trace;
  bool operator==(const PutAck&) const = default;
  VUMO_FIELDS(v("belt_id", belt_id, fields::defaulted()); v("artifact_id", artifact_id, fields::defaulted());
              v("lease_id", lease_id); v("offset", offset); v("ikey", ikey); v("written", written);
              v("version", version); v("trace", trace);)
};

struct ArtifactSealed {
  static constexpr std::string_view kName = "ArtifactSealed";
  std::string chest_id;
  uint64_t version = 0;
  uint64_t sealed_at_ms = 0;
  Envelope envelope;
  std::string belt_id;  // empty: the seal acknowledges no lease
  std::string lease_id;
  uint64_t offset = 0;
  Trace trace;
  bool operator==(const ArtifactSealed&) const = default;
  VUMO_FIELDS(v("chest_id", chest_id); v("version", version); v("sealed_at_ms", sealed_at_ms); v("envelope", envelope);
              v("belt_id", belt_id, fields::defaulted()); v("lease_id", lease_id, fields::defaulted());
              v("offset", offset, fields::defaulted()); v("trace", trace);)
};

struct ArtifactTaken {
  static constexpr std::string_view kName = "ArtifactTaken";
  std::string chest_id;
  std::string item_id;
  Trace trace;
  bool operator==(const ArtifactTaken&) const = default;
  VUMO_FIELDS(v("chest_id", chest_id); v("item_id", item_id); v("trace", trace);)
};

struct Ack {
  static constexpr std::string_view kName = "Ack";
  std::string belt_id;
  std::string lease_id;
  Trace trace;
  bool operator==(const Ack&) const = default;
  VUMO_FIELDS(v("belt_id", belt_id, fields::defaulted()); v("lease_id", lease_id); v("trace", trace);)
};

struct LeaseRenew {
  static constexpr std::string_view kName = "LeaseRenew";
  std::string belt_id;
  std::string lease_id;
  uint64_t new_expires_at_ms = 0;
  Trace trace;
  bool operator==(const LeaseRenew&) const = default;
  VUMO_FIELDS(v("belt_id", belt_id); v("lease_id", lease_id); v("new_expires_at_ms", new_expires_at_ms);
              v("trace", trace);)
};

struct LoaderIntent {
  static constexpr std::string_view kName = "LoaderIntent";
  std::string loader_id;
  std::string invocation_id;
  IKey ikey{};
  uint32_t attempt = 0;
  Trace trace;
  bool operator==(const LoaderIntent&) const = default;
  VUMO_FIELDS(v("loader_id", loader_id); v("invocation_id", invocation_id); v("ikey", ikey); v("attempt", attempt);
              v("trace", trace);)
};

struct LoaderOutcome {
  static constexpr std::string_view kName = "LoaderOutcome";
  std::string loader_id;
  std::string invocation_id;
  std::string disposition;  // a word of the engine's, not an EvalDisposition
  Trace trace;
  bool operator==(const LoaderOutcome&) const = default;
  VUMO_FIELDS(v("loader_id", loader_id); v("invocation_id", invocation_id); v("disposition", disposition);
              v("trace", trace);)
};

struct LoaderCommit {
  static constexpr std::string_view kName = "LoaderCommit";
  std::string loader_id;
  std::string invocation_id;
  std::string left_belt_id;
  std::string lease_id;
  uint64_t offset = 0;
  std::string right_belt_id;
  uint64_t child_offset = 0;
  Envelope child;
  Trace trace;
  bool operator==(const LoaderCommit&) const = default;
  VUMO_FIELDS(v("loader_id", loader_id); v("invocation_id", invocation_id); v("left_belt_id", left_belt_id);
              v("lease_id", lease_id); v("offset", offset); v("right_belt_id", right_belt_id);
              v("child_offset", child_offset); v("child", child); v("trace", trace);)
};

struct LoaderTombstone {
  static constexpr std::string_view kName = "LoaderTombstone";
  std::string loader_id;
  std::string invocation_id;
  std::string left_belt_id;
  std::string lease_id;
  uint64_t offset = 0;
  std::string item_id;
  IKey ikey{};
  std::string reason;
  uint32_t attempts = 0;
  Trace trace;
  bool operator==(const LoaderTombstone&) const = default;
  VUMO_FIELDS(v("loader_id", loader_id); v("invocation_id", invocation_id); v("left_belt_id", left_belt_id);
              v("lease_id", lease_id); v("offset", offset); v("item_id", item_id); v("ikey", ikey); v("reason", reason);
              v("attempts", attempts); v("trace", trace);)
};

struct LoaderTake {
  static constexpr std::string_view kName = "LoaderTake";
  std::string loader_id;
  std::string belt_id;
  uint64_t offset = 0;
  Envelope envelope;
  Trace trace;
  bool operator==(const LoaderTake&) const = default;
  VUMO_FIELDS(v("loader_id", loader_id); v("belt_id", belt_id); v("offset", offset); v("envelope", envelope);
              v("trace", trace);)
};

struct LoaderOffer {
  static constexpr std::string_view kName = "LoaderOffer";
  std::string loader_id;
  std::string agent_id;
  std::string correlation;
  Envelope envelope;
  Trace trace;
  bool operator==(const LoaderOffer&) const = default;
  VUMO_FIELDS(v("loader_id", loader_id); v("agent_id", agent_id); v("correlation", correlation);
              v("envelope", envelope); v("trace", trace);)
};

struct BeltAdvance {
  static constexpr std::string_view kName = "BeltAdvance";
  std::string from_belt;
  std::string to_belt;
  uint64_t offset = 0;
  Envelope envelope;
  Trace trace;
  bool operator==(const BeltAdvance&) const = default;
  VUMO_FIELDS(v("from_belt", from_belt); v("to_belt", to_belt); v("offset", offset); v("envelope", envelope);
              v("trace", trace);)
};

struct LabPull {
  static constexpr std::string_view kName = "LabPull";
  std::string lab_id;
  std::string loader_id;
  Envelope envelope;
  Trace trace;
  bool operator==(const LabPull&) const = default;
  VUMO_FIELDS(v("lab_id", lab_id); v("loader_id", loader_id); v("envelope", envelope); v("trace", trace);)
};

struct BeltV2Cut {
  static constexpr std::string_view kName = "BeltV2Cut";
  std::vector<CutMove> moves;
  Trace trace;
  bool operator==(const BeltV2Cut&) const = default;
  VUMO_FIELDS(v("moves", moves); v("trace", trace);)
};

struct FloorAdopt {
  static constexpr std::string_view kName = "FloorAdopt";
  std::string belt_id;
  GridCell cell;
  uint64_t offset = 0;
  uint64_t arrived_ms = 0;
  Envelope envelope;
  Trace trace;
  bool operator==(const FloorAdopt&) const = default;
  VUMO_FIELDS(v("belt_id", belt_id); v("cell", cell); v("offset", offset); v("arrived_ms", arrived_ms);
              v("envelope", envelope); v("trace", trace);)
};

struct FloorLift {
  static constexpr std::string_view kName = "FloorLift";
  std::string loader_id;
  GridCell cell;
  Envelope envelope;
  Trace trace;
  bool operator==(const FloorLift&) const = default;
  VUMO_FIELDS(v("loader_id", loader_id); v("cell", cell); v("envelope", envelope); v("trace", trace);)
};

struct BeltDeleted {
  static constexpr std::string_view kName = "BeltDeleted";
  std::string belt_id;
  std::vector<FloorItem> drops;
  Trace trace;
  bool operator==(const BeltDeleted&) const = default;
  VUMO_FIELDS(v("belt_id", belt_id); v("drops", drops); v("trace", trace);)
};

struct LabVerdict {
  static constexpr std::string_view kName = "LabVerdict";
  std::string lab_id;
  std::string judge;
  std::string subject_item_id;
  IKey subject_ikey{};
  EvalDisposition disposition = EvalDisposition::Approve;
  std::string note;
  std::optional<std::string> edit;
  bool edit_offered = false;
  std::optional<float> scalar;
  std::optional<std::string> rubric;
  std::string channel;
  Envelope eval;
  Trace trace;
  bool operator==(const LabVerdict&) const = default;
  VUMO_FIELDS(v("lab_id", lab_id); v("judge", judge); v("subject_item_id", subject_item_id);
              v("subject_ikey", subject_ikey); v("disposition", disposition); v("note", note);
              v("edit", edit, fields::optional().null_in_json()); v("edit_offered", edit_offered);
              v("scalar", scalar, fields::optional().null_in_json());
              v("rubric", rubric, fields::optional().null_in_json()); v("channel", channel); v("eval", eval);
              v("trace", trace);)
};

struct LabUnload {
  static constexpr std::string_view kName = "LabUnload";
  std::string lab_id;
  std::string loader_id;
  Envelope envelope;
  Trace trace;
  bool operator==(const LabUnload&) const = default;
  VUMO_FIELDS(v("lab_id", lab_id); v("loader_id", loader_id); v("envelope", envelope); v("trace", trace);)
};

struct AgentPull {
  static constexpr std::string_view kName = "AgentPull";
  std::string agent_id;
  std::string loader_id;
  Envelope envelope;
  Trace trace;
  bool operator==(const AgentPull&) const = default;
  VUMO_FIELDS(v("agent_id", agent_id); v("loader_id", loader_id); v("envelope", envelope); v("trace", trace);)
};

struct AgentInject {
  static constexpr std::string_view kName = "AgentInject";
  std::string agent_id;
  std::string correlation;
  Trace trace;
  bool operator==(const AgentInject&) const = default;
  VUMO_FIELDS(v("agent_id", agent_id); v("correlation", correlation); v("trace", trace);)
};

struct AgentConsume {
  static constexpr std::string_view kName = "AgentConsume";
  std::string agent_id;
  std::string correlation;
  std::optional<Envelope> output;  // the worker's answer, when it produced one
  Trace trace;
  bool operator==(const AgentConsume&) const = default;
  VUMO_FIELDS(v("agent_id", agent_id); v("correlation", correlation); v("output", output, fields::defaulted());
              v("trace", trace);)
};

struct ChestUnload {
  static constexpr std::string_view kName = "ChestUnload";
  std::string chest_id;
  std::string loader_id;
  Envelope envelope;
  Trace trace;
  bool operator==(const ChestUnload&) const = default;
  VUMO_FIELDS(v("chest_id", chest_id); v("loader_id", loader_id); v("envelope", envelope); v("trace", trace);)
};

struct AgentUnload {
  static constexpr std::string_view kName = "AgentUnload";
  std::string agent_id;
  std::string loader_id;
  Envelope envelope;
  Trace trace;
  bool operator==(const AgentUnload&) const = default;
  VUMO_FIELDS(v("agent_id", agent_id); v("loader_id", loader_id); v("envelope", envelope); v("trace", trace);)
};

struct LoaderPlace {
  static constexpr std::string_view kName = "LoaderPlace";
  std::string loader_id;
  std::string target_id;
  std::string target_kind;  // "agent", "table", "chest"; any other word: a belt
  Envelope envelope;
  Trace trace;
  bool operator==(const LoaderPlace&) const = default;
  VUMO_FIELDS(v("loader_id", loader_id); v("target_id", target_id); v("target_kind", target_kind);
              v("envelope", envelope); v("trace", trace);)
};

struct SourceRegistered {
  static constexpr std::string_view kName = "SourceRegistered";
  std::string source_id;
  uint64_t epoch = 0;
  Trace trace;
  bool operator==(const SourceRegistered&) const = default;
  VUMO_FIELDS(v("source_id", source_id); v("epoch", epoch); v("trace", trace);)
};

struct EvidenceAdmitted {
  static constexpr std::string_view kName = "EvidenceAdmitted";
  std::string source_id;
  uint64_t epoch = 0;
  uint64_t source_seq = 0;
  std::string correlation;
  nlohmann::json payload;
  uint64_t ts_ms = 0;
  Trace trace;
  bool operator==(const EvidenceAdmitted&) const = default;
  VUMO_FIELDS(v("source_id", source_id); v("epoch", epoch); v("source_seq", source_seq); v("correlation", correlation);
              v("payload", payload); v("ts_ms", ts_ms); v("trace", trace);)
};

// The whole folded state in its JSON form; read as a `Folded` only by the fold.
struct Snapshot {
  static constexpr std::string_view kName = "Snapshot";
  nlohmann::json state;
  Trace trace;
  bool operator==(const Snapshot&) const = default;
  VUMO_FIELDS(v("state", state); v("trace", trace);)
};

using EsRecord =
    std::variant<TickEmit, ExternalPush, Lease, Release, PutAck, ArtifactSealed, ArtifactTaken, Ack, LeaseRenew,
                 LoaderIntent, LoaderOutcome, LoaderCommit, LoaderTombstone, LoaderTake, LoaderOffer, BeltAdvance,
                 LabPull, BeltV2Cut, FloorAdopt, FloorLift, BeltDeleted, LabVerdict, LabUnload, AgentPull, AgentInject,
                 AgentConsume, ChestUnload, AgentUnload, LoaderPlace, SourceRegistered, EvidenceAdmitted, Snapshot>;
inline constexpr size_t kEsRecordVariants = std::variant_size_v<EsRecord>;

// The chain event kind that carries a journal record, matched exactly.
inline constexpr std::string_view kEsRecordKind = "es.record";

// The tag texts by variant index.
const std::array<std::string_view, kEsRecordVariants>& es_record_tags();
// The record's tag text ("TickEmit" ...).
std::string_view es_record_tag(const EsRecord& record);
// The record's trace steps.
const Trace& es_record_trace(const EsRecord& record);

// The value form: a JSON object, members ordered by name, `scalar` widened.
nlohmann::json es_record_to_json_value(const EsRecord& record);
// Appends the text form: compact, "record" first, the fields in order.
void write_es_record_json(const EsRecord& record, std::string& out);

// Reads a journal record from a parsed value (object or array form).
Result<EsRecord> deserialize_es_record(const nlohmann::json& value);
// The variant index of a tag text, by exact match.
Result<size_t> visit_es_record_variant(std::string_view tag);
// A `TraceActor` given as "Name", {"Name": null} or {"Name": {}}.
Result<TraceActor> deserialize_trace_actor(const nlohmann::json& value);

}  // namespace vumo::core::es
