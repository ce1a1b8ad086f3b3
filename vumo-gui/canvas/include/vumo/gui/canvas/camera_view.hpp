#pragma once
// The board area the canvas shows, told to the engine, which sends a client
// the bugs in and near its view only (a client that tells none gets all).
//
//   report_camera_view(world, camera_view_of(map, canvas));   // every drawn canvas frame
//
// Promises: a CameraView leaves on the command channel when the link is new
// or an edge of the area moved by kCameraViewStep cells or more since the
// view last sent, so panning sends a few small messages, not one a frame;
// nothing without exactly one link.

#include <optional>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/canvas/model.hpp"
#include "vumo/net/messages.hpp"

namespace vumo::gui::canvas {

// The engine sends bugs some cells beyond the view, more than this.
inline constexpr float kCameraViewStep = 0.5f;

// World resource: the view last sent and on which link.
struct CameraViewSent {
  std::optional<ecs::Entity> link;
  net::CameraView view;
};

// The grid area under the canvas rectangle.
net::CameraView camera_view_of(const Mapping& map, const Rect& canvas);

void report_camera_view(ecs::World& world, const net::CameraView& view);

}  // namespace vumo::gui::canvas
