#pragma once
// The work of one dictation, on the dictation's capture thread: record the
// default microphone until a stop message, 10 s of silence or the 300 s cap,
// down-mix to mono, encode a 16-bit mono WAV clip at the device's rate and
// post it to the speech-to-text service. The result is the transcript as the
// service returned it, or one of the status texts below.
//
//   auto meter = std::make_shared<DictationMeter>();
//   auto [stop_tx, stop_rx] = base::make_channel<DictationStop>();
//   auto text = run_dictation_capture(stop_rx, key, meter, {.host = host, .base_url = url});
//
// Promises: the meter's `finished` is set once recording has stopped (by the
// caller after an early failure); the key goes only over https, or plain
// http to a loopback address; the reply is read up to 1 MiB.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/channel.hpp"
#include "vumo/base/result.hpp"
#include "vumo/gui/voice/audio_devices.hpp"

namespace vumo::gui::voice {

using SteadyClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kDictationSilence{10};
inline constexpr std::chrono::seconds kDictationCap{300};
inline constexpr std::chrono::milliseconds kDictationTick{50};
inline constexpr std::chrono::seconds kTranscribeTimeout{120};
inline constexpr size_t kTranscribeAnswerCap = size_t{1} << 20;
inline constexpr std::string_view kSttDefaultBaseUrl = "https://api.elevenlabs.io";
inline constexpr std::string_view kSttPath = "/v1/speech-to-text";
inline constexpr std::string_view kSttModel = "scribe_v2";

inline constexpr std::string_view kNoMicrophone = "no microphone found \u2014 check input devices and permission";
inline constexpr std::string_view kClipTooShort = "clip too short \u2014 hold the button and speak";
inline constexpr std::string_view kKeyRejected =
    "transcription key rejected \u2014 this build's ElevenLabs key is invalid or out of credit";
inline constexpr std::string_view kUnrecognisedReply = "transcription service returned an unrecognized response";
inline constexpr std::string_view kAddressRefused = "transcription service address refused (https required)";

// Shared in place between the main thread and one capture thread.
struct DictationMeter {
  std::atomic<uint32_t> level_bits{0};  // a float, 0..1, relaxed
  std::atomic<bool> finished{false};    // release / acquire

  float level() const;
  void set_level(float v);
};

struct DictationStop {};

struct DictationCaptureSetup {
  std::shared_ptr<AudioHost> host;
  std::string base_url{kSttDefaultBaseUrl};
  std::chrono::milliseconds timeout = kTranscribeTimeout;
  // Tests run the recording on a clock of their own.
  std::function<SteadyClock::time_point()> now = [] { return SteadyClock::now(); };
  // Filled, when given, with the length of the clip that was recorded.
  std::function<void(double clip_seconds)> on_clip;
};

base::Result<std::string> run_dictation_capture(base::Receiver<DictationStop>& stop, const std::string& key,
                                                const std::shared_ptr<DictationMeter>& meter,
                                                const DictationCaptureSetup& setup);

// Mono frames from an interleaved buffer: the mean of each whole frame.
std::vector<float> down_mix(std::span<const float> interleaved, uint16_t channels);

// A RIFF/WAVE file in memory: mono 16-bit PCM at `rate`, each sample
// clamped to -1..1, scaled by 32767 and truncated toward zero.
base::Result<std::string> encode_wav_clip(std::span<const float> samples, uint32_t rate);

// One multipart POST of the clip to `base_url` + "/v1/speech-to-text".
base::Result<std::string> transcribe_clip(const std::string& base_url, const std::string& key, const std::string& wav,
                                          std::chrono::milliseconds timeout);

}  // namespace vumo::gui::voice
