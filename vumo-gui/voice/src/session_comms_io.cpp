#include <fmt/format.h>

#include "vumo/gui/voice/capture.hpp"
#include "vumo/gui/voice/session.hpp"
#include "vumo/gui/voice/status_texts.hpp"

namespace vumo::gui::voice {

namespace {

// The microphone, when there is one that opens and starts; a stream that
// opened but would not start says so and is released.
std::unique_ptr<AudioStream> open_microphone(AudioHost& audio, const CommsIoArgs& a,
                                             const std::shared_ptr<FrameChannel>& frames, RunStatus& status) {
  const auto mic = audio.default_input();
  if (!mic || !mic->config) return nullptr;
  auto state = std::make_shared<CaptureState>(
      capture_state(a.in_room, a.mic_live, frames, mic->config->channels, mic->config->sample_rate));
  auto stream = audio.open_input(
      *mic->config, [state](std::span<const float> in) { on_mic_samples(*state, in); }, on_mic_error);
  if (!stream) return nullptr;
  if (auto started = (*stream)->start(); !started) {
    status.set_text(std::string(kMicRefusedText));
    return nullptr;
  }
  return std::move(*stream);
}

std::unique_ptr<AudioStream> open_speaker(AudioHost& audio, const std::shared_ptr<VoiceMixer>& mixer,
                                          RunStatus& status) {
  const auto out = audio.default_output();
  if (!out) {
    status.set_text(std::string(kNoOutputText));
    return nullptr;
  }
  if (!out->config) return nullptr;
  auto state = std::make_shared<PlayoutState>(playout_state(mixer, out->config->channels, out->config->sample_rate));
  auto stream = audio.open_output(
      *out->config, [state](std::span<float> buf) { on_playout_buffer(*state, buf); }, on_playout_error);
  if (!stream || !(*stream)->start()) {
    status.set_text(std::string(kOutputRefusedText));
    return nullptr;
  }
  return std::move(*stream);
}

}  // namespace

void run_comms_io(CommsIoArgs a) {
  RunStatus status(a.status, a.stop);
  auto token = fetch_room_token(*a.http, a.base_url, a.bearer, a.cancel);
  if (!token) return status.set_text(token_failure_text(token.error()));
  if (token->comms_id != BUILD_COMMS_ID) return status.set_text(version_mismatch_text(token->comms_id));
  if (a.taps.token) a.taps.token(*token);
  auto runtime = VoiceRuntime::start();
  if (!runtime) return status.set_text(fmt::format("comms runtime failed: {}", runtime.error()));

  auto frames = std::make_shared<FrameChannel>();
  auto mic = open_microphone(*a.audio, a, frames, status);
  if (!mic) frames->close_sender();
  auto mixer = std::make_shared<VoiceMixer>();
  auto speaker = open_speaker(*a.audio, mixer, status);

  run_voice_session(**runtime,
                    VoiceSessionArgs{*std::move(token), status, a.in_room, frames, mixer, a.dial_timeout, a.taps});

  a.in_room->store(false, std::memory_order_release);
  mic.reset();
  speaker.reset();
  (*runtime)->shutdown();
}

}  // namespace vumo::gui::voice
