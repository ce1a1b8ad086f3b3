#pragma once
// The planned systems and run conditions that no subsystem implements yet.
//
// The schedule plan names its systems as strings and leaves out a name that
// has no implementation, so a misspelt name would drop a system without a
// word. This list tells the two apart: a planned name must be implemented or
// listed here, and a listed name must still be planned and not implemented.
// A subsystem that lands takes its names off the list.

#include <set>
#include <string>

namespace vumo::engine {

const std::set<std::string>& systems_not_built_yet();

}  // namespace vumo::engine
