#include "vumo/gui/common/comms_status.hpp"

namespace vumo::gui::common {

std::string SharedVoiceState::status() {
  std::lock_guard lock(mu_);
  return data_.status;
}

void set_comms_status(SharedVoiceState& state, std::string text) {
  state.with_lock([&](VoiceShared& s) { s.status = std::move(text); });
}

}  // namespace vumo::gui::common
