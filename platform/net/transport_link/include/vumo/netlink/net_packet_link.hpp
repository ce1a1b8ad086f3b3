#pragma once
// NetPacketLink: a WebSocket link (NetLink) behind the transport's
// PacketLink, so that a link entity's LinkIo can carry it.
//
//   for (auto& e : server.take_events())
//     if (e.kind == LinkEvent::Connected)
//       spawn(LinkIo{std::make_shared<NetPacketLink>(e.link)}, LinkEnd{LinkSide::Server}, ...);
//
// Promises: nothing is copied beyond handing each received packet's bytes to
// a SharedBytes; a send on a closed link is dropped (the transport learns
// of it through connected()).
#include <memory>

#include "vumo/netlink/net_link.hpp"
#include "vumo/transport/link.hpp"

namespace vumo::netlink {

class NetPacketLink final : public transport::PacketLink {
 public:
  explicit NetPacketLink(std::shared_ptr<NetLink> link) : link_(std::move(link)) {}

  std::vector<transport::SharedBytes> take_received() override;
  void send(std::vector<uint8_t> packet) override;
  transport::Duration rtt() const override { return link_->rtt(); }
  bool connected() const override { return link_->connected(); }

  const std::shared_ptr<NetLink>& link() const { return link_; }

 private:
  std::shared_ptr<NetLink> link_;
};

}  // namespace vumo::netlink
