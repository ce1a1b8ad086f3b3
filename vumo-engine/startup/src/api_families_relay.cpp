#include "api_families.hpp"
#include "vumo/runtime/api/relay_records.hpp"

namespace vumo::engine::startup {

// The relay settings are read again here rather than handed in: the start-up
// has already logged its decision about them, and the settings cannot have
// changed within the frame.
void install_relay_channels(ecs::Commands& commands, runtime::api::ApiContext& api) {
  const EnvLookup env = process_environment();
  const auto decided = resolve_email_relay(env, resolve_owner_org(env));
  runtime::api::EmailFacility email;
  if (decided.relay) {
    email.relay =
        runtime::outbound::EmailRelayConfig{decided.relay->url, decided.relay->secret, decided.relay->owner_org};
  }
  auto [tx, rx] = base::make_channel<runtime::api::EmailSentNotice>();
  email.sent = std::move(tx);
  commands.insert_resource(runtime::api::ApiEmailToolsPublisher{email.tools});
  commands.insert_resource(runtime::api::EmailSentRx{std::move(rx)});
  // Voice rooms join later: the comms step adds the relay's handle once the
  // relay runs; until then the room-token route answers "comms.unavailable".
  api.relay =
      std::make_shared<const runtime::api::RelayChannels>(runtime::api::RelayChannels{std::move(email), nullptr});
}

}  // namespace vumo::engine::startup
