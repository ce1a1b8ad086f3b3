#pragma once
// Every header of the engine runtime opens its namespace through this one
// first. Code elsewhere in the engine writes `runtime::<room>::X` for the
// runtime library's names (registries, records); once this namespace exists
// that lookup lands here, and the first directive below sends it on to the
// library. The engine runtime's own code names the rooms' names unqualified.

namespace vumo::runtime::outbound {}
namespace vumo::runtime::principals {}
namespace vumo::runtime::wires {}
namespace vumo::runtime::scripts {}
namespace vumo::runtime::api {}

namespace vumo::engine::runtime {
using namespace ::vumo::runtime;
using namespace ::vumo::runtime::outbound;
using namespace ::vumo::runtime::principals;
using namespace ::vumo::runtime::wires;
using namespace ::vumo::runtime::scripts;
using namespace ::vumo::runtime::api;
}  // namespace vumo::engine::runtime
