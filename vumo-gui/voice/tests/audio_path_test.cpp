// The voice room's audio path without a network: the capture callback's
// down-mix, rate conversion and frame hand-over, the publisher's groups and
// timestamps over a real Opus encoder, and the playout mixer.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "vumo/gui/voice/capture.hpp"
#include "vumo/gui/voice/mixer.hpp"
#include "vumo/gui/voice/publish.hpp"

namespace vumo::gui::voice {
namespace {

struct Capture {
  std::shared_ptr<std::atomic<bool>> in_room = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<std::atomic<bool>> mic_live = std::make_shared<std::atomic<bool>>(true);
  std::shared_ptr<FrameChannel> channel = std::make_shared<FrameChannel>();
  CaptureState state;
  Capture(uint16_t channels, uint32_t rate) : state(capture_state(in_room, mic_live, channel, channels, rate)) {}
  std::vector<PcmFrame> drain() {
    std::vector<PcmFrame> out;
    PcmFrame f;
    while (channel->try_receive(f)) out.push_back(f);
    return out;
  }
};

// Stereo input, left and right at different levels of one sine, in device-sized buffers.
std::vector<float> stereo_tone(uint32_t rate, double hz, size_t instants, size_t from = 0) {
  std::vector<float> out;
  for (size_t i = from; i < from + instants; ++i) {
    const auto v = static_cast<float>(std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
    out.push_back(0.8f * v);
    out.push_back(0.4f * v);
  }
  return out;
}

// Frequency from the rising zero crossings.
double dominant_hz(const std::vector<float>& s, double rate) {
  std::vector<size_t> ups;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i - 1] < 0 && s[i] >= 0) ups.push_back(i);
  if (ups.size() < 2) return 0;
  return rate * static_cast<double>(ups.size() - 1) / static_cast<double>(ups.back() - ups.front());
}

TEST(GuiVoice, CaptureDownMixesAndConvertsStereoDevicesTo48kFrames) {
  for (uint32_t rate : {44100u, 48000u, 96000u}) {
    SCOPED_TRACE(rate);
    Capture c(2, rate);
    const size_t buffer = rate / 100;  // 10 ms device buffers
    std::vector<float> mono;
    size_t frames = 0;
    for (size_t at = 0; at < rate; at += buffer) {  // one second
      on_mic_samples(c.state, stereo_tone(rate, 1000, buffer, at));
      for (const PcmFrame& f : c.drain()) {
        ++frames;
        mono.insert(mono.end(), f.begin(), f.end());
      }
    }
    EXPECT_NEAR(static_cast<double>(frames), 50.0, 1.0);
    EXPECT_NEAR(dominant_hz(mono, 48000), 1000.0, 10.0);
    float peak = 0;
    for (float v : mono) peak = std::max(peak, std::abs(v));
    EXPECT_NEAR(peak, 0.6f, 0.03f);  // the mean of left (0.8) and right (0.4)
    EXPECT_LT(c.state.pending.size(), kFrameSamples);
  }
}

TEST(GuiVoice, CaptureAt48kPassesTheChannelMeanThroughUnchanged) {
  Capture c(2, 48000);
  std::vector<float> in;
  for (size_t i = 0; i < kFrameSamples; ++i) {
    in.push_back(static_cast<float>(i) / 1000.0f);
    in.push_back(0.5f);
  }
  on_mic_samples(c.state, in);
  auto frames = c.drain();
  ASSERT_EQ(frames.size(), 1u);
  // One output per input instant, weighted wholly on the new sample.
  for (size_t i = 0; i < kFrameSamples; ++i)
    EXPECT_FLOAT_EQ(frames[0][i], (static_cast<float>(i) / 1000.0f + 0.5f) / 2);
}

TEST(GuiVoice, CaptureDiscardsWhileMutedAndIgnoresAShortBuffer) {
  Capture c(2, 48000);
  c.mic_live->store(false);
  on_mic_samples(c.state, stereo_tone(48000, 440, 2000));
  EXPECT_TRUE(c.drain().empty());
  EXPECT_TRUE(c.state.pending.empty());
  EXPECT_EQ(c.state.phase, 0);

  c.mic_live->store(true);
  c.state.prev = 0.25f;
  c.state.phase = 0.5;
  on_mic_samples(c.state, std::vector<float>{0.9f});  // fewer samples than channels
  EXPECT_TRUE(c.state.pending.empty());
  EXPECT_EQ(c.state.phase, 0.5);
  EXPECT_EQ(c.state.prev, 0.25f);
}

TEST(GuiVoice, AFullChannelDropsTheNewestFramesWithoutWaiting) {
  Capture c(1, 48000);
  for (int n = 0; n < 70; ++n) {  // each frame a level of its own
    std::vector<float> frame(kFrameSamples, static_cast<float>(n) / 100.0f);
    on_mic_samples(c.state, frame);
  }
  auto frames = c.drain();
  ASSERT_EQ(frames.size(), kChannelFrames);
  EXPECT_FLOAT_EQ(frames.front()[kFrameSamples - 1], 0.0f);
  EXPECT_FLOAT_EQ(frames.back()[kFrameSamples - 1], 0.63f);  // 64..69 were dropped

  c.channel->close_receiver();  // the publisher is gone: later frames are dropped too
  on_mic_samples(c.state, std::vector<float>(kFrameSamples, 0.5f));
  EXPECT_TRUE(c.drain().empty());
}

// The track as the publisher wrote it.
struct RecordedTrack final : TrackWriter {
  struct Written {
    uint64_t group;
    uint64_t ts;
  };
  std::vector<Written> frames;
  std::vector<uint64_t> groups;
  std::optional<uint64_t> current;
  int refuse_group_at = -1;  // start_group call number that fails
  int fail_write_at = -1;    // frame write number that fails
  int starts = 0, writes = 0;
  base::Result<void> start_group(uint64_t sequence) override {
    if (starts++ == refuse_group_at) {
      current.reset();
      return base::Err("no stream credit");
    }
    groups.push_back(sequence);
    current = sequence;
    return {};
  }
  base::Result<void> write_frame(uint64_t ts, std::string payload) override {
    if (writes++ == fail_write_at) return base::Err("stream reset");
    EXPECT_FALSE(payload.empty());
    frames.push_back({*current, ts});
    return {};
  }
  void end_group() override { current.reset(); }
};

PcmFrame tone_frame(size_t n) {
  PcmFrame f;
  for (size_t i = 0; i < kFrameSamples; ++i)
    f[i] = 0.3f * static_cast<float>(
                      std::sin(2 * std::numbers::pi * 440 * static_cast<double>(n * kFrameSamples + i) / 48000));
  return f;
}

TEST(GuiVoice, PublishedFramesStepBy20msWithANewGroupEvery50) {
  auto pub = MicPublisher::create();
  ASSERT_TRUE(pub) << pub.error();
  RecordedTrack track;
  for (size_t n = 0; n < 120; ++n) pub->publish(tone_frame(n), track);
  ASSERT_EQ(track.frames.size(), 120u);
  EXPECT_EQ(track.groups, (std::vector<uint64_t>{0, 1, 2}));
  for (size_t n = 0; n < 120; ++n) {
    EXPECT_EQ(track.frames[n].ts, 20 * n);
    EXPECT_EQ(track.frames[n].group, n / 50) << n;
  }
  EXPECT_EQ(track.frames[50].ts, 1000u);
}

TEST(GuiVoice, APublishFailureKeepsTheCadence) {
  {  // a refused group: its frames are counted but not sent until the next group
    auto pub = MicPublisher::create();
    RecordedTrack track;
    track.refuse_group_at = 0;
    for (size_t n = 0; n < 60; ++n) pub->publish(tone_frame(n), track);
    ASSERT_EQ(track.frames.size(), 10u);
    EXPECT_EQ(track.frames.front().ts, 1000u);
  }
  {  // a failed write starts a new group at once; the counter still moves
    auto pub = MicPublisher::create();
    RecordedTrack track;
    track.fail_write_at = 3;
    for (size_t n = 0; n < 6; ++n) pub->publish(tone_frame(n), track);
    EXPECT_EQ(track.groups, (std::vector<uint64_t>{0, 1}));
    ASSERT_EQ(track.frames.size(), 5u);
    EXPECT_EQ(track.frames[3].ts, 80u);
    EXPECT_EQ(track.frames[3].group, 1u);
    EXPECT_EQ(pub->counter(), 6u);
  }
}

TEST(GuiVoice, EncodedFramesDecodeBackToTheTone) {
  auto pub = MicPublisher::create();
  auto dec = VoiceDecoder::create();
  ASSERT_TRUE(pub && dec);
  struct Keep final : TrackWriter {
    std::vector<std::string> packets;
    base::Result<void> start_group(uint64_t) override { return {}; }
    base::Result<void> write_frame(uint64_t, std::string p) override {
      packets.push_back(std::move(p));
      return {};
    }
    void end_group() override {}
  } keep;
  for (size_t n = 0; n < 50; ++n) pub->publish(tone_frame(n), keep);
  std::vector<float> out;
  for (const auto& p : keep.packets) {
    auto pcm = dec->decode(p);
    ASSERT_TRUE(pcm) << pcm.error();
    out.insert(out.end(), pcm->begin(), pcm->end());
  }
  EXPECT_NEAR(dominant_hz(std::vector<float>(out.begin() + 4800, out.end()), 48000), 440.0, 5.0);
  auto lost = dec->decode("");  // a lost packet is concealed
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->size(), kFrameSamples);
}

size_t queued(VoiceMixer& m, const std::string& who) {
  return m.with_sources([&](auto& s) { return s.at(who).samples.size(); });
}

TEST(GuiVoice, ASourcePlaysFromIts2880thSampleAndRestsWhenDry) {
  auto mixer = std::make_shared<VoiceMixer>();
  PlayoutState out = playout_state(mixer, 1, 48000);
  std::vector<float> buf(480);
  push_decoded_samples(*mixer, "alice", std::vector<float>(kPrimeSamples - 1, 0.5f));
  on_playout_buffer(out, buf);
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0.0f), 480);
  EXPECT_EQ(queued(*mixer, "alice"), kPrimeSamples - 1);

  push_decoded_samples(*mixer, "alice", std::vector<float>{0.5f});
  std::vector<float> all(kPrimeSamples + 10);
  on_playout_buffer(out, all);
  // At 48 kHz each instant shows the sample mixed the instant before.
  EXPECT_EQ(all[0], 0.0f);
  EXPECT_FLOAT_EQ(all[1], 0.5f);
  EXPECT_FLOAT_EQ(all[kPrimeSamples], 0.5f);
  EXPECT_EQ(all[kPrimeSamples + 1], 0.0f);
  EXPECT_FALSE(mixer->with_sources([](auto& s) { return s.at("alice").primed; }));

  push_decoded_samples(*mixer, "alice", std::vector<float>(100, 0.5f));  // dry again: waits for 60 ms
  std::fill(buf.begin(), buf.end(), 1.0f);
  on_playout_buffer(out, buf);
  EXPECT_EQ(std::count(buf.begin(), buf.end(), 0.0f), 480);
  EXPECT_EQ(queued(*mixer, "alice"), 100u);
}

TEST(GuiVoice, AQueueHoldsAtMostTwoSecondsDroppingTheOldest) {
  VoiceMixer mixer;
  std::vector<float> first(kQueueCapSamples, 0.1f);
  first[0] = 0.9f;
  push_decoded_samples(mixer, "bob", first);
  push_decoded_samples(mixer, "bob", std::vector<float>(kFrameSamples, 0.2f));
  EXPECT_EQ(queued(mixer, "bob"), kQueueCapSamples);
  mixer.with_sources([](auto& s) {
    EXPECT_FLOAT_EQ(s.at("bob").samples.front(), 0.1f);
    EXPECT_FLOAT_EQ(s.at("bob").samples.back(), 0.2f);
  });
}

TEST(GuiVoice, TwoFullScaleSourcesClampAndEveryChannelGetsTheMix) {
  auto mixer = std::make_shared<VoiceMixer>();
  push_decoded_samples(*mixer, "a", std::vector<float>(kPrimeSamples, 1.0f));
  push_decoded_samples(*mixer, "b", std::vector<float>(kPrimeSamples, 0.5f));
  PlayoutState out = playout_state(mixer, 2, 48000);
  std::vector<float> buf(2 * 100);
  on_playout_buffer(out, buf);
  for (size_t i = 2; i < buf.size(); ++i) EXPECT_FLOAT_EQ(buf[i], 1.0f) << i;

  // A 44.1 kHz device consumes 48/44.1 mixed samples per instant.
  auto m2 = std::make_shared<VoiceMixer>();
  push_decoded_samples(*m2, "a", std::vector<float>(kQueueCapSamples, 0.25f));
  PlayoutState slow = playout_state(m2, 1, 44100);
  std::vector<float> second(44100);
  on_playout_buffer(slow, second);
  EXPECT_NEAR(static_cast<double>(kQueueCapSamples - queued(*m2, "a")), 48000.0, 2.0);
}

}  // namespace
}  // namespace vumo::gui::voice
