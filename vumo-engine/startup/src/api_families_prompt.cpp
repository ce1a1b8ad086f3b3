#include "api_families.hpp"
#include "vumo/engine/agents/prompt_drains.hpp"
#include "vumo/runtime/wires/prompt_requests.hpp"

namespace vumo::engine::startup {

void install_prompt_channels(ecs::Commands& commands, runtime::api::ApiContext& api) {
  auto [prompt_tx, prompt_rx] = base::make_channel<runtime::wires::ApiPromptRequest>();
  auto [state_tx, state_rx] = base::make_channel<runtime::wires::ApiStateQuery>();
  api.prompts = std::make_shared<const runtime::wires::PromptChannels>(
      runtime::wires::PromptChannels{std::move(prompt_tx), std::move(state_tx)});
  commands.insert_resource(engine::agents::ApiPromptRx{std::move(prompt_rx)});
  commands.insert_resource(engine::agents::ApiStateRx{std::move(state_rx)});
  commands.insert_resource(engine::agents::ApiActorIdentity{api.api_identity});
}

}  // namespace vumo::engine::startup
