#include "vumo/gui/voice/capture.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace vumo::gui::voice {

CaptureState capture_state(std::shared_ptr<std::atomic<bool>> in_room, std::shared_ptr<std::atomic<bool>> mic_live,
                           std::shared_ptr<FrameChannel> frames, uint16_t channels, uint32_t sample_rate) {
  CaptureState st;
  st.pending.reserve(2 * kFrameSamples);
  st.in_room = std::move(in_room);
  st.mic_live = std::move(mic_live);
  st.frames = std::move(frames);
  st.channels = channels;
  st.step = static_cast<double>(sample_rate) / static_cast<double>(kVoiceRate);
  return st;
}

void on_mic_samples(CaptureState& st, std::span<const float> input) {
  if (!st.in_room->load(std::memory_order_acquire) || !st.mic_live->load(std::memory_order_acquire)) {
    // The first frame after unmuting starts afresh, not from stale audio.
    st.pending.clear();
    st.phase = 0;
    return;
  }
  const size_t c = st.channels == 0 ? 1 : st.channels;
  if (c <= input.size()) {
    const size_t instants = std::max<size_t>(input.size() / c, 1);
    for (size_t i = 0; i < instants; ++i) {
      float sum = 0;
      for (size_t ch = 0; ch < c; ++ch) sum += input[i * c + ch];
      const float avg = sum / static_cast<float>(c);
      st.phase += 1.0;
      while (st.phase >= st.step) {
        st.phase -= st.step;
        const auto f = static_cast<float>(st.phase / st.step);
        st.pending.push_back(st.prev * f + avg * (1.0f - f));
      }
      st.prev = avg;
    }
  }
  size_t at = 0;
  while (st.pending.size() - at >= kFrameSamples) {
    // A full channel or a departed publisher costs this frame, never a stall.
    (void)st.frames->try_send(std::span<const float, kFrameSamples>(st.pending.data() + at, kFrameSamples));
    at += kFrameSamples;
  }
  if (at > 0) st.pending.erase(st.pending.begin(), st.pending.begin() + static_cast<std::ptrdiff_t>(at));
}

void on_mic_error(std::string_view error) {
  std::fputs(fmt::format("[comms] capture error: {}\n", error).c_str(), stderr);
}

}  // namespace vumo::gui::voice
