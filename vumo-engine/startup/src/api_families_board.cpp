#include <memory>
#include <utility>

#include "api_families.hpp"
#include "vumo/runtime/api/board_requests.hpp"

namespace vumo::engine::startup {

// The loop-fire channel is answered by the ES drive, once a frame.
void install_board_channels(ecs::Commands& commands, runtime::api::ApiContext& api) {
  auto [channels, inboxes] = runtime::api::make_board_channels();
  auto [fire_tx, fire_rx] = base::make_channel<runtime::api::ApiLoopFireRequest>();
  channels.loop_fire.emplace(std::move(fire_tx));
  commands.insert_resource(runtime::api::ApiLoopFireRx{std::move(fire_rx)});
  api.board = std::make_shared<const runtime::api::BoardChannels>(std::move(channels));
  commands.insert_resource(std::move(inboxes.wire));
  commands.insert_resource(std::move(inboxes.place));
  commands.insert_resource(std::move(inboxes.agent_control));
}

}  // namespace vumo::engine::startup
