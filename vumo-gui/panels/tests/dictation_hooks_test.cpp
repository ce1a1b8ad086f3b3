// The side panel's dictation slot: results taken in each frame, the
// shortcut's toggle reaching the one SttPanel.
#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "vumo/gui/panels/dictation_hooks.hpp"
#include "vumo/gui/panels/side_panel.hpp"
#include "vumo/gui/voice/dictation.hpp"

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
  const auto t0 = voice::SteadyClock::time_point{} + std::chrono::hours(1);
  voice::SttPanel stt;
  stt.status = "nothing transcribed";
  DictationView idle = dictation_view_of(stt, "a", true, M::Authorized, t0);
  EXPECT_TRUE(idle.available && idle.enabled && idle.asked);
  EXPECT_EQ(idle.mode, MicMode::Idle);
  EXPECT_EQ(idle.error, "nothing transcribed");
  EXPECT_FALSE(dictation_view_of(stt, "a", false, M::Authorized, t0).available) << "no key";
  EXPECT_FALSE(dictation_view_of(stt, "a", true, M::Denied, t0).available);
  EXPECT_FALSE(dictation_view_of(stt, "a", true, M::NotDetermined, t0).asked);

  stt.state = voice::DictationRecording{"a", t0 - std::chrono::milliseconds(65500)};
  stt.meter->set_level(0.25f);
  const DictationView rec = dictation_view_of(stt, "a", true, M::Authorized, t0);
  EXPECT_EQ(rec.mode, MicMode::Recording);
  EXPECT_TRUE(rec.enabled);
  EXPECT_FLOAT_EQ(rec.level, 0.25f);
  EXPECT_EQ(rec.seconds, 65);
  const DictationView other = dictation_view_of(stt, "b", true, M::Authorized, t0);
  EXPECT_EQ(other.mode, MicMode::Idle);
  EXPECT_FALSE(other.enabled);
  EXPECT_FALSE(other.seconds);

  stt.state = voice::DictationTranscribing{"a"};
  EXPECT_EQ(dictation_view_of(stt, "a", true, M::Authorized, t0).mode, MicMode::Transcribing);
  EXPECT_FALSE(dictation_view_of(stt, "b", true, M::Authorized, t0).enabled);
}

}  // namespace
}  // namespace vumo::gui::panels
