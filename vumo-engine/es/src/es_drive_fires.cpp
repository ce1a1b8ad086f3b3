// Loop pauses and fires: step 4 mirrors the switches into the engine, steps
// 17 and 18 queue script and API fires, step 19 fires every queued entry
// onto the belt touching its loop and answers the API callers.
#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>
#include <variant>

#include "es_drive_internal.hpp"
#include "vumo/core/es/es_views.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/runtime/wires/frame_replies.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"

namespace vumo::engine::es {

namespace pc = protocol;
using runtime::api::ApiLoopFireReply;
using runtime::wires::answer_after_commit;

std::optional<std::string> unrecognized_fire_reason(const RecognizedLoops& loops, const std::string& loop_id) {
  if (loops.loops.count(loop_id) != 0) return std::nullopt;
  if (auto it = loops.diagnoses.find(loop_id); it != loops.diagnoses.end()) {
    return fmt::format("FIRED but this Loop is not part of a recognized atom — {}", it->second);
  }
  std::string ids;
  for (const auto& id : loops.loops) ids += (ids.empty() ? "" : ", ") + id;
  return fmt::format(
      "FIRED but this Loop is not part of a recognized atom, and the recognizer holds no diagnosis for it "
      "(recognized atoms: {})",
      ids.empty() ? "none" : ids);
}

namespace {

int sign(int32_t v) { return (v > 0) - (v < 0); }

// Distance of a cell from a rectangle: the column gap plus the row gap.
int32_t rect_gap(const EsTile& r, int32_t x, int32_t y) {
  const int32_t w = std::max(r.width, 1);
  const int32_t h = std::max(r.height, 1);
  const int32_t gx = x < r.x ? r.x - x : (x >= r.x + w ? x - (r.x + w - 1) : 0);
  const int32_t gy = y < r.y ? r.y - y : (y >= r.y + h ? y - (r.y + h - 1) : 0);
  return gx + gy;
}

const char* outcome_text(core::es::FireOutcome o) {
  switch (o) {
    case core::es::FireOutcome::Placed:
      return "FIRED manually — a package was placed on the belt";
    case core::es::FireOutcome::Full:
      return "FIRED manually but NOTHING was emitted — the belt is FULL (backpressure); drain or widen the belt and "
             "fire again";
    case core::es::FireOutcome::Paused:
      return "FIRED manually but the Loop is PAUSED — nothing was emitted; resume the Loop tile to produce packages";
  }
  return "";
}

const char* kind_word(runtime::principals::PrincipalKind k) {
  switch (k) {
    case runtime::principals::PrincipalKind::kUser:
      return "User";
    case runtime::principals::PrincipalKind::kAgent:
      return "Agent";
    case runtime::principals::PrincipalKind::kService:
      return "Service";
  }
  return "User";
}

}  // namespace

std::optional<std::string> choose_touching_belt(const EsTile& loop, core::Direction facing,
                                                const std::vector<EsTile>& belts) {
  const CellXY d = step_of(facing);
  const EsTile* any = nullptr;
  for (const auto& b : belts) {
    if (rect_gap(loop, b.x, b.y) != 1) continue;
    if (sign(b.x - loop.x) == d.x && sign(b.y - loop.y) == d.y) return b.id;
    if (any == nullptr) any = &b;
  }
  if (any != nullptr) return any->id;
  return std::nullopt;
}

void step_pause_states(FrameCtx& f) {
  std::unordered_set<std::string> paused_now;
  for (auto [e, id, enabled] : f.w.view<const pc::NodeId, const pc::TriggerEnabled>()) {
    if (f.w.has<pc::Unplaced>(e)) continue;
    const bool paused = !enabled.value;
    if (f.s.engine) {
      core::es::set_loop_paused(*f.s.engine, id.value, paused);
      if (paused && f.s.paused_loops.count(id.value) == 0) {
        drive_log(f.w, LogLevel::kInfo, fmt::format("ES loop {}: PAUSED — no packages will be produced", id.value));
      }
    }
    if (paused) paused_now.insert(id.value);
  }
  for (const auto& id : f.s.paused_loops) {
    if (paused_now.count(id) == 0) {
      drive_log(f.w, LogLevel::kInfo, fmt::format("ES loop {}: RESUMED — production continues", id));
    }
  }
  f.s.paused_loops = std::move(paused_now);
}

void step_script_fires(FrameCtx& f, const DriveLinks& links) {
  if (!links.take_script_fires) return;
  std::vector<ScriptFire> fires = links.take_script_fires(f.w);
  if (fires.empty()) return;
  auto& fired = f.w.init_resource<runtime::wires::TriggerFired>();
  for (auto& r : fires) {
    drive_log(f.w, LogLevel::kInfo,
              fmt::format("ES loop {}: script {} FIRED it (manual, payload: {})", r.loop_id, r.from,
                          r.payload ? "carried" : "config"));
    fired.entries.push_back({r.loop_id, std::move(r.payload), true});
  }
}

void step_api_fires(FrameCtx& f, const DriveLinks& links, PendingApiFires& pending) {
  auto* rx = f.w.get_resource<runtime::api::ApiLoopFireRx>();
  if (rx == nullptr) return;
  std::vector<runtime::api::ApiLoopFireRequest> requests = rx->rx.drain();
  if (requests.empty()) return;
  auto& fired = f.w.init_resource<runtime::wires::TriggerFired>();
  const auto* snapshot = f.w.get_resource<board::EngineSnapshot>();
  for (auto& req : requests) {
    std::optional<ecs::Entity> loop;
    for (auto [e, id, tag] : f.w.view<const pc::NodeId, const pc::NodeKindTag>()) {
      if (id.value == req.loop_id && tag.value == pc::ProtocolNodeKind::Loop) {
        loop = e;
        break;
      }
    }
    if (!loop) {
      answer_after_commit(f.w, std::move(req.reply), ApiLoopFireReply{ApiLoopFireReply::NoSuchLoop{}});
      continue;
    }
    if (req.caller && req.gate) {
      std::string reason;
      if (snapshot != nullptr && links.wired_loops) {
        const auto wired = links.wired_loops(snapshot->board, *req.caller);
        if (!std::binary_search(wired.begin(), wired.end(), req.loop_id)) {
          reason = fmt::format(
              "no fire-wire to loop {}: draw caller->Loop to grant the right to fire (the wire is the authority; no "
              "wire, no fire)",
              req.loop_id);
        }
      } else {
        reason = "wire graph unavailable — cannot gate the fire";
      }
      if (!reason.empty()) {
        drive_log(f.w, LogLevel::kWarning, fmt::format("ES loop {}: API fire REFUSED — {}", req.loop_id, reason));
        answer_after_commit(f.w, std::move(req.reply), ApiLoopFireReply{ApiLoopFireReply::Denied{std::move(reason)}});
        continue;
      }
    }
    const auto* enabled = f.w.get<pc::TriggerEnabled>(*loop);
    const bool paused = enabled != nullptr && !enabled->value;
    if (paused && !req.caller) {
      std::string reason = fmt::format(
          "loop {} is PAUSED; forcing it requires a credential that proves WHO is forcing it — the admin key proves "
          "no principal, and overriding an operator's stop must be attributable (fire a RUNNING loop with it freely)",
          req.loop_id);
      drive_log(f.w, LogLevel::kWarning, fmt::format("ES {}", reason));
      answer_after_commit(f.w, std::move(req.reply), ApiLoopFireReply{ApiLoopFireReply::Denied{std::move(reason)}});
      continue;
    }
    const std::string actor =
        req.caller ? fmt::format("{} {}", kind_word(req.caller_kind), *req.caller) : "admin key (no principal)";
    drive_log(f.w, LogLevel::kInfo,
              fmt::format("ES loop {}: API fire by {} (manual, payload: {}{})", req.loop_id, actor,
                          req.payload ? "carried" : "config", paused ? ", PAUSE BYPASSED" : ""));
    pending.replies.emplace(fired.entries.size(), std::move(req.reply));
    fired.entries.push_back({req.loop_id, std::move(req.payload), true});
  }
}

namespace {

// One fire of step 19; the text after "ES loop <id>: " or "-> belt <id>: "
// of what it logged, and whether a package was placed.
struct FireResult {
  bool placed = false;
  std::string text;
};

FireResult fire_one(FrameCtx& f, const runtime::wires::TriggerFiredEntry& entry, const std::vector<EsTile>& belts,
                    LogBatch& log) {
  const std::string& id = entry.node_id;
  auto warn = [&log, &id](std::string text) {
    log(LogLevel::kWarning, fmt::format("[engine] ES loop {}: {}", id, text));
    return FireResult{false, std::move(text)};
  };
  if (!f.s.engine) return warn("FIRED but the world fold is not open — the fire was DROPPED");
  const EsTile* tile = nullptr;
  for (const auto& t : f.census)
    if (t.id == id) {
      tile = &t;
      break;
    }
  if (tile == nullptr) return warn("FIRED but it is not on the ground");
  auto belt = choose_touching_belt(*tile, facing_of(f.w, tile->entity), belts);
  if (!belt) {
    return warn(
        "FIRED but NO BELT TOUCHES IT — a loop with nowhere to put a package produces nothing. Place a belt beside "
        "it.");
  }
  // Only a fire that goes ahead copies its payload.
  uint64_t interval = 1;
  std::string payload;
  if (const auto* cfg = f.w.get<pc::TriggerConfig>(tile->entity)) {
    if (const auto* timer = std::get_if<pc::trigger::Timer>(cfg)) {
      interval = std::max<uint64_t>(timer->interval_ms, 1);
      payload = timer->payload;
    }
  }
  if (entry.payload) payload = *entry.payload;
  auto outcome = entry.manual ? core::es::fire_loop_forced(*f.s.engine, id, *belt, interval, 1, payload)
                              : core::es::fire_loop(*f.s.engine, id, *belt, interval, 1, payload);
  if (!outcome) {
    std::string text = fmt::format("FIRED but the engine REFUSED it: {}", core::es::display_es_error(outcome.error()));
    log(LogLevel::kError, fmt::format("[engine] ES loop {}: {}", id, text));
    return FireResult{false, std::move(text)};
  }
  std::string text = outcome_text(*outcome);
  log(LogLevel::kInfo, fmt::format("[engine] ES loop {} -> belt {}: {}", id, *belt, text));
  return FireResult{*outcome == core::es::FireOutcome::Placed, std::move(text)};
}

}  // namespace

void step_trigger_fires(FrameCtx& f, PendingApiFires& pending) {
  auto* fired = f.w.get_resource<runtime::wires::TriggerFired>();
  std::vector<runtime::wires::TriggerFiredEntry> entries;
  if (fired != nullptr) entries = std::exchange(fired->entries, {});
  std::vector<EsTile> belts;
  if (!entries.empty()) {
    for (const auto& t : f.census)
      if (t.kind == EsTileKind::Belt) belts.push_back(t);
  }
  // A fire's line (one for every webhook request that fired a loop) joins
  // the step's others in one write when the step ends.
  LogBatch log(board::board_log_fn(f.w));
  for (size_t i = 0; i < entries.size(); ++i) {
    FireResult r = fire_one(f, entries[i], belts, log);
    auto it = pending.replies.find(i);
    if (it == pending.replies.end()) continue;
    // The package's records reach the disk with the frame's commit; the
    // caller hears "fired" only then.
    if (r.placed) {
      answer_after_commit(f.w, std::move(it->second), ApiLoopFireReply{ApiLoopFireReply::Fired{}},
                          std::optional<ApiLoopFireReply>(ApiLoopFireReply{ApiLoopFireReply::NotSaved{}}));
    } else {
      answer_after_commit(f.w, std::move(it->second), ApiLoopFireReply{ApiLoopFireReply::NotFired{std::move(r.text)}});
    }
    pending.replies.erase(it);
  }
}

}  // namespace vumo::engine::es
