#pragma once
// NetProtocolPlugin: registers the protocol (protocol.hpp) into the app's
// ProtocolRegistry resource, creating the resource when the networking
// plugins added before it have not. Engine and client add it at the same
// place among their plugins. A failed registration stops the program at
// start-up: the two ends could not talk anyway.
#include <string>

#include "vumo/ecs/app.hpp"

namespace vumo::net {

class NetProtocolPlugin : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "vumo::net::NetProtocolPlugin"; }
};

}  // namespace vumo::net
