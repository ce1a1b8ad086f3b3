#include "vumo/gui/canvas/camera_view.hpp"

#include <cmath>

#include "vumo/gui/common/single_entity.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/replication/messages.hpp"

namespace vumo::gui::canvas {

namespace {

bool moved(const net::CameraView& a, const net::CameraView& b) {
  const float edges[] = {a.min_x - b.min_x, a.min_y - b.min_y, a.max_x - b.max_x, a.max_y - b.max_y};
  for (float d : edges)
    if (!(std::fabs(d) < kCameraViewStep)) return true;
  return false;
}

}  // namespace

net::CameraView camera_view_of(const Mapping& map, const Rect& canvas) {
  const auto lo = map.grid_at(canvas.min), hi = map.grid_at(canvas.max);
  return net::CameraView{lo[0], lo[1], hi[0], hi[1]};
}

void report_camera_view(ecs::World& world, const net::CameraView& view) {
  const auto link = common::single_entity(world.view<const net::LinkClientConn>());
  if (!link) return;
  auto& sent = world.init_resource<CameraViewSent>();
  if (sent.link == *link && !moved(view, sent.view)) return;
  if (!replication::send_message(world, *link, net::kCmdChannel, view)) return;
  sent = CameraViewSent{*link, view};
}

}  // namespace vumo::gui::canvas
