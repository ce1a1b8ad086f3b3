#include "api_families.hpp"
#include "vumo/runtime/wires/webhook_request.hpp"

namespace vumo::engine::startup {

void install_webhook_channels(ecs::Commands& commands, runtime::api::ApiContext& api) {
  auto [tx, rx] = base::make_channel<runtime::wires::InboundWebhookRequest>();
  runtime::wires::WebhookChannels channels{std::move(tx)};
  commands.insert_resource(runtime::wires::WebhookInbox{std::move(rx), channels.waiting});
  api.webhooks = std::make_shared<const runtime::wires::WebhookChannels>(std::move(channels));
}

}  // namespace vumo::engine::startup
