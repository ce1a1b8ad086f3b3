#pragma once
// Secrets inside a trigger's configuration (a webhook's secret, the values of
// a fetch's headers) stay with the engine. What leaves it (the replicated
// TriggerConfig, the chain, log lines) carries the mask instead, and a
// configuration that comes back with the mask in a secret's place means
// "keep what is stored", so a client that edits a trigger it was shown
// masked does not overwrite the secret with the mask.
//
//   TriggerConfig shown = masked_trigger_secrets(stored);       // to clients
//   TriggerConfig next = keep_masked_secrets(stored, incoming); // on update
#include <string_view>

#include "vumo/protocol/components.hpp"

namespace vumo::net {

inline constexpr std::string_view kSecretMask = "***";

// The webhook secret (when there is one) and every fetch header value
// replaced by the mask; a timer is returned as it is.
protocol::TriggerConfig masked_trigger_secrets(protocol::TriggerConfig config);

struct UnmaskedTrigger {
  protocol::TriggerConfig config;
  // A masked value had nothing stored to stand for (another strategy, or a
  // header name that was not there): it was left absent or empty.
  bool lost = false;
};

// `incoming` with each masked secret replaced by the stored one: the webhook
// secret by `stored`'s when that is a webhook, the n-th masked header of a
// name by the n-th stored header of that name when `stored` is a fetch.
UnmaskedTrigger keep_masked_secrets(const protocol::TriggerConfig* stored, protocol::TriggerConfig incoming);

}  // namespace vumo::net
