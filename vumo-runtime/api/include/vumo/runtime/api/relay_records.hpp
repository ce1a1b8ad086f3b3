#pragma once
// The relay family: e-mail sent through the hosted control plane's relay, and
// voice-room tokens of the media relay.
//
//   auto [tx, rx] = base::make_channel<EmailSentNotice>();
//   EmailFacility email{relay_config, tools_snapshot, std::move(tx)};
//   api.relay = std::make_shared<RelayChannels>(RelayChannels{std::move(email), nullptr});
//   commands.insert_resource(EmailSentRx{std::move(rx)});        // drained by drain_email_sends
//   commands.insert_resource(ApiEmailToolsPublisher{tools_snapshot});
//
// Promises of the route side:
//   - an EmailSentNotice is sent only after the relay accepted the e-mail
//     (a 2xx answer); it carries neither the full address nor the subject or
//     body;
//   - the relay's bearer secret is sent only over https, or over http to a
//     loopback host; redirects are not followed; at most kRelayAnswerCap
//     bytes of an answer are read.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vumo/base/channel.hpp"
#include "vumo/runtime/api/api_context.hpp"
#include "vumo/runtime/outbound/email_relay_client.hpp"
#include "vumo/media/relay.hpp"

namespace vumo::runtime::api {

// One Email tool node of the board, as the engine publishes it: the node's
// id and name, and its default recipient and sender name when they are not
// blank.
struct ApiEmailTool {
  std::string id;
  std::string name;
  std::optional<std::string> email_default_to;
  std::optional<std::string> email_from_name;
  bool operator==(const ApiEmailTool&) const = default;
};
using EmailToolsSnapshot = SharedSnapshot<std::vector<ApiEmailTool>>;

// One e-mail the relay accepted, for the event chain.
struct EmailSentNotice {
  std::string agent_name;  // the sending agent's name (its node id when the snapshot lacks it)
  std::string agent_node_id;
  std::string tool_node_id;
  std::string to_domain;
  std::optional<std::string> message_id;
  uint64_t subject_len = 0;  // bytes
};

// Present whenever the API is: the relay itself may be unconfigured.
struct EmailFacility {
  std::optional<outbound::EmailRelayConfig> relay;
  std::shared_ptr<EmailToolsSnapshot> tools = std::make_shared<EmailToolsSnapshot>();
  base::Sender<EmailSentNotice> sent;
};

// Held in ApiContext::relay.
struct RelayChannels {
  std::optional<EmailFacility> email;  // absent: the e-mail API is off
  // The media relay's URL, token registry and certificate fingerprint;
  // absent while voice rooms are off.
  std::shared_ptr<const media::CommsHandle> comms;
};

// The engine's ends (resources).
using EmailSentRx = base::ReceiverResource<EmailSentNotice>;
struct ApiEmailToolsPublisher {
  std::shared_ptr<EmailToolsSnapshot> tools;
};

// The text after the last '@'; "invalid" without one or with nothing after it.
std::string email_to_domain(std::string_view address);

}  // namespace vumo::runtime::api
