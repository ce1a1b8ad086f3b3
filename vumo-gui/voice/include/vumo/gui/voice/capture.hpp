#pragma once
// The microphone's side of the voice room, on the audio device's capture
// thread: every input buffer is down-mixed to mono, converted to 48 kHz by a
// linear blend of the last two input samples and cut into 960-sample frames
// offered to the publisher's channel. It never waits and never touches the
// network; while the operator is out of the room or muted, buffers are
// discarded.
//
//   CaptureState st = capture_state(in_room, mic_live, channel, {.channels = 2, .sample_rate = 44100});
//   on_mic_samples(st, interleaved);   // from the device's data callback

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "vumo/gui/voice/audio_format.hpp"

namespace vumo::gui::voice {

struct CaptureState {
  std::vector<float> pending;  // converted samples short of a whole frame
  std::shared_ptr<std::atomic<bool>> in_room;
  std::shared_ptr<std::atomic<bool>> mic_live;
  std::shared_ptr<FrameChannel> frames;
  double phase = 0;
  uint16_t channels = 1;
  double step = 1;  // device rate / 48000
  float prev = 0;   // the last mono input sample
};

CaptureState capture_state(std::shared_ptr<std::atomic<bool>> in_room, std::shared_ptr<std::atomic<bool>> mic_live,
                           std::shared_ptr<FrameChannel> frames, uint16_t channels, uint32_t sample_rate);

// One interleaved input buffer (`channels` samples per instant).
void on_mic_samples(CaptureState& state, std::span<const float> input);
// "[comms] capture error: {}" on standard error.
void on_mic_error(std::string_view error);

}  // namespace vumo::gui::voice
