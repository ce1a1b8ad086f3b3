#include "vumo/engine/agents/session_hydration.hpp"

#include <fmt/format.h>

#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/store/store_principals.hpp"

namespace vumo::engine::agents {

void hydrate_sessions_from(runtime::principals::PrincipalRegistry& registry, const store::StoreHandle& store,
                           uint64_t now_ms, const LogFn& log) {
  auto epochs = store::load_principal_epochs(store);
  if (!epochs) {
    log(LogLevel::kError, "[engine] session hydration: epochs load failed: " + epochs.error());
    return;
  }
  auto sessions = store::load_live_sessions(store, now_ms);
  if (!sessions) {
    log(LogLevel::kError, "[engine] session hydration: sessions load failed: " + sessions.error());
    return;
  }
  registry.restore_epochs_and_sessions(*epochs, *sessions, now_ms);
  if (auto mints = store::load_live_mints(store, now_ms); !mints) {
    log(LogLevel::kError, "[engine] session hydration: mints load failed: " + mints.error());
  } else {
    registry.restore_mints(*mints, now_ms);
  }
  if (const size_t n = registry.session_count(); n > 0) {
    log(LogLevel::kInfo, fmt::format("[engine] hydrated {} live principal session(s) from the store", n));
  }
}

void hydrate_principal_sessions(ecs::World& w) {
  auto& flag = w.init_resource<SessionsHydrated>();
  if (flag.done) return;
  auto* registry = w.get_resource<runtime::principals::PrincipalRegistry>();
  const auto* store = w.get_resource<store::StoreHandle>();
  if (!registry || !store) return;
  flag.done = true;
  hydrate_sessions_from(*registry, *store, wall_now_ms(), board::board_log_fn(w));
}

}  // namespace vumo::engine::agents
