#include "vumo/gui/voice/dictation_capture.hpp"
#include "vumo/base/log.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

namespace vumo::gui::voice {
namespace {

using Buffers = base::Receiver<std::vector<float>>;

// Appends the waiting buffers to the clip; the largest RMS of them, or a
// negative value when none held a sample.
double take_buffers(Buffers& buffers, uint16_t channels, std::vector<float>& clip) {
  double peak = -1;
  for (auto& buffer : buffers.drain()) {
    std::vector<float> mono = channels >= 2 ? down_mix(buffer, channels) : std::move(buffer);
    if (mono.empty()) continue;
    double sum = 0;
    for (float x : mono) sum += static_cast<double>(x) * x;
    peak = std::max(peak, std::sqrt(sum / static_cast<double>(mono.size())));
    clip.insert(clip.end(), mono.begin(), mono.end());
  }
  return peak;
}

}  // namespace

float DictationMeter::level() const { return std::bit_cast<float>(level_bits.load(std::memory_order_relaxed)); }
void DictationMeter::set_level(float v) { level_bits.store(std::bit_cast<uint32_t>(v), std::memory_order_relaxed); }

std::vector<float> down_mix(std::span<const float> interleaved, uint16_t channels) {
  if (channels <= 1) return {interleaved.begin(), interleaved.end()};
  std::vector<float> out(interleaved.size() / channels);
  for (size_t f = 0; f < out.size(); ++f) {
    float sum = 0;
    for (size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
    out[f] = sum / static_cast<float>(channels);
  }
  return out;
}

base::Result<std::string> run_dictation_capture(base::Receiver<DictationStop>& stop, const std::string& key,
                                                const std::shared_ptr<DictationMeter>& meter,
                                                const DictationCaptureSetup& setup) {
  if (!setup.host) return base::Err(std::string(kNoMicrophone));
  const auto device = setup.host->default_input();
  if (!device) return base::Err(std::string(kNoMicrophone));
  if (!device->config) return base::Err("microphone unavailable: {} offers no input configuration", device->name);
  // The device layer hands over 32-bit float whatever the hardware's format.
  const StreamConfig config = *device->config;
  auto [buffers_tx, buffers_rx] = base::make_channel<std::vector<float>>();
  auto stream = setup.host->open_input(
      config,
      [tx = buffers_tx](std::span<const float> in) {
        (void)tx.send({in.begin(), in.end()});
      },
      [](std::string_view error) {
        base::write_stderr_line(fmt::format("[JAXO] stt: input stream error: {}", error));
      });
  buffers_tx = {};
  if (!stream) return base::Err("could not open the microphone: {}", stream.error());
  if (auto started = (*stream)->start(); !started) return base::Err("could not start recording: {}", started.error());

  const auto start = setup.now();
  auto last_voice = start;
  float level = 0;
  std::vector<float> clip;
  for (;;) {
    if (stop.recv_for(kDictationTick) || stop.closed()) break;
    const auto now = setup.now();
    if (const double peak = take_buffers(buffers_rx, config.channels, clip); peak >= 0) {
      if (peak > 0.01) last_voice = now;
      const float v = std::clamp(static_cast<float>(4 * peak), 0.0f, 1.0f);
      level = v > level ? v : level * 0.85f;
      meter->set_level(level);
    }
    if (now - start >= kDictationCap) {
      base::write_stderr_line(
          fmt::format("[JAXO] stt: hard cap reached ({}s) \u2014 stopping capture", kDictationCap.count()));
      break;
    }
    if (now - start > std::chrono::seconds(3) && now - last_voice >= kDictationSilence) {
      base::write_stderr_line(
          fmt::format("[JAXO] stt: {}s of silence \u2014 auto-stopping capture", kDictationSilence.count()));
      break;
    }
  }
  meter->set_level(0);
  meter->finished.store(true, std::memory_order_release);
  stream->reset();
  (void)take_buffers(buffers_rx, config.channels, clip);
  if (setup.on_clip) setup.on_clip(static_cast<double>(clip.size()) / config.sample_rate);

  if (clip.size() < config.sample_rate / 5) return base::Err(std::string(kClipTooShort));
  auto wav = encode_wav_clip(clip, config.sample_rate);
  if (!wav) return wav;
  return transcribe_clip(setup.base_url, key, *wav, setup.timeout);
}

base::Result<std::string> encode_wav_clip(std::span<const float> samples, uint32_t rate) {
  if (rate == 0) return base::Err("wav encode failed: sample rate 0");
  if (samples.size() > (uint64_t{UINT32_MAX} - 36) / 2) return base::Err("wav encode failed: clip too long");
  std::string out;
  out.reserve(44 + 2 * samples.size());
  auto put = [&out](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  const auto data_bytes = static_cast<uint32_t>(2 * samples.size());
  out += "RIFF";
  put(36 + data_bytes, 4);
  out += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(rate, 4);
  put(rate * 2, 4);
  put(2, 2);
  put(16, 2);
  out += "data";
  put(data_bytes, 4);
  for (float x : samples) {
    // NaN clamps to itself; it is written as silence.
    const float c = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
    put(static_cast<uint16_t>(static_cast<int16_t>(c * 32767.0f)), 2);
  }
  return out;
}

}  // namespace vumo::gui::voice
