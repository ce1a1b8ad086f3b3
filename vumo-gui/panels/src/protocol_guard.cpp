#include "vumo/gui/panels/protocol_guard.hpp"

#include <fmt/format.h>

#include "vumo/base/log.hpp"
#include "vumo/gui/common/connection_records.hpp"

namespace vumo::gui::panels {

std::string protocol_mismatch_line(std::string_view text) {
  return fmt::format(
      "[swarm] PROTOCOL MISMATCH: {} \u2014 refusing to sync with this engine (it runs a different protocol revision)",
      text);
}

bool protocol_guard(ecs::World& world, std::string_view reason) {
  if (reason != kProtocolMismatchReason) return false;
  base::write_stderr_line(protocol_mismatch_line(reason));
  common::note_protocol_mismatch(world, std::string(reason));
  return true;
}

}  // namespace vumo::gui::panels
