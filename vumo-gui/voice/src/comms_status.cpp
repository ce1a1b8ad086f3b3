#include "vumo/gui/common/comms_status.hpp"

namespace vumo::gui::common {

void set_comms_status(SharedVoiceState& state, std::string text) {
  state.with_lock([&](VoiceShared& s) { s.status = std::move(text); });
}

}  // namespace vumo::gui::common
