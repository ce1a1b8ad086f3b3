#include "vumo/gui/voice/comms_status.hpp"

namespace vumo::gui::voice {

void set_comms_status(SharedVoiceState& state, std::string text) {
  state.with_lock([&](VoiceShared& s) { s.status = std::move(text); });
}

}  // namespace vumo::gui::voice
