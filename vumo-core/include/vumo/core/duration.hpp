#pragma once
// Duration texts live with the protocol helpers; core code uses them by these names.

#include "vumo/protocol/duration.hpp"

namespace vumo::core {

using protocol::format_duration_ms;
using protocol::parse_duration_ms;

}  // namespace vumo::core
