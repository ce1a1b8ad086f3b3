#include "vumo/net/net_protocol_plugin.hpp"

#include <gtest/gtest.h>

#include "vumo/netlink/registry.hpp"

namespace vumo::net {
namespace {

TEST(NetProtocolPlugin, EngineAndClientAppsRegisterIdentically) {
  ecs::App engine;
  engine.insert_resource(netlink::ProtocolRegistry{});  // as the server networking plugins leave it
  engine.add_plugin(NetProtocolPlugin{});
  ecs::App client;
  client.add_plugin(NetProtocolPlugin{});
  auto* e = engine.world().get_resource<netlink::ProtocolRegistry>();
  auto* c = client.world().get_resource<netlink::ProtocolRegistry>();
  ASSERT_NE(e, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(e->components().size(), 43u);
  EXPECT_EQ(e->fingerprint(), c->fingerprint());
  // A unique plugin added again is ignored, so nothing registers twice.
  client.add_plugin(NetProtocolPlugin{});
  EXPECT_EQ(c->messages().size(), e->messages().size());
}

}  // namespace
}  // namespace vumo::net
