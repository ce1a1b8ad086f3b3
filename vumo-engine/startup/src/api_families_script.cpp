#include "api_families.hpp"
#include "vumo/runtime/api/script_requests.hpp"

namespace vumo::engine::startup {

void install_script_channels(ecs::Commands& commands, runtime::api::ApiContext& api) {
  auto [tx, rx] = base::make_channel<runtime::api::ApiScriptRequest>();
  api.scripts = std::make_shared<const runtime::api::ScriptChannels>(runtime::api::ScriptChannels{std::move(tx)});
  commands.insert_resource(runtime::api::ApiScriptRx{std::move(rx)});
}

}  // namespace vumo::engine::startup
