// Labs: step 12 shows scripts what lies under each lab's glass, queues the
// scripts' verdicts beside the operators' and applies the queue; step 13
// lets labs take packages under glass from the loaders aimed at them.
#include <fmt/format.h>

#include <string>
#include <utility>
#include <variant>

#include "es_drive_internal.hpp"
#include "vumo/core/es/es_packages.hpp"
#include "vumo/engine/commands/lab_verdicts.hpp"
#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::engine::es {

using nlohmann::json;

namespace {

const char* kLabStatus[] = {
    "nothing to judge — no loader pointing into this lab is holding anything",
    "CHARGED — an artifact is under glass awaiting a human verdict (this lab runs at human tempo; waiting is healthy, "
    "not stuck)",
    "judged — an Eval waits in the tray for a jaxo (backpressure toward downstream, not a fault of this lab)",
};

// A line for operators: logged, and handed to clients when they are listening.
void verdict_line(FrameCtx& f, LogLevel level, const std::string& text) {
  drive_log(f.w, level, text);
  if (auto* lines = f.w.get_resource<VerdictLines>()) lines->lines.push_back("[engine] " + text);
}

const EsTile* lab_tile(const FrameCtx& f, const std::string& id) {
  for (const auto& t : f.census)
    if (t.kind == EsTileKind::Lab && t.id == id) return &t;
  return nullptr;
}

void publish_subjects(FrameCtx& f, runtime::scripts::ScriptRuntime& rt) {
  runtime::scripts::ScriptContext context;
  if (census_has(f, EsTileKind::Lab)) {
    for (const auto& t : f.census) {
      if (t.kind != EsTileKind::Lab) continue;
      if (auto subject = core::es::lab_slot(*f.s.engine, t.id)) context.emplace(t.id, lab_subject_json(*subject));
    }
  }
  runtime::scripts::publish_script_context(rt, std::move(context));
}

void queue_script_verdicts(FrameCtx& f, runtime::scripts::ScriptRuntime& rt, commands::LabVerdicts& queue) {
  for (auto& v : runtime::scripts::take_script_verdicts(rt)) {
    net::cmd::LabVerdict fields;
    fields.lab_id = std::move(v.lab_id);
    fields.disposition = v.approve ? core::EvalDisposition::Approve : core::EvalDisposition::Reject;
    fields.note = std::move(v.note);
    fields.scalar = v.scalar;
    fields.channel = "script";
    fields.subject_item_id = std::move(v.subject_item_id);
    auto built = commands::build_lab_verdict(fields, v.from.empty() ? std::nullopt : std::optional(v.from));
    if (!built) {
      verdict_line(f, LogLevel::kWarning, "ES " + built.error());
      continue;
    }
    drive_log(f.w, LogLevel::kInfo,
              fmt::format("ES lab {}: script {} invoked a verdict (channel script, subject {})", built->verdict.lab_id,
                          v.from, built->verdict.subject_item_id));
    queue.queue.push_back(std::move(*built));
  }
}

// One queued verdict; false when it must wait for the lab's tray to empty.
bool apply_verdict(FrameCtx& f, const commands::AdmittedVerdict& a) {
  auto& engine = *f.s.engine;
  const auto& v = a.verdict;
  if (lab_tile(f, v.lab_id) == nullptr) {
    verdict_line(f, LogLevel::kWarning,
                 fmt::format("ES lab {}: verdict from {} DROPPED — no such Lab on the floor", v.lab_id, a.judge));
    return true;
  }
  if (core::es::lab_tray(engine, v.lab_id)) return false;
  const auto slot = core::es::lab_slot(engine, v.lab_id);
  if (!slot) {
    verdict_line(f, LogLevel::kWarning,
                 fmt::format("ES lab {}: verdict from {} REFUSED — nothing under glass (a racing judge loses cleanly, "
                             "never double-judges)",
                             v.lab_id, a.judge));
    return true;
  }
  if (!v.subject_item_id.empty() && v.subject_item_id != slot->item_id) {
    verdict_line(f, LogLevel::kWarning,
                 fmt::format("ES lab {}: verdict from {} REFUSED — it was for {}, but the slot now holds {}. Re-read: "
                             "the artifact under glass changed since you opened it; re-judge what you see",
                             v.lab_id, a.judge, v.subject_item_id, slot->item_id));
    return true;
  }
  core::es::LabVerdictInput input;
  input.judge = a.judge;
  input.disposition = a.approve ? core::EvalDisposition::Approve : core::EvalDisposition::Reject;
  input.note = v.note;
  input.scalar = v.scalar;
  input.edit = v.edit;
  input.edit_offered = v.edit_offered;
  input.rubric = v.rubric;
  input.channel = v.channel;
  auto r = core::es::record_lab_verdict(engine, v.lab_id, input);
  if (!r) {
    verdict_line(
        f, LogLevel::kWarning,
        fmt::format("ES lab {}: verdict by {} FAILED: {}", v.lab_id, a.judge, core::es::display_es_error(r.error())));
  } else if (*r) {
    verdict_line(f, LogLevel::kInfo,
                 fmt::format("ES lab {}: VERDICT by {} ({}) via {} — the eval is in the tray", v.lab_id, a.judge,
                             a.approve ? "approve" : "reject", v.channel));
  }
  return true;
}

}  // namespace

json lab_subject_json(const core::Envelope& p) {
  return json{{"item_id", p.item_id},
              {"payload", p.payload},
              {"lineage",
               {{"workflow_id", p.lineage.workflow_id},
                {"source_node_id", p.lineage.source_node_id},
                {"step_seq", p.lineage.step_seq}}},
              {"parent_ids", p.parent_ids}};
}

void step_verdicts(FrameCtx& f, const DriveLinks& links) {
  if (!f.s.engine) return;  // verdicts wait in the queue and in the bridge
  auto& queue = f.w.init_resource<commands::LabVerdicts>();
  if (runtime::scripts::ScriptRuntime* rt = links.script_runtime ? links.script_runtime(f.w) : nullptr) {
    publish_subjects(f, *rt);
    queue_script_verdicts(f, *rt, queue);
  }
  if (queue.queue.empty()) return;
  std::vector<commands::AdmittedVerdict> waiting;
  for (auto& a : std::exchange(queue.queue, {})) {
    if (!apply_verdict(f, a)) waiting.push_back(std::move(a));
  }
  // Lines were logged in between; the queue is looked up again rather than
  // trusted across them.
  f.w.init_resource<commands::LabVerdicts>().queue = std::move(waiting);
}

void step_lab_pulls(FrameCtx& f) {
  if (!f.s.engine) return;
  auto& engine = *f.s.engine;
  const auto labs = tiles_of_kind(f, EsTileKind::Lab);
  if (labs.empty()) return;
  const auto loaders = loader_fronts(f);
  for (const EsTile* lab : labs) {
    const core::es::LabSource source =
        core::es::pick_lab_source(core::es::lab_slot(engine, lab->id).has_value(),
                                  core::es::lab_tray(engine, lab->id).has_value(), pull_candidates(f, loaders, *lab));
    if (const auto* loader = std::get_if<std::string>(&source)) {
      auto r = core::es::lab_pull(engine, lab->id, *loader);
      if (!r) {
        drive_log(f.w, LogLevel::kWarning,
                  fmt::format("ES lab {}: pull FAILED: {}", lab->id, core::es::display_es_error(r.error())));
      } else if (*r) {
        drive_log(f.w, LogLevel::kInfo,
                  fmt::format("ES lab {}: took an artifact under glass from {} — CHARGED, awaiting a human verdict",
                              lab->id, *loader));
      }
      continue;
    }
    const uint8_t reason = std::get<uint8_t>(source);
    if (reason >= std::size(kLabStatus)) continue;
    const std::string line = kLabStatus[reason];
    if (status_line_changed(f.s, "lab:" + lab->id, line)) {
      drive_log(f.w, LogLevel::kInfo, fmt::format("ES lab {}: {}", lab->id, line));
    }
  }
}

}  // namespace vumo::engine::es
