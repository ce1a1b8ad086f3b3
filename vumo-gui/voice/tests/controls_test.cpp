// The voice controls in a headless ImGui frame: what each state draws and
// what a click does, the last-heard pruning, and Join and Leave around a real
// comms thread against a stand-in engine (Leave never waits in the frame).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "scoped_env.hpp"
#include "support/stub_http_server.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/voice/controls.hpp"
#include "vumo/gui/voice/status_texts.hpp"
#include "wait_until.hpp"

namespace vumo::gui::voice {
namespace {

using namespace std::chrono_literals;
using ui::PaintOp;

// The status text as the controls read it, under the lock ("" once poisoned).
std::string status_of(Comms& comms) {
  std::string out;
  comms.voice->with_lock([&](VoiceShared& s) { out = s.status; });
  return out;
}

template <class Draw>
auto in_frame(ui::HeadlessFrame& frame, const ui::InputFrame& input, Draw&& draw) {
  VoiceIntent out = VoiceIntent::None;
  frame.run(input, [&] { ui::in_window("bar", {20, 10}, {900, 40}, [&] { out = draw(); }); });
  return out;
}

// A press and release at `at`: the releasing frame's intent.
template <class Draw>
VoiceIntent click(ui::HeadlessFrame& frame, ui::Vec2 at, Draw&& draw) {
  ui::InputFrame in;
  in.mouse_x = at.x + 3;
  in.mouse_y = at.y + 5;
  in_frame(frame, in, draw);
  in.mouse_down[0] = true;
  in_frame(frame, in, draw);
  in.mouse_down[0] = false;
  return in_frame(frame, in, draw);
}

struct Drawn {
  std::vector<PaintOp> texts;
  const PaintOp* find(std::string_view t) const {
    for (const auto& op : texts)
      if (op.text == t) return &op;
    return nullptr;
  }
  std::vector<std::string> words() const {
    std::vector<std::string> out;
    for (const auto& op : texts) out.push_back(op.text);
    return out;
  }
};

Drawn draw(ui::HeadlessFrame& frame, const VoiceSnapshot& snap) {
  ui::RecordingPainter p;
  in_frame(frame, {}, [&] { return voice_controls_view(snap, &p); });
  return Drawn{p.of(PaintOp::Kind::Text)};
}

TEST(GuiVoice, TheControlsDrawEachStateOfTheRoom) {
  ui::HeadlessFrame frame;
  const std::string refusal = "comms.unauthorized \u2014 mint refused: HTTP 401 Unauthorized";
  const struct {
    const char* name;
    VoiceSnapshot snap;
    std::vector<std::string> want;
  } cases[] = {
      {"not joined", {std::string(kVoiceOffStatus), false, {}, false, false, false}, {std::string(kJoinText)}},
      {"leaving", {std::string(kVoiceOffStatus), false, {}, false, true, false}, {std::string(kLeavingText)}},
      {"dialing",
       {std::string(kDialingText), false, {}, true, false, false},
       {std::string(kLeaveText), std::string(kMicOffText)}},
      {"refused",
       {refusal, false, {}, true, false, false},
       {std::string(kLeaveText), std::string(kMicOffText), refusal}},
      {"in room, mic off",
       {std::string(kInRoomMicOff), true, {}, true, false, false},
       {std::string(kLeaveText), std::string(kMicOffText)}},
      {"mic live, one speaker lit",
       {std::string(kInRoomLive), true, {"alice"}, true, false, true},
       {std::string(kLeaveText), "\u25CF1", std::string(kMicLiveText)}},
      {"a refusal text while connected is no label",
       {"comms.unauthorized \u2014 x", true, {"a", "b"}, true, false, false},
       {std::string(kLeaveText), "\u25CF2", std::string(kMicOffText)}},
  };
  for (const auto& c : cases) {
    const Drawn d = draw(frame, c.snap);
    EXPECT_EQ(d.words(), c.want) << c.name;
  }
  const Drawn live = draw(frame, cases[5].snap);
  EXPECT_EQ(live.find("\u25CF1")->colour, theme::kOkSoft);
  EXPECT_EQ(live.find("\u25CF1")->text_size, 10);
  EXPECT_EQ(live.find(std::string(kMicLiveText))->colour, theme::kMicLive);
  EXPECT_EQ(live.find(std::string(kMicLiveText))->text_size, 11);
  const Drawn refused = draw(frame, cases[3].snap);
  EXPECT_EQ(refused.find(refusal)->colour, theme::kRefusal);
  EXPECT_EQ(refused.find(refusal)->text_size, 9);
  EXPECT_EQ(refused.find(std::string(kMicOffText))->colour, theme::kMicOff);
  EXPECT_LT(refused.find(std::string(kLeaveText))->a.x, refused.find(std::string(kMicOffText))->a.x);
}

TEST(GuiVoice, ClicksBecomeIntentsAndLeavingCannotBeJoined) {
  ui::HeadlessFrame frame;
  VoiceSnapshot out{std::string(kVoiceOffStatus), false, {}, false, false, false};
  const ui::Vec2 join_at = draw(frame, out).find(std::string(kJoinText))->a;
  EXPECT_EQ(click(frame, join_at, [&] { return voice_controls_view(out); }), VoiceIntent::Join);
  out.leaving = true;
  EXPECT_EQ(click(frame, join_at, [&] { return voice_controls_view(out); }), VoiceIntent::None);

  VoiceSnapshot in{std::string(kInRoomMicOff), true, {"alice"}, true, false, false};
  const Drawn d = draw(frame, in);
  EXPECT_EQ(click(frame, d.find(std::string(kLeaveText))->a, [&] { return voice_controls_view(in); }),
            VoiceIntent::Leave);
  EXPECT_EQ(click(frame, d.find(std::string(kMicOffText))->a, [&] { return voice_controls_view(in); }),
            VoiceIntent::ToggleMic);
  EXPECT_EQ(click(frame, d.find("\u25CF1")->a, [&] { return voice_controls_view(in); }), VoiceIntent::None);
}

TEST(GuiVoice, TheSnapshotForgetsSpeakersHeardASecondAgo) {
  Comms comms;
  const auto now = std::chrono::steady_clock::now();
  comms.voice->with_lock([&](VoiceShared& s) {
    s.speakers["alice"] = now - 900ms;
    s.speakers["bob"] = now - 1000ms;
    s.connected = true;
  });
  const VoiceSnapshot snap = take_voice_snapshot(comms, now);
  EXPECT_EQ(snap.heard, (std::vector<std::string>{"alice"}));
  EXPECT_TRUE(snap.connected);
  comms.voice->with_lock([](VoiceShared& s) { EXPECT_EQ(s.speakers.count("bob"), 0u); });
}

TEST(GuiVoice, TheMicrophoneSwitchRewritesTheTextOnlyInASession) {
  Comms comms;
  set_comms_status(*comms.voice, std::string(kDialingText));
  apply_voice_intent(comms, VoiceIntent::ToggleMic, "", "");
  EXPECT_TRUE(comms.mic_live->load());
  EXPECT_EQ(status_of(comms), kDialingText);
  comms.voice->with_lock([](VoiceShared& s) { s.connected = true; });
  apply_voice_intent(comms, VoiceIntent::ToggleMic, "", "");
  EXPECT_EQ(status_of(comms), kInRoomMicOff);
  apply_voice_intent(comms, VoiceIntent::ToggleMic, "", "");
  EXPECT_EQ(status_of(comms), kInRoomLive);
}

// Waits (bounded) until the last Join's thread has ended and been let go.
bool settles(Comms& comms) {
  return vumo::testing::wait_until(
      [&] { return !take_voice_snapshot(comms).leaving && (!comms.run || comms.run->ended->load()); }, 4s);
}

TEST(GuiVoice, JoinReportsARefusedTokenAndLeaveNeverWaitsForTheThread) {
  testing::StubHttpServer stub;
  stub.on("POST", "/api/v1/comms/room-token", testing::StubReply{401, R"({"error":"comms.unauthorized"})"});
  stub.start();
  const VoiceBackends fake{common::curl_http_client(), std::make_shared<FakeAudioHost>()};
  Comms comms;

  apply_voice_intent(comms, VoiceIntent::Join, stub.url(), "bad", fake);
  EXPECT_TRUE(comms.joined);
  for (int i = 0; i < 300 && status_of(comms) == kDialingText; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(status_of(comms), "comms.unauthorized \u2014 mint refused: HTTP 401 Unauthorized");
  EXPECT_TRUE(settles(comms));
  EXPECT_TRUE(comms.in_room->load());  // a token failure leaves the room flag to Leave
  apply_voice_intent(comms, VoiceIntent::Leave, "", "");
  EXPECT_EQ(status_of(comms), kVoiceOffStatus);
  EXPECT_FALSE(comms.in_room->load());

  // A Leave while the token request hangs returns at once; the late refusal
  // does not overwrite the Leave's text, and no second thread starts meanwhile.
  stub.on("POST", "/api/v1/comms/room-token", testing::StubReply{401, "{}", 700ms});
  apply_voice_intent(comms, VoiceIntent::Join, stub.url(), "bad", fake);
  const auto before = std::chrono::steady_clock::now();
  apply_voice_intent(comms, VoiceIntent::Leave, "", "");
  EXPECT_LT(std::chrono::steady_clock::now() - before, 50ms);
  EXPECT_TRUE(take_voice_snapshot(comms).leaving);
  apply_voice_intent(comms, VoiceIntent::Join, stub.url(), "bad", fake);
  EXPECT_FALSE(comms.joined);
  EXPECT_TRUE(settles(comms));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 600ms);  // the Leave cut the request short
  EXPECT_EQ(status_of(comms), kVoiceOffStatus);
}

// Only a tone in Hz turns the sound card into the fake devices; anything
// else leaves PortAudio (none given: the Join's thread opens it).
TEST(GuiVoice, TheFakeToneSwitchTakesOnlyAFrequency) {
  const struct {
    std::optional<std::string> value;
    bool fake;
  } cases[] = {{std::nullopt, false}, {"", false},     {"440", true},   {"660.5", true}, {"0", false},
               {"20001", false},      {"440x", false}, {"tone", false}, {"-440", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    vumo::testing::ScopedEnv env;
    if (c.value)
      env.set("VUMO_VOICE_FAKE_TONE", *c.value);
    else
      env.unset("VUMO_VOICE_FAKE_TONE");
    const VoiceBackends backends = client_voice_backends();
    EXPECT_EQ(backends.http, nullptr);
    EXPECT_EQ(backends.audio != nullptr, c.fake);
    if (c.fake) {
      EXPECT_EQ(backends.audio->default_input()->name, "fake microphone");
    }
  }
}

// The speech switch shapes the fake microphone only; without the tone it
// does nothing, and a value that is no number keeps the tone unbroken.
TEST(GuiVoice, TheFakeSpeechSwitchGivesATurnOfToneThenSilence) {
  const auto samples = tone_then_silence(1000, 0.5, 8000, std::chrono::seconds(1));
  ASSERT_EQ(samples.size(), 12000u);
  float loudest = 0;
  for (size_t i = 0; i < 4000; ++i) loudest = std::max(loudest, std::abs(samples[i]));
  EXPECT_NEAR(loudest, 0.5f, 0.01f);
  for (size_t i = 4000; i < samples.size(); ++i) ASSERT_EQ(samples[i], 0.0f) << i;
  EXPECT_EQ(tone_then_silence(440, -1, 8000, std::chrono::seconds(1)).size(), 8000u);

  const struct {
    std::optional<std::string> tone, speech;
    bool fake;
  } cases[] = {{std::nullopt, "2", false}, {"440", "2", true}, {"440", "x", true}, {"440", "291", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speech.value_or("(unset)"));
    vumo::testing::ScopedEnv env;
    if (c.tone)
      env.set("VUMO_VOICE_FAKE_TONE", *c.tone);
    else
      env.unset("VUMO_VOICE_FAKE_TONE");
    env.set("VUMO_VOICE_FAKE_SPEECH_SECONDS", *c.speech);
    EXPECT_EQ(client_voice_backends().audio != nullptr, c.fake);
  }
}

}  // namespace
}  // namespace vumo::gui::voice
