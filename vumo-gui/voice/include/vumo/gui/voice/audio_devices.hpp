#pragma once
// The audio device layer the voice room talks to: the default host's
// default input and output devices with their default configurations, and
// float streams with a data and an error callback. PortAudio serves the
// client; the fake host serves tests and vumo-voice-check (a tone or WAV
// as the microphone, the speaker's samples kept, any rates and channel
// counts, paced in real time).
//
//   auto host = portaudio_host();
//   if (auto mic = host->default_input(); mic && mic->config)
//     auto stream = host->open_input(*mic->config, on_data, on_error);   // then (*stream)->start()
//
// Promises: callbacks run on the host's own threads and stop before the
// stream's destructor returns.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::gui::voice {

struct StreamConfig {
  uint16_t channels = 1;
  uint32_t sample_rate = 48000;
  bool operator==(const StreamConfig&) const = default;
};

struct AudioDevice {
  std::string name;
  std::optional<StreamConfig> config;  // none: the device offers no default configuration
};

using InputCallback = std::function<void(std::span<const float> interleaved)>;
using OutputCallback = std::function<void(std::span<float> interleaved)>;
using ErrorCallback = std::function<void(std::string_view error)>;

class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual base::Result<void> start() = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  virtual std::optional<AudioDevice> default_input() = 0;
  virtual std::optional<AudioDevice> default_output() = 0;
  virtual base::Result<std::unique_ptr<AudioStream>> open_input(const StreamConfig& config, InputCallback data,
                                                                ErrorCallback error) = 0;
  virtual base::Result<std::unique_ptr<AudioStream>> open_output(const StreamConfig& config, OutputCallback data,
                                                                 ErrorCallback error) = 0;
};

// PortAudio's default host; a host without devices when PortAudio will not
// initialise.
std::shared_ptr<AudioHost> portaudio_host();

struct FakeAudioOptions {
  std::optional<StreamConfig> input = StreamConfig{};   // none: no microphone
  std::optional<StreamConfig> output = StreamConfig{};  // none: no speaker
  double tone_hz = 440;                                 // the microphone's tone, when no samples are given
  float tone_level = 0.5f;
  std::vector<float> input_samples{};  // mono at the input rate, looped (a WAV file's)
  std::chrono::milliseconds buffer{10};
  bool refuse_input_open = false;  // a microphone that is busy or refused
  bool refuse_input_start = false;
  bool refuse_output_open = false;
  bool keep_played = true;  // false: the speaker forgets what it played (a long run)
};

// A microphone's samples for dictation checks: a tone (level 0.5) for
// `speech_seconds`, then `silence` of nothing, mono at `rate`; looped by the
// fake host, each turn ends in more silence than a dictation waits for.
std::vector<float> tone_then_silence(double tone_hz, double speech_seconds, uint32_t rate,
                                     std::chrono::seconds silence = std::chrono::seconds(30));

class FakeAudioHost final : public AudioHost {
 public:
  explicit FakeAudioHost(FakeAudioOptions options = {});
  ~FakeAudioHost() override;

  std::optional<AudioDevice> default_input() override;
  std::optional<AudioDevice> default_output() override;
  base::Result<std::unique_ptr<AudioStream>> open_input(const StreamConfig& config, InputCallback data,
                                                        ErrorCallback error) override;
  base::Result<std::unique_ptr<AudioStream>> open_output(const StreamConfig& config, OutputCallback data,
                                                         ErrorCallback error) override;

  // What the speaker was given so far: the first channel of each instant.
  std::vector<float> played() const;

  struct Shared {
    std::mutex mu;
    std::vector<float> played;
  };

 private:
  FakeAudioOptions options_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

// ---- WAV files ---------------------------------------------------------------

// 16-bit PCM mono.
base::Result<void> write_wav(const std::string& path, uint32_t sample_rate, std::span<const float> mono);

}  // namespace vumo::gui::voice
