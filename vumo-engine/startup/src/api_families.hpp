#pragma once
// The engine's side of the HTTP API's route families: each creates its
// family's request channels, keeps the sending ends in the API's context and
// inserts the receiving ends as resources for the drains that answer them.
// One file per family.

#include <memory>
#include <optional>

#include "vumo/core/config.hpp"
#include "vumo/ecs/commands.hpp"
#include "vumo/engine/startup/webhook_settings.hpp"
#include "vumo/runtime/api/api_context.hpp"

namespace vumo::engine::startup {

void install_prompt_channels(ecs::Commands& commands, runtime::api::ApiContext& api);
void install_board_channels(ecs::Commands& commands, runtime::api::ApiContext& api);
void install_script_channels(ecs::Commands& commands, runtime::api::ApiContext& api);
void install_relay_channels(ecs::Commands& commands, runtime::api::ApiContext& api);
void install_webhook_channels(ecs::Commands& commands, runtime::api::ApiContext& api);
// The data and secret notices; each part may be absent (no store).
void install_data_channels(ecs::Commands& commands, std::optional<runtime::api::DataPart>& data,
                           std::optional<runtime::api::SecretPart>& secrets);

}  // namespace vumo::engine::startup
