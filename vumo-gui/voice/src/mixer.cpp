#include "vumo/gui/voice/mixer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "vumo/gui/voice/audio_format.hpp"

namespace vumo::gui::voice {

void push_decoded_samples(VoiceMixer& mixer, std::string_view principal, std::span<const float> samples) {
  mixer.with_sources([&](auto& sources) {
    auto it = sources.find(principal);
    if (it == sources.end()) it = sources.emplace(std::string(principal), SourceQueue{}).first;
    std::deque<float>& q = it->second.samples;
    const size_t n = std::min(samples.size(), kQueueCapSamples);
    while (!q.empty() && q.size() + n > kQueueCapSamples) q.pop_front();
    q.insert(q.end(), samples.end() - static_cast<std::ptrdiff_t>(n), samples.end());
  });
}

float mix_one_sample(std::map<std::string, SourceQueue, std::less<>>& sources) {
  float sum = 0;
  for (auto& [id, src] : sources) {
    if (src.primed) {
      if (src.samples.empty()) {
        src.primed = false;
        continue;
      }
    } else {
      if (src.samples.size() < kPrimeSamples) continue;
      src.primed = true;
    }
    sum += src.samples.front();
    src.samples.pop_front();
  }
  return std::clamp(sum, -1.0f, 1.0f);
}

PlayoutState playout_state(std::shared_ptr<VoiceMixer> mixer, uint16_t channels, uint32_t sample_rate) {
  PlayoutState st;
  st.mixer = std::move(mixer);
  st.channels = channels;
  st.step = static_cast<double>(kVoiceRate) / static_cast<double>(sample_rate == 0 ? kVoiceRate : sample_rate);
  return st;
}

void on_playout_buffer(PlayoutState& st, std::span<float> output) {
  const size_t c = st.channels == 0 ? 1 : st.channels;
  if (c > output.size()) return;
  const size_t instants = std::max<size_t>(output.size() / c, 1);
  st.mixer->with_sources([&](auto& sources) {
    for (size_t i = 0; i < instants; ++i) {
      st.phase += st.step;
      while (st.phase >= 1.0) {
        const float mixed = mix_one_sample(sources);
        st.phase -= 1.0;
        st.prev = st.cur;
        st.cur = mixed;
      }
      const auto p = static_cast<float>(st.phase);
      const float value = st.cur * p + st.prev * (1.0f - p);
      std::fill_n(output.begin() + static_cast<std::ptrdiff_t>(i * c), c, value);
    }
  });
}

void on_playout_error(std::string_view error) {
  std::fputs(fmt::format("[comms] playout error: {}\n", error).c_str(), stderr);
}

}  // namespace vumo::gui::voice
