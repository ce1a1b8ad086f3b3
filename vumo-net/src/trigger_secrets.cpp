#include "vumo/net/trigger_secrets.hpp"

#include <map>
#include <string>

namespace vumo::net {

protocol::TriggerConfig masked_trigger_secrets(protocol::TriggerConfig config) {
  if (auto* hook = std::get_if<protocol::trigger::Webhook>(&config)) {
    if (hook->secret) hook->secret = std::string(kSecretMask);
  } else if (auto* fetch = std::get_if<protocol::trigger::HttpFetch>(&config)) {
    for (auto& header : fetch->headers) header.second = std::string(kSecretMask);
  }
  return config;
}

UnmaskedTrigger keep_masked_secrets(const protocol::TriggerConfig* stored, protocol::TriggerConfig incoming) {
  UnmaskedTrigger out;
  if (auto* hook = std::get_if<protocol::trigger::Webhook>(&incoming)) {
    if (hook->secret == kSecretMask) {
      const auto* was = stored ? std::get_if<protocol::trigger::Webhook>(stored) : nullptr;
      hook->secret = was ? was->secret : std::nullopt;
      out.lost = !hook->secret;
    }
  } else if (auto* fetch = std::get_if<protocol::trigger::HttpFetch>(&incoming)) {
    const auto* was = stored ? std::get_if<protocol::trigger::HttpFetch>(stored) : nullptr;
    std::map<std::string, size_t> seen;  // masked headers of a name so far
    for (auto& [name, value] : fetch->headers) {
      if (value != kSecretMask) continue;
      size_t nth = seen[name]++;
      value.clear();
      bool found = false;
      if (was) {
        for (const auto& [n, v] : was->headers) {
          if (n != name) continue;
          if (nth-- == 0) {
            value = v;
            found = true;
            break;
          }
        }
      }
      out.lost = out.lost || !found;
    }
  }
  out.config = std::move(incoming);
  return out;
}

}  // namespace vumo::net
