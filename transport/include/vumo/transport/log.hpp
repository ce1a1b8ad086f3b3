#pragma once
// Where the transport's diagnostics go: a base::Log its owner passes in
// (Transport's and TransportPlugin's constructors), which the transport hands
// on to the parts it builds and uses under the tag "transport". Trace and
// debug records cost one comparison unless the log asks for them.

#include <string_view>

#include "vumo/base/log.hpp"

namespace vumo::transport {

inline constexpr std::string_view kLogTag = "transport";

// Standard error, Info and above, tagged "transport": for parts built
// without a log of their owner's.
const base::Log& default_log();

// `log` under the transport's tag.
base::Log transport_log(const base::Log& log);

}  // namespace vumo::transport
