// The side panel's dictation slot: results taken in each frame, the
// shortcut's toggle reaching the one SttPanel.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "scoped_env.hpp"
#include "side_panel_fixture.hpp"
#include "vumo/gui/panels/dictation_hooks.hpp"
#include "vumo/gui/panels/side_panel.hpp"
#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/voice/audio_devices.hpp"
#include "vumo/gui/voice/dictation.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::panels {
namespace {

TEST(GuiDictation, TheSidePanelHooksReachTheOneSttPanel) {
  testing::ScopedEnv env;
  env.unset(voice::kSttKeyVar);
  ecs::App app;
  add_side_panel(app);
  add_dictation(app);
  auto& world = app.world();
  auto* hooks = world.get_resource<SidePanelHooks>();
  auto* stt = world.get_resource<voice::SttPanel>();
  ASSERT_TRUE(hooks && stt && hooks->deliver_dictation && hooks->toggle_dictation);

  hooks->toggle_dictation(world, "agent-1");
  EXPECT_EQ(stt->status, std::string(voice::kNoSttKey));

  stt->state = voice::DictationTranscribing{"agent-1"};
  (void)stt->results.tx.send(voice::DictationTranscript{"agent-1", " hello world "});
  hooks->deliver_dictation(world);
  EXPECT_TRUE(std::holds_alternative<voice::DictationIdle>(stt->state));
  ASSERT_TRUE(hooks->take_dictation_transcript && hooks->dictation_view && hooks->dictation_status);
  EXPECT_EQ(hooks->take_dictation_transcript(world, "agent-1"), "hello world");
  EXPECT_EQ(hooks->take_dictation_transcript(world, "agent-1"), std::nullopt);
  hooks->dictation_status(world, "no running session");
  EXPECT_EQ(hooks->dictation_view(world, "agent-1").error, "no running session");
  hooks->dictation_status(world, "");
  EXPECT_EQ(stt->status, std::nullopt);
}

// The button's state from the one panel, for the node it is drawn for.
TEST(GuiDictation, TheButtonShowsThePanelsStateForItsOwnNode) {
  using M = voice::MicAuthorization;
  const voice::MicAccess opens{M::Authorized, voice::MicProblem::None, ""};
  const auto t0 = voice::SteadyClock::time_point{} + std::chrono::hours(1);
  voice::SttPanel stt;
  stt.status = "nothing transcribed";
  DictationView idle = dictation_view_of(stt, "a", true, opens, t0);
  EXPECT_TRUE(idle.available && idle.enabled && idle.asked && idle.have_key);
  EXPECT_FALSE(idle.mic_notice);
  EXPECT_EQ(idle.mode, MicMode::Idle);
  EXPECT_EQ(idle.error, "nothing transcribed");
  EXPECT_FALSE(dictation_view_of(stt, "a", false, opens, t0).available) << "no key";
  EXPECT_FALSE(dictation_view_of(stt, "a", true, {}, t0).asked);

  stt.state = voice::DictationRecording{"a", t0 - std::chrono::milliseconds(65500)};
  stt.meter->set_level(0.25f);
  const DictationView rec = dictation_view_of(stt, "a", true, opens, t0);
  EXPECT_EQ(rec.mode, MicMode::Recording);
  EXPECT_TRUE(rec.enabled);
  EXPECT_FLOAT_EQ(rec.level, 0.25f);
  EXPECT_EQ(rec.seconds, 65);
  const DictationView other = dictation_view_of(stt, "b", true, opens, t0);
  EXPECT_EQ(other.mode, MicMode::Idle);
  EXPECT_FALSE(other.enabled);
  EXPECT_FALSE(other.seconds);

  stt.state = voice::DictationTranscribing{"a"};
  EXPECT_EQ(dictation_view_of(stt, "a", true, opens, t0).mode, MicMode::Transcribing);
  EXPECT_FALSE(dictation_view_of(stt, "b", true, opens, t0).enabled);
}

// With a key and the microphone off, the notice stands instead of the
// button; it opens the sound settings only where the check found them.
TEST(GuiDictation, AnOffMicrophoneShowsTheNoticeInsteadOfTheButton) {
  using M = voice::MicAuthorization;
  const voice::MicAccess busy{M::Denied, voice::MicProblem::WontOpen, "Device unavailable"};
  const voice::MicAccess none{M::Denied, voice::MicProblem::NoDevice, ""};
  const auto t0 = voice::SteadyClock::time_point{} + std::chrono::hours(1);
  struct Case {
    std::string name;
    voice::MicAccess mic;
    bool key, settings;
    std::optional<std::string> notice;
  };
  const std::vector<Case> cases = {
      {"busy, settings", busy, true, true, voice::mic_notice_text(busy, true)},
      {"busy, no settings", busy, true, false, voice::mic_notice_text(busy, false)},
      {"no device", none, true, true, voice::mic_notice_text(none, true)},
      {"no key", busy, false, true, std::nullopt},
      {"opens", {M::Authorized, voice::MicProblem::None, ""}, true, true, std::nullopt},
      {"not yet checked", {}, true, true, std::nullopt},
  };
  for (const auto& c : cases) {
    voice::SttPanel stt;
    if (c.settings) stt.mic.settings = voice::SoundSettings{{"/usr/bin/pavucontrol", "--tab=4"}};
    const DictationView v = dictation_view_of(stt, "a", c.key, c.mic, t0);
    EXPECT_EQ(v.mic_notice, c.notice) << c.name;
    EXPECT_EQ(v.mic_settings, c.notice && c.settings) << c.name;
    EXPECT_EQ(v.available, c.key && c.mic.status != M::Denied) << c.name;
  }
}

// A context node in the windowed client's panel, with a key and a
// microphone that will not open: the check runs off the frame, the notice
// replaces the button, and a click on it opens the sound settings only
// while the desktop has a settings program.
TEST(GuiDictation, TheContextInspectorShowsTheNoticeWhenTheMicrophoneWillNotOpen) {
  namespace pc = protocol;
  vumo::testing::TempDir bin;
  const auto pavucontrol = bin.path() / "pavucontrol";
  std::ofstream(pavucontrol) << "#!/bin/sh\nexit 0\n";
  std::filesystem::permissions(pavucontrol, std::filesystem::perms::owner_all);
  testing::ScopedEnv env;
  env.set(voice::kSttKeyVar, "k");
  env.set("PATH", bin.path().string());
  ecs::App app;
  add_side_panel(app);
  add_dictation(app);
  auto& world = app.world();
  voice::FakeAudioOptions refused;
  refused.refuse_input_open = true;
  auto& stt = *world.get_resource<voice::SttPanel>();
  stt.audio = std::make_shared<voice::FakeAudioHost>(refused);
  int opened = 0;
  auto& hooks = *world.get_resource<SidePanelHooks>();
  ASSERT_TRUE(hooks.open_mic_settings);
  hooks.open_mic_settings = [&](ecs::World&) { ++opened; };
  const auto e =
      world.spawn(pc::NodeId{"c1"}, pc::NodeName{"notes"}, pc::GridPos{1, 2}, pc::GridSize{1, 1}, pc::NodeStyle{});
  world.insert(e, pc::NodeKindTag{NodeKind::Context});
  world.insert_resource(canvas::canvas_state_at_start(base::Log()));
  world.get_resource<canvas::CanvasState>()->model.ui.selection = {"c1"};
  ui::HeadlessFrame frame{1280, 800};
  const auto step = [&](const ui::InputFrame& in) { frame.run(in, [&] { draw_side_panel(world); }); };
  // Frames until the panel's view holds `want` (the check answers on its worker).
  const auto frames_until = [&](const std::function<bool(const DictationView&)>& want) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    while (!want(hooks.dictation_view(world, "c1")) && std::chrono::steady_clock::now() < until) {
      step(at(-1, -1));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return want(hooks.dictation_view(world, "c1"));
  };
  const auto clicks_open = [&] {
    opened = 0;
    for (float y = 60; y < 400 && opened == 0; y += 4) {
      step(at(1000, y, true));
      step(at(1000, y, false));
      step(at(-1, -1));
    }
    return opened > 0;
  };

  ASSERT_TRUE(frames_until([](const DictationView& v) { return v.mic_notice && v.mic_settings; }))
      << "no notice with the settings for a microphone that will not open";
  EXPECT_FALSE(hooks.dictation_view(world, "c1").available) << "no button while the notice stands";
  EXPECT_EQ(stt.mic.last.detail, "the fake microphone refuses to open");
  EXPECT_TRUE(clicks_open()) << "no click on the notice opened the settings";

  std::filesystem::remove(pavucontrol);
  ASSERT_TRUE(frames_until([](const DictationView& v) { return v.mic_notice && !v.mic_settings; }))
      << "the check again did not drop the settings program that went";
  EXPECT_FALSE(clicks_open()) << "the notice opened settings the desktop does not have";

  stt.audio = std::make_shared<voice::FakeAudioHost>();
  EXPECT_TRUE(frames_until([](const DictationView& v) { return !v.mic_notice && v.available; }))
      << "the notice stayed after the microphone came back";
}

}  // namespace
}  // namespace vumo::gui::panels
