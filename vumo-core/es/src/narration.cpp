#include "vumo/core/es/narration.hpp"

#include <limits>

#include <fmt/format.h>

namespace vumo::core::es {

namespace {

using Line = std::optional<NarrationLine>;

Line line(const std::string& node_id, std::string_view kind, std::string text) {
  return NarrationLine{node_id, std::move(text), std::string(kind), 0};
}

std::string cell_text(const GridCell& c) { return fmt::format("({},{})", c.x, c.y); }

Line narrate(const TickEmit& r) {
  const std::string suffix = r.missed_count == 0
                                 ? fmt::format(" from loop {}", r.trigger_id)
                                 : fmt::format(" (loop {} had {} missed interval(s))", r.trigger_id, r.missed_count);
  return line(r.belt_id, "belt", fmt::format("PACKAGE #{} placed{}", r.offset, suffix));
}
Line narrate(const ExternalPush& r) {
  return line(r.belt_id, "belt", fmt::format("PACKAGE #{} placed by external push", r.offset));
}
Line narrate(const Lease& r) {
  return line(r.belt_id, "belt",
              fmt::format("PACKAGE #{} TAKEN off the belt (by {})", r.offset, r.by_drain ? "drain" : "loader"));
}
Line narrate(const Release& r) {
  return line(r.belt_id, "belt", fmt::format("package RETURNED to the belt ({})", r.reason));
}
Line narrate(const PutAck& r) {
  return line(r.belt_id, "belt",
              fmt::format("package #{} PUT to artifact {} ({})", r.offset, r.artifact_id,
                          r.written ? "written" : "duplicate — already present"));
}
Line narrate(const ArtifactSealed& r) {
  return line(r.chest_id, "chest", fmt::format("ARTIFACT SEALED (v{})", r.version));
}
Line narrate(const ArtifactTaken& r) {
  return line(r.chest_id, "chest", fmt::format("artifact {} TAKEN from inventory", r.item_id));
}
Line narrate(const Ack& r) { return line(r.belt_id, "belt", "package ACKED off the belt"); }
Line narrate(const LeaseRenew&) { return std::nullopt; }
Line narrate(const LoaderIntent& r) {
  return line(r.loader_id, "jaxo", fmt::format("INVOKING body with {} (attempt {})", r.invocation_id, r.attempt));
}
Line narrate(const LoaderOutcome& r) {
  return line(r.loader_id, "jaxo", fmt::format("{} outcome: {}", r.invocation_id, r.disposition));
}
Line narrate(const LoaderCommit& r) {
  return line(r.loader_id, "jaxo",
              fmt::format("COMMITTED the body's answer for {} as package #{} onto belt {}", r.invocation_id,
                          r.child_offset, r.right_belt_id));
}
Line narrate(const LoaderTombstone& r) {
  return line(r.loader_id, "jaxo",
              fmt::format("TOMBSTONED {} after {} attempt(s): {} — this package is accounted LOST, not in flight",
                          r.invocation_id, r.attempts, r.reason));
}
Line narrate(const LoaderTake& r) {
  return line(r.loader_id, "jaxo", fmt::format("TOOK package #{} off belt {} — now in its hand", r.offset, r.belt_id));
}
Line narrate(const LoaderOffer& r) {
  return line(r.loader_id, "jaxo",
              fmt::format("OFFERED its package to agent {} — STILL HOLDING it until the agent's own transcript "
                          "confirms it arrived",
                          r.agent_id));
}
Line narrate(const BeltAdvance& r) {
  return line(r.to_belt, "belt",
              fmt::format("package CROSSED from run {} — a corner is two runs, and it handed over without a jaxo",
                          r.from_belt));
}
Line narrate(const LabPull& r) {
  return line(r.lab_id, "lab",
              fmt::format("took an artifact under glass from {} — CHARGED, awaiting a human verdict (human tempo; "
                          "waiting is healthy)",
                          r.loader_id));
}
Line narrate(const BeltV2Cut& r) {
  size_t fell = 0;
  for (const CutMove& m : r.moves) fell += m.to_belt ? 0 : 1;
  static const std::string kCutNode = "belt-v2";
  return line(kCutNode, "floor",
              fmt::format("THE V2 CUT: {} package(s) redistributed onto their tiles, {} fell to the floor — runs are "
                          "no longer objects",
                          r.moves.size() - fell, fell));
}
Line narrate(const FloorAdopt& r) {
  return line(r.belt_id, "floor",
              fmt::format("package {} POPPED BACK onto belt {} at {} — the re-placed belt adopts its litter",
                          r.envelope.item_id, r.belt_id, cell_text(r.cell)));
}
Line narrate(const FloorLift& r) {
  return line(r.loader_id, "floor",
              fmt::format("package {} LIFTED from the floor at {} by loader {}", r.envelope.item_id, cell_text(r.cell),
                          r.loader_id));
}
Line narrate(const BeltDeleted& r) {
  std::string list;
  for (const FloorItem& d : r.drops) {
    if (!list.empty()) list += ", ";
    list += fmt::format("{} at {}", d.envelope.item_id, cell_text(d.cell));
  }
  return line(
      r.belt_id, "floor",
      fmt::format("cargo of deleted belt {} FELL TO THE FLOOR — {} intact: {}", r.belt_id, r.drops.size(), list));
}
Line narrate(const LabVerdict& r) {
  return line(r.lab_id, "lab",
              fmt::format("VERDICT by {}: {} — the Eval ({}) is in the tray, the corpus row is written, and the slot "
                          "is free for the next artifact",
                          r.judge, r.disposition == EvalDisposition::Approve ? "Approve" : "Reject", r.eval.item_id));
}
Line narrate(const LabUnload& r) {
  return line(
      r.lab_id, "lab",
      fmt::format("Eval {} PULLED from the tray by {} — the judgment travels", r.envelope.item_id, r.loader_id));
}
Line narrate(const AgentPull& r) {
  return line(r.agent_id, "agent", fmt::format("PULLED the package out of {} into its input slot", r.loader_id));
}
Line narrate(const AgentInject& r) {
  return line(r.agent_id, "agent",
              fmt::format("INJECTED its input into the worker as {} — the slot STAYS FULL until the worker's own "
                          "transcript acks it",
                          r.correlation));
}
Line narrate(const AgentConsume& r) {
  if (r.output) {
    return line(r.agent_id, "agent",
                fmt::format("CONSUMED its input ({}) and PRODUCED its answer ({}) into the output tray — craft "
                            "complete, ready to unload",
                            r.correlation, r.output->item_id));
  }
  return line(r.agent_id, "agent",
              fmt::format("CONSUMED its input ({}) — the worker's own transcript confirms it arrived, so the slot is "
                          "EMPTY and the machine can take its next package",
                          r.correlation));
}
Line narrate(const ChestUnload& r) {
  return line(r.chest_id, "chest",
              fmt::format("ARTIFACT {} PULLED OUT into {} — inventory drains, the completion ledger keeps its history",
                          r.envelope.item_id, r.loader_id));
}
Line narrate(const AgentUnload& r) {
  return line(r.agent_id, "agent",
              fmt::format("UNLOADED its answer ({}) into {} — the tray is empty and the product travels on",
                          r.envelope.item_id, r.loader_id));
}
Line narrate(const LoaderPlace& r) {
  return line(r.loader_id, "jaxo",
              fmt::format("PLACED its package onto {} {} — hand empty", r.target_kind, r.target_id));
}
Line narrate(const SourceRegistered& r) {
  return line(r.source_id, "agent", fmt::format("registered as an evidence source (epoch {})", r.epoch));
}
Line narrate(const EvidenceAdmitted& r) {
  return line(r.source_id, "agent",
              fmt::format("EVIDENCE admitted (seq {}, correlation {})", r.source_seq, r.correlation));
}
Line narrate(const Snapshot&) { return std::nullopt; }

}  // namespace

std::optional<NarrationLine> narrate_record(const EsRecord& record, uint64_t seq) {
  Line out = std::visit([](const auto& r) { return narrate(r); }, record);
  if (out) out->seq = seq;
  return out;
}

std::vector<NarrationLine> narrate_events(const std::vector<Event>& events) {
  std::vector<NarrationLine> lines;
  for (const Event& e : events) {
    if (e.kind != kEsRecordKind) continue;
    auto record = deserialize_es_record(e.payload);
    if (!record.ok()) continue;
    if (auto l = narrate_record(*record, e.seq)) lines.push_back(std::move(*l));
  }
  return lines;
}

std::vector<NarrationLine> narrate_records_since(ChainLog& chain, uint64_t since) {
  const uint64_t from = since == std::numeric_limits<uint64_t>::max() ? since : since + 1;
  auto events = read_chain_since(chain, from);
  if (!events.ok()) return {};
  return narrate_events(*events);
}

}  // namespace vumo::core::es
