// The voice room's shared status text: its start, exact replacement, and a
// state torn by a thread's exception that is read no more.
#include "vumo/gui/voice/comms_status.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vumo::gui::voice {
namespace {

// The text as the voice controls read it, under the lock.
std::optional<std::string> status_of(SharedVoiceState& state) {
  std::optional<std::string> out;
  state.with_lock([&](VoiceShared& s) { out = s.status; });
  return out;
}

TEST(GuiComms, StatusTextStartsOffAndIsReplacedExactly) {
  Comms comms;
  EXPECT_EQ(status_of(*comms.voice), "voice off \u2014 Join to listen");
  EXPECT_EQ(std::string(kVoiceOffStatus).size(), 28u);
  set_comms_status(*comms.voice, "  in room \u2014 LIVE ");
  EXPECT_EQ(status_of(*comms.voice), "  in room \u2014 LIVE ");
  set_comms_status(*comms.voice, "");
  EXPECT_EQ(status_of(*comms.voice), "");
}

TEST(GuiComms, APoisonedStateIsNoLongerRead) {
  SharedVoiceState state;
  set_comms_status(state, "dialing\u2026");
  try {
    state.with_lock([](VoiceShared& s) {
      s.connected = true;
      throw std::runtime_error("voice thread died");
    });
  } catch (const std::runtime_error&) {
  }
  set_comms_status(state, "in room \u2014 mic off");
  // Nothing reads the torn state any more, so the readers show no text.
  EXPECT_EQ(status_of(state), std::nullopt);
}

}  // namespace
}  // namespace vumo::gui::voice
