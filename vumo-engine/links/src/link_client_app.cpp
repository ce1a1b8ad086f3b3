#include "vumo/engine/links/link_client_app.hpp"

#include <fmt/format.h>

#include "vumo/engine/links/link_server.hpp"
#include "vumo/netlink/net_packet_link.hpp"
#include "vumo/netlink/registry.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/transport/plugin.hpp"

namespace vumo::engine::links {

base::Result<std::unique_ptr<ClientApp>, netlink::ConnectFailure> ClientApp::connect(
    std::string_view url, const std::vector<uint8_t>& token, std::chrono::milliseconds connect_timeout) {
  std::unique_ptr<ClientApp> c(new ClientApp());
  c->app_.add_plugin(transport::TransportPlugin{});
  c->app_.add_plugin(replication::ReplicationPlugin{});
  c->app_.add_plugin(ProtocolPlugin{});
  if (auto r = finish_link_protocol(c->world()); !r) return netlink::ConnectFailure{false, r.error()};
  const auto* protocol = c->world().get_resource<netlink::ProtocolRegistry>();
  netlink::LinkClientOptions options;
  options.keep_alive = kKeepAlive;
  options.timeout = kClientTimeout;
  options.connect_timeout = connect_timeout;
  options.disconnect_packets = kDisconnectPackets;
  options.thread_name = "vumo-net";
  auto client = netlink::LinkClient::connect(url, protocol->fingerprint(), token, options);
  if (!client) return std::move(client).take_error();
  c->client_ = std::move(*client);
  auto io = std::make_shared<netlink::NetPacketLink>(c->client_->link());
  c->link_ = c->world().spawn(transport::LinkEnd{transport::LinkSide::Client}, transport::LinkIo{io},
                              transport::Transport{}, transport::Linked{},
                              replication::PeerId{c->client_->client_id()}, replication::ReplicationSender{},
                              replication::ReplicationReceiver{});
  return c;
}

ClientApp::~ClientApp() {
  if (client_) client_->close();
}

uint64_t ClientApp::client_id() const { return client_ ? client_->client_id() : 0; }

bool ClientApp::connected() const { return client_ && client_->link() && client_->link()->connected(); }

void ClientApp::frame() { app_.update(); }

base::Result<void> ClientApp::send_inputs(uint32_t tick, const net::AvatarInputs& inputs) {
  // The wire refuses an entity whose low half is zero: name our predicted
  // avatar as the engine knows it, or a placeholder until it has arrived.
  net::WireEntity target{1};
  for (auto [e, r] : world().view<const replication::Replicated>().with<replication::Predicted>()) {
    if (static_cast<uint32_t>(r.remote) != 0) target = net::WireEntity{r.remote};
  }
  return replication::send_message(world(), link_, net::kAvatarInputChannel,
                                   net::AvatarInputMessage{target, tick, {std::optional<net::AvatarInputs>(inputs)}});
}

}  // namespace vumo::engine::links
