#pragma once
// Every header of the engine runtime opens its namespace through this one
// first. Code elsewhere in the engine writes `runtime::X` for the runtime
// library's names (registries, records); once this namespace exists that
// lookup lands here, and the directive below sends it on to the library.

namespace vumo::runtime {}

namespace vumo::engine::runtime {
using namespace ::vumo::runtime;
}  // namespace vumo::engine::runtime
