#include "vumo/engine/startup/webhook_dispatch_stand_in.hpp"

namespace vumo::engine::startup {

void webhook_dispatch_system(ecs::OptResMut<runtime::WebhookInbox> inbox) {
  if (!inbox) return;
  for (auto& request : inbox->rx.drain()) request.reply.send(runtime::WebhookReply::kNoLoader);
}

void WebhookStandInPlugin::build(ecs::App& app) {
  app.add_system(ecs::Update, "webhook_dispatch_system", webhook_dispatch_system);
}

}  // namespace vumo::engine::startup
