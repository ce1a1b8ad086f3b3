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
  (void)stt->result_tx.send(voice::DictationTranscript{"agent-1", " hello world "});
  hooks->deliver_dictation(world);
  EXPECT_TRUE(std::holds_alternative<voice::DictationIdle>(stt->state));
  EXPECT_EQ(voice::take_dictation_transcript(*stt, "agent-1"), "hello world");
}

}  // namespace
}  // namespace vumo::gui::panels
