#include "vumo/gui/voice/audio_devices.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <thread>

#include "vumo/base/thread.hpp"

namespace vumo::gui::voice {

namespace {

// Calls `tick` once per buffer period, on a schedule that does not drift.
class PacedStream final : public AudioStream {
 public:
  PacedStream(std::chrono::milliseconds period, std::string role, std::function<void()> tick, bool refuse_start)
      : period_(period), role_(std::move(role)), tick_(std::move(tick)), refuse_start_(refuse_start) {}
  ~PacedStream() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  base::Result<void> start() override {
    if (refuse_start_) return base::Err("the fake device refuses to start");
    if (thread_.joinable()) return {};
    thread_ = base::spawn_named(role_, [this] {
      auto next = std::chrono::steady_clock::now();
      while (!stop_.load()) {
        tick_();
        next += period_;
        std::this_thread::sleep_until(next);
      }
    });
    return {};
  }

 private:
  std::chrono::milliseconds period_;
  std::string role_;
  std::function<void()> tick_;
  bool refuse_start_;
  std::atomic<bool> stop_{false};
  std::jthread thread_;
};

size_t instants_per(std::chrono::milliseconds period, uint32_t rate) {
  return std::max<size_t>(1, static_cast<size_t>(rate) * static_cast<size_t>(period.count()) / 1000);
}

}  // namespace

FakeAudioHost::FakeAudioHost(FakeAudioOptions options) : options_(std::move(options)) {}
FakeAudioHost::~FakeAudioHost() = default;

std::optional<AudioDevice> FakeAudioHost::default_input() {
  if (!options_.input) return std::nullopt;
  return AudioDevice{"fake microphone", options_.input};
}

std::optional<AudioDevice> FakeAudioHost::default_output() {
  if (!options_.output) return std::nullopt;
  return AudioDevice{"fake speaker", options_.output};
}

base::Result<std::unique_ptr<AudioStream>> FakeAudioHost::open_input(const StreamConfig& config, InputCallback data,
                                                                     ErrorCallback) {
  if (options_.refuse_input_open) return base::Err("the fake microphone refuses to open");
  const size_t instants = instants_per(options_.buffer, config.sample_rate);
  const size_t channels = std::max<uint16_t>(config.channels, 1);
  auto buffer = std::make_shared<std::vector<float>>(instants * channels);
  auto position = std::make_shared<uint64_t>(0);
  auto tick = [opts = options_, config, instants, channels, buffer, position, data = std::move(data)] {
    for (size_t i = 0; i < instants; ++i, ++*position) {
      float v = 0;
      if (!opts.input_samples.empty()) {
        v = opts.input_samples[*position % opts.input_samples.size()];
      } else {
        const double t = static_cast<double>(*position) / config.sample_rate;
        v = opts.tone_level * static_cast<float>(std::sin(2 * std::numbers::pi * opts.tone_hz * t));
      }
      for (size_t c = 0; c < channels; ++c) (*buffer)[i * channels + c] = v;
    }
    data(*buffer);
  };
  return std::unique_ptr<AudioStream>(
      std::make_unique<PacedStream>(options_.buffer, "fake-mic", std::move(tick), options_.refuse_input_start));
}

base::Result<std::unique_ptr<AudioStream>> FakeAudioHost::open_output(const StreamConfig& config, OutputCallback data,
                                                                      ErrorCallback) {
  if (options_.refuse_output_open) return base::Err("the fake speaker refuses to open");
  const size_t instants = instants_per(options_.buffer, config.sample_rate);
  const size_t channels = std::max<uint16_t>(config.channels, 1);
  auto buffer = std::make_shared<std::vector<float>>(instants * channels);
  auto tick = [instants, channels, buffer, keep = options_.keep_played, shared = shared_, data = std::move(data)] {
    std::fill(buffer->begin(), buffer->end(), 0.0f);
    data(*buffer);
    if (!keep) return;
    std::lock_guard lock(shared->mu);
    for (size_t i = 0; i < instants; ++i) shared->played.push_back((*buffer)[i * channels]);
  };
  return std::unique_ptr<AudioStream>(
      std::make_unique<PacedStream>(options_.buffer, "fake-speaker", std::move(tick), false));
}

std::vector<float> tone_then_silence(double tone_hz, double speech_seconds, uint32_t rate,
                                     std::chrono::seconds silence) {
  const auto speech = static_cast<size_t>(std::max(speech_seconds, 0.0) * rate);
  std::vector<float> out(speech + static_cast<size_t>(silence.count()) * rate, 0.0f);
  for (size_t i = 0; i < speech; ++i)
    out[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * tone_hz * static_cast<double>(i) / rate));
  return out;
}

std::vector<float> FakeAudioHost::played() const {
  std::lock_guard lock(shared_->mu);
  return shared_->played;
}

}  // namespace vumo::gui::voice
