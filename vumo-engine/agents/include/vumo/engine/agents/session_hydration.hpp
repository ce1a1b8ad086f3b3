#pragma once
// Start-up hydration of the principal registry from the durable store: the
// principals' epochs, their live sessions and mint references, so clients
// and agents whose sessions were issued before a restart are still known.

#include "vumo/ecs/world.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/runtime/principals/principal.hpp"

namespace vumo::engine::agents {

// One hydration: epochs, then sessions (kept only when unexpired at `now_ms`
// and of their principal's current epoch), then mint references. A failed
// epoch or session load stops it; a failed mint load is logged and passed.
void hydrate_sessions_from(runtime::principals::PrincipalRegistry& registry, const store::StoreHandle& store,
                           uint64_t now_ms, const LogFn& log);

// Update system: runs the hydration once, in the first frame in which both
// the registry and the store exist. The flag is set first, so a failed load
// is not retried.
struct SessionsHydrated {
  bool done = false;
};
void hydrate_principal_sessions(ecs::World& w);

}  // namespace vumo::engine::agents
