// The board-command drivers on a hand-made board.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "hand_board.hpp"
#include "vumo/gui/selfcheck/frame.hpp"
#include "vumo/gui/selfcheck/modes.hpp"

namespace vumo::gui::selfcheck {
namespace {

namespace pc = protocol;

struct Board : HandBoard {
  ecs::Entity node(const std::string& id, int32_t x, int32_t y) {
    return app.world().spawn(pc::NodeId{id}, pc::NodeName{id}, pc::GridPos{x, y});
  }
};

TEST(GuiHeadless, CmdRoundtripMovesTheSmallestIdByteWise) {
  Board b;
  b.node("b1", 5, 5);
  b.node("a9", 4, 4);
  b.node("a10", -1, 0);
  install_cmd(b.app);
  EXPECT_EQ(b.frame(), "[NET] sent MoveNode a10 (-1,0) -> (0,1)\n");
  EXPECT_EQ(b.frame(), "");  // waits for the echo
}

TEST(GuiHeadless, BeltsFailWhenASurvivorLosesItsKindDuringTheWindow) {
  Board b;
  b.node("board", 0, 0);
  install_belts(b.app);
  EXPECT_EQ(b.frame(), "[NET] sent 5 belt placements (51,16..20)\n");
  const auto ids = belt_ids(static_cast<uint32_t>(::getpid()));
  std::vector<ecs::Entity> belts;
  for (const auto& id : ids)
    belts.push_back(b.app.world().spawn(pc::NodeId{id}, pc::NodeKindTag{pc::ProtocolNodeKind::Belt}));
  EXPECT_EQ(b.frame(), "[NET] all 5 replicated; deleted adjacent pair [\"" + ids[0] + "\", \"" + ids[1] + "\"]\n");
  b.app.world().despawn(belts[0]);
  b.app.world().despawn(belts[1]);
  EXPECT_EQ(b.frame(), "[NET] deletes echoed; HOLDING 3 survivors for 300 frames\n");
  EXPECT_EQ(b.frame(), "");
  EXPECT_EQ(b.frame(), "");
  b.app.world().remove<pc::NodeKindTag>(belts[3]);
  const std::string out = b.frame();
  EXPECT_NE(out.find("[NET] FAIL: survivor belts LOST FROM REPLICATION 2 frames after the adjacent deletes: [\"" +
                     ids[3] + "\"]"),
            std::string::npos)
      << out;
}

TEST(GuiHeadless, UndoFailsWhenItsUndoMovesTheOtherClientsNode) {
  Board b;
  const auto a = b.node("agent-a", 2, 3);
  const auto other = b.node("agent-b", 12, 8);
  b.app.world().spawn(pc::NodeId{"trig-1"}, pc::TriggerConfig{pc::trigger::Timer{600000, "tick"}},
                      pc::TriggerEnabled{true});
  b.app.world().spawn(pc::WireLink{"agent-b", "agent-a"});
  install_undo(b.app);
  EXPECT_EQ(b.frame(),
            "[NET] canvas replicated (a, b@(12, 8), trigger, wire)\n[NET] sent MoveNode agent-a -> (5, 6)\n");
  *b.app.world().get_mut<pc::GridPos>(a) = pc::GridPos{5, 6};
  EXPECT_EQ(b.frame(), "[NET] move OK; sent Undo\n");
  *b.app.world().get_mut<pc::GridPos>(a) = pc::GridPos{2, 3};
  *b.app.world().get_mut<pc::GridPos>(other) = pc::GridPos{10, 3};
  EXPECT_EQ(b.frame(), "[NET] UNDO-ROUNDTRIP FAIL: A's undo moved B's node\n");
  EXPECT_EQ(b.frame(), "");  // the driver is done
}

TEST(GuiHeadless, ChainEndStateNeedsCharlieAtItsCell) {
  Board b;
  b.node("agent-a", 2, 3);
  b.node("agent-b", 10, 3);
  const auto c = b.app.world().spawn(pc::NodeId{"chain-c"}, pc::NodeName{"CHARLIE"}, pc::GridPos{5, 5});
  b.app.world().spawn(pc::WireLink{"chain-c", "agent-a"});  // the reverse direction counts
  EXPECT_FALSE(chain_end_state(b.app.world()));
  *b.app.world().get_mut<pc::GridPos>(c) = pc::GridPos{6, 7};
  EXPECT_TRUE(chain_end_state(b.app.world()));
}

}  // namespace
}  // namespace vumo::gui::selfcheck
