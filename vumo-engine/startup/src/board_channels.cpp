#include <memory>
#include <utility>

#include "api_families.hpp"
#include "vumo/runtime/board_requests.hpp"

namespace vumo::engine::startup {

// No loop-fire channel: nothing in the engine answers a loop fire yet, and a
// sender nobody drains would leave every fire waiting out its time-out.
void install_board_channels(ecs::Commands& commands, runtime::ApiContext& api) {
  auto [channels, inboxes] = runtime::make_board_channels();
  api.board = std::make_shared<const runtime::BoardChannels>(std::move(channels));
  commands.insert_resource(std::move(inboxes.wire));
  commands.insert_resource(std::move(inboxes.place));
  commands.insert_resource(std::move(inboxes.agent_control));
}

}  // namespace vumo::engine::startup
