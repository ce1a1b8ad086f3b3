#include "api_families.hpp"
#include "vumo/runtime/script_requests.hpp"

namespace vumo::engine::startup {

void install_script_channels(ecs::Commands& commands, runtime::ApiContext& api) {
  auto [tx, rx] = base::make_channel<runtime::ApiScriptRequest>();
  api.scripts = std::make_shared<const runtime::ScriptChannels>(runtime::ScriptChannels{std::move(tx)});
  commands.insert_resource(runtime::ApiScriptRx{std::move(rx)});
}

}  // namespace vumo::engine::startup
