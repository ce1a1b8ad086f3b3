#pragma once
// The webhook dispatcher's stand-in, in the slot of the wire runtime's
// WebhookPlugin until its dispatcher lands: every inbound webhook is answered
// "no loader" in the frame that takes it out of the WebhookInbox, so a caller
// gets 404 "no matching webhook loader" instead of waiting out the reply
// time-out.

#include <string>

#include "vumo/ecs/app.hpp"
#include "vumo/ecs/params.hpp"
#include "vumo/runtime/webhook_request.hpp"

namespace vumo::engine::startup {

// Update: takes every waiting request and answers it kNoLoader. Does nothing
// without an inbox.
void webhook_dispatch_system(ecs::OptResMut<runtime::WebhookInbox> inbox);

class WebhookStandInPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "WebhookPlugin"; }
};

}  // namespace vumo::engine::startup
