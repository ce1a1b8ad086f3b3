// PortAudio behind the voice room's device interface: one library
// initialisation per host, float32 interleaved streams at the device's
// default rate, the device's own buffer size. PortAudio's calls are not
// safe from several threads at once, and the voice room, a dictation and
// the microphone check each run on a thread of their own: every call but
// the stream callback holds one lock.
#include <portaudio.h>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "vumo/gui/voice/audio_devices.hpp"

namespace vumo::gui::voice {

namespace {

std::mutex& pa_lock() {
  static std::mutex m;
  return m;
}

// PortAudio is initialised for as long as a host or one of its streams lives.
struct PaLibrary {
  bool ok = [] {
    std::lock_guard lock(pa_lock());
    return Pa_Initialize() == paNoError;
  }();
  ~PaLibrary() {
    std::lock_guard lock(pa_lock());
    if (ok) Pa_Terminate();
  }
};

// Devices advertise up to dozens of channels; the voice room uses at most two.
uint16_t usable_channels(int advertised) { return static_cast<uint16_t>(std::clamp(advertised, 1, 2)); }

std::optional<AudioDevice> device(PaDeviceIndex index, bool input) {
  if (index == paNoDevice) return std::nullopt;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  if (info == nullptr) return std::nullopt;
  AudioDevice d{info->name ? info->name : "", std::nullopt};
  const int channels = input ? info->maxInputChannels : info->maxOutputChannels;
  if (channels > 0 && info->defaultSampleRate > 0) {
    d.config = StreamConfig{usable_channels(channels), static_cast<uint32_t>(info->defaultSampleRate)};
  }
  return d;
}

class PaStreamHandle final : public AudioStream {
 public:
  PaStreamHandle(std::shared_ptr<PaLibrary> lib, uint16_t channels, InputCallback in, OutputCallback out)
      : lib_(std::move(lib)), channels_(channels), in_(std::move(in)), out_(std::move(out)) {}
  ~PaStreamHandle() override {
    std::lock_guard lock(pa_lock());
    if (stream_ != nullptr) {
      Pa_StopStream(stream_);
      Pa_CloseStream(stream_);
    }
  }
  base::Result<void> open(PaDeviceIndex index, const StreamConfig& config, bool input) {
    PaStreamParameters p{};
    p.device = index;
    p.channelCount = config.channels;
    p.sampleFormat = paFloat32;
    const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
    p.suggestedLatency = info ? (input ? info->defaultLowInputLatency : info->defaultLowOutputLatency) : 0.02;
    const PaError err = Pa_OpenStream(&stream_, input ? &p : nullptr, input ? nullptr : &p, config.sample_rate,
                                      paFramesPerBufferUnspecified, paNoFlag, &PaStreamHandle::callback, this);
    if (err != paNoError) {
      stream_ = nullptr;
      return base::Err("{}", Pa_GetErrorText(err));
    }
    return {};
  }
  base::Result<void> start() override {
    std::lock_guard lock(pa_lock());
    const PaError err = Pa_StartStream(stream_);
    if (err != paNoError) return base::Err("{}", Pa_GetErrorText(err));
    return {};
  }

 private:
  static int callback(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* self_ptr) {
    auto* self = static_cast<PaStreamHandle*>(self_ptr);
    const size_t n = static_cast<size_t>(frames) * self->channels_;
    if (self->in_ && input != nullptr) self->in_(std::span<const float>(static_cast<const float*>(input), n));
    if (self->out_ && output != nullptr) {
      auto* out = static_cast<float*>(output);
      std::fill_n(out, n, 0.0f);
      self->out_(std::span<float>(out, n));
    }
    return paContinue;
  }

  std::shared_ptr<PaLibrary> lib_;
  uint16_t channels_;
  InputCallback in_;
  OutputCallback out_;
  PaStream* stream_ = nullptr;
};

class PortAudioHost final : public AudioHost {
 public:
  std::optional<AudioDevice> default_input() override {
    std::lock_guard lock(pa_lock());
    return lib_->ok ? device(Pa_GetDefaultInputDevice(), true) : std::nullopt;
  }
  std::optional<AudioDevice> default_output() override {
    std::lock_guard lock(pa_lock());
    return lib_->ok ? device(Pa_GetDefaultOutputDevice(), false) : std::nullopt;
  }
  base::Result<std::unique_ptr<AudioStream>> open_input(const StreamConfig& config, InputCallback data,
                                                        ErrorCallback) override {
    return open(config, std::move(data), nullptr, true);
  }
  base::Result<std::unique_ptr<AudioStream>> open_output(const StreamConfig& config, OutputCallback data,
                                                         ErrorCallback) override {
    return open(config, nullptr, std::move(data), false);
  }

 private:
  base::Result<std::unique_ptr<AudioStream>> open(const StreamConfig& config, InputCallback in, OutputCallback out,
                                                  bool input) {
    if (!lib_->ok) return base::Err("PortAudio did not initialise");
    auto stream = std::make_unique<PaStreamHandle>(lib_, config.channels, std::move(in), std::move(out));
    {
      std::lock_guard lock(pa_lock());
      const PaDeviceIndex index = input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
      if (index == paNoDevice) return base::Err("no device");
      if (auto opened = stream->open(index, config, input); !opened) return base::Err("{}", opened.error());
    }
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

  std::shared_ptr<PaLibrary> lib_ = std::make_shared<PaLibrary>();
};

}  // namespace

std::shared_ptr<AudioHost> portaudio_host() { return std::make_shared<PortAudioHost>(); }

}  // namespace vumo::gui::voice
