#include "vumo/engine/startup/runtime_systems.hpp"

#include "vumo/core/event_chain.hpp"
#include "vumo/ecs/time.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/commands/frame_commit.hpp"
#include "vumo/engine/drains/api_drains.hpp"
#include "vumo/engine/drains/cap_drain.hpp"
#include "vumo/engine/drains/write_marks.hpp"
#include "vumo/engine/cloud/cloud_bodies.hpp"
#include "vumo/engine/es/es_drive_system.hpp"
#include "vumo/engine/scripts/es_drive_links.hpp"
#include "vumo/engine/agents/held_prompts.hpp"
#include "vumo/engine/agents/principal_binding.hpp"
#include "vumo/engine/agents/prompt_drains.hpp"
#include "vumo/engine/scripts/script_host.hpp"
#include "vumo/engine/agents/session_hydration.hpp"

namespace vumo::engine::startup {

void flush_chain_timer(ecs::World& w) {
  // From the first frame, replay or not: a write's mark keeps where the
  // chain is on disk, and a start reads the chain from there.
  drains::release_write_marks(w, false);
  auto& timer = w.init_resource<ChainFlushTimer>();
  const auto* time = w.get_resource<ecs::Time>();
  timer.accumulated += time ? static_cast<float>(time->delta_secs()) : 0.0f;
  if (timer.accumulated < kChainFlushPeriodSecs) return;
  // Reset before the chain is looked at: frames without a chain still keep
  // the period.
  timer.accumulated = 0;
  // In the engine the frame's commit does the sync, off the frame thread and
  // once for everything the frame appended.
  if (auto* commit = w.get_resource<commands::FrameCommit>()) {
    commit->due = true;
    return;
  }
  auto* chain = w.get_resource<board::Chain>();
  if (!chain) return;
  auto flushed = chain->with_log([](core::ChainLog& log) { return core::flush_chain(log); });
  if (flushed && !*flushed) board::board_log(w, LogLevel::kError, "[engine] chain flush failed: " + flushed->error());
}

void provide_runtime_systems(SystemTable& table) {
  table.provide_fn("flush_chain_timer", flush_chain_timer);
  table.provide_fn("sweep_held_ttl", agents::sweep_held_ttl);
  table.provide_fn("held_prompt_maintenance", agents::held_prompt_maintenance);
  table.provide_fn("drain_api_prompts", agents::drain_api_prompts);
  table.provide_fn("drain_inbound_prompts", agents::drain_inbound_prompts);
  table.provide_fn("drain_state_queries", agents::drain_state_queries);
  table.provide_fn("hydrate_principal_sessions", agents::hydrate_principal_sessions);
  table.provide_fn("bind_principal_on_connect", agents::bind_principal_on_connect);
  table.provide_fn("unbind_on_disconnect", agents::unbind_on_disconnect);
  table.provide_fn("expire_host_grace", agents::expire_host_grace);
  table.provide_fn("apply_pending_unhosts", agents::apply_pending_unhosts);
  drains::provide_api_drain_systems(table);
  scripts::provide_script_systems(table);
  es::provide_es_drive_system(table, scripts::es_drive_links());
  drains::provide_agent_report_systems(table);
  cloud::provide_cloud_body_systems(table);
}

}  // namespace vumo::engine::startup
