// The device layer: the fake host's paced streams and captured speaker, the
// WAV files vumo-voice-check reads and writes, and PortAudio answering on a
// machine that may have no sound card at all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "vumo/gui/voice/audio_devices.hpp"

namespace vumo::gui::voice {
namespace {

using namespace std::chrono_literals;

TEST(GuiVoice, TheFakeHostPacesItsStreamsAndKeepsWhatTheSpeakerPlayed) {
  FakeAudioHost host({.input = StreamConfig{2, 44100}, .output = StreamConfig{2, 32000}, .tone_hz = 1000});
  std::atomic<size_t> captured{0};
  std::atomic<bool> stereo_equal{true};
  auto mic = host.open_input(*host.default_input()->config, [&](std::span<const float> in) {
    captured += in.size() / 2;
    for (size_t i = 0; i + 1 < in.size(); i += 2) if (in[i] != in[i + 1]) stereo_equal = false;
  }, nullptr);
  auto speaker = host.open_output(*host.default_output()->config, [](std::span<float> out) {
    for (size_t i = 0; i < out.size(); ++i) out[i] = i % 2 == 0 ? 0.25f : -0.25f;
  }, nullptr);
  ASSERT_TRUE(mic && speaker);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE((*mic)->start());
  ASSERT_TRUE((*speaker)->start());
  std::this_thread::sleep_for(300ms);
  mic->reset();
  speaker->reset();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Real time, give or take the machine's load.
  EXPECT_GT(static_cast<double>(captured), 44100 * 0.2);
  EXPECT_LT(static_cast<double>(captured), 44100 * (seconds + 0.05));
  EXPECT_TRUE(stereo_equal);
  const std::vector<float> played = host.played();
  ASSERT_FALSE(played.empty());
  EXPECT_EQ(played.front(), 0.25f);  // the first channel only

  FakeAudioHost none({.input = std::nullopt, .output = std::nullopt});
  EXPECT_FALSE(none.default_input());
  EXPECT_FALSE(none.default_output());
}

TEST(GuiVoice, WavFilesRoundTripAsSixteenBitMono) {
  const auto path = std::filesystem::temp_directory_path() / ("voice-" + std::to_string(getpid()) + ".wav");
  const std::vector<float> samples{0.0f, 0.5f, -0.5f, 1.0f, -1.0f};
  ASSERT_TRUE(write_wav(path.string(), 22050, samples));
  auto back = read_wav(path.string());
  std::filesystem::remove(path);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->sample_rate, 22050u);
  ASSERT_EQ(back->mono.size(), samples.size());
  for (size_t i = 0; i < samples.size(); ++i) EXPECT_NEAR(back->mono[i], samples[i], 1.0 / 16384) << i;
  EXPECT_FALSE(read_wav("/nonexistent/voice.wav"));
}

TEST(GuiVoice, PortAudioAnswersWithOrWithoutASoundCard) {
  auto host = portaudio_host();
  // Whatever the machine has, asking is safe and opening reports as a value.
  if (auto out = host->default_output(); out && out->config) {
    auto stream = host->open_output(*out->config, [](std::span<float>) {}, nullptr);
    if (!stream) EXPECT_FALSE(stream.error().empty());
  }
  (void)host->default_input();
}

}  // namespace
}  // namespace vumo::gui::voice
