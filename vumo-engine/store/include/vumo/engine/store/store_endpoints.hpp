#pragma once
// The engine's implementation of the store interfaces the HTTP API is given
// (vumo/runtime/store_interfaces.hpp): all three over one StoreHandle. Every
// operation checks its arguments, starts its body as a task on `vumo-store`
// and returns a StoreFuture at once. A task that throws or is dropped
// resolves to the operation's failure message.

#include "vumo/engine/store/store_handle.hpp"
#include "vumo/engine/store/store_principals.hpp"
#include "vumo/runtime/api/store_interfaces.hpp"

namespace vumo::engine::store {

using runtime::api::DataStore;
using runtime::api::DocListEntry;
using runtime::api::DocWrite;
using runtime::api::DocWriteOutcome;
using runtime::api::RowWriteOutcome;
using runtime::api::SecretStore;
using runtime::api::StoreEndpoints;
using runtime::api::UserStore;

// All three over the handle's one shared state.
StoreEndpoints make_store_endpoints(const StoreHandle& store);

}  // namespace vumo::engine::store
