#include "vumo/net/net_protocol_plugin.hpp"

#include <cstdio>
#include <cstdlib>

#include "vumo/net/protocol.hpp"
#include "vumo/netlink/registry.hpp"

namespace vumo::net {

void NetProtocolPlugin::build(ecs::App& app) {
  auto& registry = app.world().init_resource<netlink::ProtocolRegistry>();
  if (auto r = register_protocol(registry); !r) {
    std::fprintf(stderr, "called `Result::unwrap()` on an `Err` value: %s\n", r.error().c_str());
    std::abort();
  }
}

}  // namespace vumo::net
