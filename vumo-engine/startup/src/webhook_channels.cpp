#include "api_families.hpp"
#include "vumo/runtime/webhook_request.hpp"

namespace vumo::engine::startup {

void install_webhook_channels(ecs::Commands& commands, runtime::ApiContext& api) {
  auto [tx, rx] = base::make_channel<runtime::InboundWebhookRequest>();
  runtime::WebhookChannels channels{std::move(tx)};
  commands.insert_resource(runtime::WebhookInbox{std::move(rx), channels.waiting});
  api.webhooks = std::make_shared<const runtime::WebhookChannels>(std::move(channels));
}

}  // namespace vumo::engine::startup
