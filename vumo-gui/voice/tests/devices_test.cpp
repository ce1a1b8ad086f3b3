// The device layer: the fake host's paced streams and captured speaker, the
// WAV files vumo-voice-check reads and writes, and PortAudio answering on a
// machine that may have no sound card at all.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "scoped_env.hpp"
#include "vumo/gui/voice/audio_devices.hpp"
#include "wait_until.hpp"

namespace vumo::gui::voice {
namespace {

using namespace std::chrono_literals;

TEST(GuiVoice, TheFakeHostPacesItsStreamsAndKeepsWhatTheSpeakerPlayed) {
  FakeAudioHost host({.input = StreamConfig{2, 44100}, .output = StreamConfig{2, 32000}, .tone_hz = 1000});
  std::atomic<size_t> captured{0};
  std::atomic<bool> stereo_equal{true};
  auto mic = host.open_input(
      *host.default_input()->config,
      [&](std::span<const float> in) {
        captured += in.size() / 2;
        for (size_t i = 0; i + 1 < in.size(); i += 2)
          if (in[i] != in[i + 1]) stereo_equal = false;
      },
      nullptr);
  auto speaker = host.open_output(
      *host.default_output()->config,
      [](std::span<float> out) {
        for (size_t i = 0; i < out.size(); ++i) out[i] = i % 2 == 0 ? 0.25f : -0.25f;
      },
      nullptr);
  ASSERT_TRUE(mic && speaker);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE((*mic)->start());
  ASSERT_TRUE((*speaker)->start());
  // A fifth of a second recorded, and something played.
  EXPECT_TRUE(vumo::testing::wait_until([&] { return captured >= 44100 / 5 && !host.played().empty(); }));
  mic->reset();
  speaker->reset();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // Never faster than real time.
  EXPECT_LT(static_cast<double>(captured), 44100 * (seconds + 0.05));
  EXPECT_TRUE(stereo_equal);
  const std::vector<float> played = host.played();
  ASSERT_FALSE(played.empty());
  EXPECT_EQ(played.front(), 0.25f);  // the first channel only

  FakeAudioHost none({.input = std::nullopt, .output = std::nullopt});
  EXPECT_FALSE(none.default_input());
  EXPECT_FALSE(none.default_output());
}

TEST(GuiVoice, WavFilesAreSixteenBitMono) {
  const auto path = std::filesystem::temp_directory_path() / ("voice-" + std::to_string(getpid()) + ".wav");
  // Out-of-range samples are clipped to full scale.
  ASSERT_TRUE(write_wav(path.string(), 22050, std::vector<float>{0.0f, 0.5f, -0.5f, 1.0f, -1.0f, 2.0f}));
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return v;
  };
  ASSERT_EQ(bytes.size(), 44u + 12u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(le(4, 4), 36u + 12u);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le(20, 2), 1u);  // PCM
  EXPECT_EQ(le(22, 2), 1u);  // mono
  EXPECT_EQ(le(24, 4), 22050u);
  EXPECT_EQ(le(28, 4), 44100u);
  EXPECT_EQ(le(34, 2), 16u);
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(le(40, 4), 12u);
  const std::vector<int16_t> want{0, 16384, -16384, 32767, -32767, 32767};
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(static_cast<int16_t>(le(44 + 2 * i, 2)), want[i]) << i;
  vumo::testing::TempDir dir;  // a folder that is not there cannot take the file
  EXPECT_FALSE(write_wav((dir.path() / "missing" / "voice.wav").string(), 22050, {}));
}

TEST(GuiVoice, PortAudioAnswersWithOrWithoutASoundCard) {
  auto host = portaudio_host();
  // Whatever the machine has, asking is safe and opening reports as a value.
  if (auto out = host->default_output(); out && out->config) {
    auto stream = host->open_output(
        *out->config, [](std::span<float>) {}, nullptr);
    if (!stream) {
      EXPECT_FALSE(stream.error().empty());
    }
  }
  (void)host->default_input();
}

}  // namespace
}  // namespace vumo::gui::voice
