#pragma once
// The engine's implementation of the store interfaces the HTTP API is given
// (vumo/runtime/store_interfaces.hpp): all three over one StoreHandle. Every
// operation checks its arguments, starts its body as a task on `vumo-store`
// and returns a StoreFuture at once. A task that throws or is dropped
// resolves to the operation's failure message.

#include "vumo/engine/store/store_handle.hpp"
#include "vumo/engine/store/store_principals.hpp"
#include "vumo/runtime/store_interfaces.hpp"

namespace vumo::engine::store {

using runtime::DataStore;
using runtime::DocListEntry;
using runtime::DocWrite;
using runtime::DocWriteOutcome;
using runtime::SecretStore;
using runtime::StoreEndpoints;
using runtime::UserStore;

// All three over the handle's one shared state.
StoreEndpoints make_store_endpoints(const StoreHandle& store);

}  // namespace vumo::engine::store
