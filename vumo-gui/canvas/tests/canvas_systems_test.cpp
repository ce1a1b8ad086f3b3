// The canvas in the client's world: where its camera starts, and what a
// swarm switch leaves of the board just left.
#include <gtest/gtest.h>

#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"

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

}  // namespace
}  // namespace vumo::gui::canvas
