// The caps on what a script's imports add to the chain and the log: each
// record is admitted against its run's allowance, then against its script
// node's allowance for the current minute, and the ones left out are counted
// for the run's report.

#include <fmt/format.h>

#include "vumo/runtime/scripts/script_runtime.hpp"

namespace vumo::runtime::scripts {

namespace {

static_assert(std::tuple_size_v<decltype(ScriptRunReport::unrecorded)> == kScriptRecordKinds);

struct RecordWords {
  const char* key;   // in a chain payload
  const char* text;  // in a log line, after the count
};
// By ScriptRecord.
constexpr RecordWords kWords[kScriptRecordKinds] = {
    {"secret_reads", "further secret reads"}, {"data_writes", "further data writes"},
    {"model_calls", "further model calls"},   {"log_lines", "further log lines"},
    {"refused_events", "events refused"},
};

}  // namespace

ScriptRecordLedger::ScriptRecordLedger(ScriptRecordCounts per_minute, std::function<Clock::time_point()> now)
    : per_minute_(per_minute), now_(std::move(now)) {}

bool ScriptRecordLedger::take(const std::string& script_id, ScriptRecord kind, uint64_t units) {
  const auto now = now_();
  std::lock_guard lock(mu_);
  // Windows of scripts quiet for a minute say nothing any more.
  if (windows_.size() > 1024)
    std::erase_if(windows_, [&](const auto& w) { return now - w.second.start >= std::chrono::minutes(1); });
  auto [it, fresh] = windows_.try_emplace(script_id, Window{now, {}});
  Window& w = it->second;
  if (now - w.start >= std::chrono::minutes(1)) w = Window{now, {}};
  const auto k = static_cast<size_t>(kind);
  if (w.used[k] + units > per_minute_[k]) return false;
  w.used[k] += units;
  return true;
}

ScriptRecordBudget::Verdict ScriptRecordBudget::admit(ScriptRecord kind, uint64_t units) {
  const auto k = static_cast<size_t>(kind);
  Verdict verdict = Verdict::kRecord;
  if (used_[k] + units > per_run_[k])
    verdict = Verdict::kOverRun;
  else if (ledger_ && !ledger_->take(script_id_, kind, units))
    verdict = Verdict::kOverMinute;
  if (verdict == Verdict::kRecord)
    used_[k] += units;
  else
    ++unrecorded_[k];
  return verdict;
}

std::string script_event_cap_text(std::string_view import, ScriptRecordBudget::Verdict verdict,
                                  const ScriptRecordCaps& caps) {
  const auto k = static_cast<size_t>(ScriptRecord::kEvent);
  if (verdict == ScriptRecordBudget::Verdict::kOverMinute)
    return fmt::format("{} refused: this script reached its cap of {} events a minute", import, caps.per_minute[k]);
  return fmt::format("{} refused: this run reached its cap of {} events", import, caps.per_run[k]);
}

std::string describe_unrecorded(const ScriptRecordCounts& unrecorded) {
  std::string out;
  for (size_t k = 0; k < kScriptRecordKinds; ++k) {
    if (unrecorded[k] == 0) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("{} {}", unrecorded[k], kWords[k].text);
  }
  return out;
}

nlohmann::json unrecorded_json(const ScriptRecordCounts& unrecorded) {
  nlohmann::json out = nlohmann::json::object();
  for (size_t k = 0; k < kScriptRecordKinds; ++k)
    if (unrecorded[k] != 0) out[kWords[k].key] = unrecorded[k];
  return out;
}

}  // namespace vumo::runtime::scripts
