#include "vumo/net/link_client_app.hpp"

#include "vumo/netlink/net_packet_link.hpp"
#include "vumo/netlink/registry.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/component_access.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/replication/replication.hpp"
#include "vumo/transport/plugin.hpp"

namespace vumo::net {

base::Result<void> finish_link_protocol(ecs::World& world) {
  auto* protocol = world.get_resource<netlink::ProtocolRegistry>();
  if (!protocol) return base::Err("no protocol registry: the protocol plugin was not added");
  auto& channels = world.init_resource<transport::ChannelRegistry>();
  VUMO_TRY(replication::add_protocol_channels(*protocol, channels));
  world.init_resource<replication::ComponentTable>().add_all<protocol::ReplicatedComponents>();
  return base::Ok();
}

netlink::LinkClientOptions link_client_options(std::chrono::milliseconds connect_timeout) {
  netlink::LinkClientOptions options;
  options.keep_alive = kLinkKeepAlive;
  options.timeout = kLinkClientTimeout;
  options.connect_timeout = connect_timeout;
  options.disconnect_packets = kLinkDisconnectPackets;
  options.thread_name = "vumo-net";
  return options;
}

base::Result<void> add_link_client(ecs::App& app) {
  app.add_plugin(transport::TransportPlugin{});
  app.add_plugin(replication::ReplicationPlugin{});
  app.add_plugin(ProtocolPlugin{});
  return finish_link_protocol(app.world());
}

ecs::Entity attach_link_client(ecs::World& world, std::shared_ptr<netlink::LinkClient> client) {
  auto io = std::make_shared<netlink::NetPacketLink>(client->link());
  const uint64_t id = client->client_id();
  return world.spawn(transport::LinkEnd{transport::LinkSide::Client}, transport::LinkIo{io}, transport::Transport{},
                     transport::Linked{}, replication::PeerId{id}, replication::ReplicationSender{},
                     replication::ReplicationReceiver{}, LinkClientConn{std::move(client)});
}

base::Result<std::unique_ptr<LinkClientApp>, netlink::ConnectFailure> LinkClientApp::connect(
    std::string_view url, const std::vector<uint8_t>& token, std::chrono::milliseconds connect_timeout) {
  std::unique_ptr<LinkClientApp> c(new LinkClientApp());
  if (auto r = add_link_client(c->app_); !r) return netlink::ConnectFailure{false, r.error()};
  const auto* protocol = c->world().get_resource<netlink::ProtocolRegistry>();
  auto client = netlink::LinkClient::connect(url, protocol->fingerprint(), token, link_client_options(connect_timeout));
  if (!client) return std::move(client).take_error();
  c->client_ = std::move(*client);
  c->link_ = attach_link_client(c->world(), c->client_);
  return c;
}

LinkClientApp::~LinkClientApp() {
  if (client_) client_->close();
}

uint64_t LinkClientApp::client_id() const { return client_ ? client_->client_id() : 0; }

bool LinkClientApp::connected() const { return client_ && client_->link() && client_->link()->connected(); }

void LinkClientApp::frame() { app_.update(); }

base::Result<void> LinkClientApp::send_inputs(uint32_t tick, const AvatarInputs& inputs) {
  // The wire refuses an entity whose low half is zero: name our predicted
  // avatar as the engine knows it, or a placeholder until it has arrived.
  WireEntity target{1};
  for (auto [e, r] : world().view<const replication::Replicated>().with<replication::Predicted>()) {
    if (static_cast<uint32_t>(r.remote) != 0) target = WireEntity{r.remote};
  }
  return replication::send_message(world(), link_, kAvatarInputChannel,
                                   AvatarInputMessage{target, tick, {std::optional<AvatarInputs>(inputs)}});
}

}  // namespace vumo::net
