// The canvas in the client's world: where its camera starts, and what a
// swarm switch leaves of the board just left.
#include <gtest/gtest.h>

#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/transport/plugin.hpp"

namespace vumo::gui::canvas {
namespace {

TEST(GuiCanvasSystems, ASwarmSwitchPutsTheCameraBackAndForgetsWhatWasPicked) {
  ecs::App app;
  connection::add_swarm_switching(app);
  add_canvas(app, base::Log());
  auto& model = app.world().get_resource<CanvasState>()->model;
  EXPECT_EQ(model.cam.pan_x, 120.0f);
  EXPECT_EQ(model.cam.pan_y, 120.0f);
  EXPECT_EQ(model.cam.zoom, 1.0f);

  model.cam = Cam{-300, 45, 2.5f};
  model.ui.selection = {"a", "b"};
  model.ui.selected_wire = WireEnds{"a", "b"};
  model.ui.dragging = "a";
  model.ui.wire_from = "b";
  model.ui.marquee = std::array<float, 2>{1, 2};
  model.ui.slot = {true, 3};  // the palette tool stays in hand
  app.world().get_resource<common::ConnectRequest>()->replace(
      common::RemoteTarget{"elsewhere", "http://127.0.0.1:9", true});
  app.update();

  const auto& after = app.world().get_resource<CanvasState>()->model;
  EXPECT_EQ(after.cam.pan_x, 120.0f);
  EXPECT_EQ(after.cam.pan_y, 120.0f);
  EXPECT_EQ(after.cam.zoom, 1.0f);
  EXPECT_TRUE(after.ui.selection.empty());
  EXPECT_FALSE(after.ui.selected_wire);
  EXPECT_FALSE(after.ui.dragging);
  EXPECT_FALSE(after.ui.wire_from);
  EXPECT_FALSE(after.ui.marquee);
  EXPECT_TRUE(after.ui.slot.open);
}

// The step reads the frame's input (here the dropped files), sends what the
// link carries (the camera's view) and leaves the frame it stepped for the
// draw; the draw takes nothing, steps nothing and sends nothing. With the
// graph view up, or without a link, there is nothing to paint.
TEST(GuiCanvasSystems, TheStepTakesTheFramesInputAndTheDrawOnlyPaintsWhatItLeft) {
  ecs::App app;
  add_canvas(app, base::Log());
  ecs::World& world = app.world();
  ui::HeadlessFrame frame(1280, 800);
  frame.run({}, [&] { step_canvas(world); });  // no link yet
  EXPECT_FALSE(world.get_resource<CanvasDrawFrame>()->frame);

  netlink::ProtocolRegistry reg;
  ASSERT_TRUE(net::register_protocol(reg));
  world.insert_resource(std::move(reg));
  const auto link = world.spawn(net::LinkClientConn{}, transport::LinkEnd{transport::LinkSide::Client},
                                transport::Transport{}, transport::Linked{});
  const auto sent = [&] {
    return world.get_mut<transport::Transport>(link).bypass_change_detection().drain_send_queue().size();
  };
  auto& drops = world.get_resource<CanvasDrops>()->files;
  drops.push_back({"notes.txt", std::string("/nonexistent/notes.txt"), std::nullopt});
  const auto last = world.get_resource<CanvasState>()->last.cursor.pos;
  frame.run({.mouse_x = 300, .mouse_y = 300}, [&] { draw_canvas(world); });
  EXPECT_EQ(drops.size(), 1u);  // the draw took nothing
  EXPECT_EQ(sent(), 0u);
  EXPECT_EQ(world.get_resource<CanvasState>()->last.cursor.pos, last);  // nor stepped the model

  frame.run({.mouse_x = 300, .mouse_y = 300}, [&] { step_canvas(world); });
  EXPECT_TRUE(drops.empty());
  EXPECT_GE(sent(), 1u);  // the camera's view, from the step
  frame.run({.mouse_x = 300, .mouse_y = 300}, [&] { draw_canvas(world); });
  EXPECT_EQ(sent(), 0u);
  const auto& held = world.get_resource<CanvasDrawFrame>()->frame;
  ASSERT_TRUE(held);
  EXPECT_EQ(held->pointer.pos, (ui::Vec2{300, 300}));
  EXPECT_EQ(held->canvas.min, (ui::Vec2{0, 36}));  // below the top bar
  EXPECT_TRUE(held->drops.empty() && held->keys.empty());
  EXPECT_TRUE(world.get_resource<CanvasState>()->last.cursor.pos);

  world.insert_resource(ViewMode{1});
  frame.run({}, [&] { step_canvas(world); });
  EXPECT_FALSE(world.get_resource<CanvasDrawFrame>()->frame);
}

}  // namespace
}  // namespace vumo::gui::canvas
