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
//
// rtt() is the round trip as the transport meets it: the network's (measured
// by keep-alives, which the peer answers at once) plus the time a peer holds
// a packet before its acknowledgement can leave and be read, which is up to
// one frame on each side. The transport declares a packet lost after 1.5
// round trips and resends reliable messages after as long; on the network's
// round trip alone (a fraction of a millisecond on loopback) every packet
// would count as lost before its acknowledgement could arrive, and the
// replication, which waits for acknowledgements, would send its whole state
// again every time.
#include <chrono>
#include <memory>

#include "vumo/netlink/net_link.hpp"
#include "vumo/transport/link.hpp"

namespace vumo::netlink {

// Two frames at 64 Hz: the peer's frame and ours.
inline constexpr std::chrono::microseconds kDefaultAckAllowance{31'250};

class NetPacketLink final : public transport::PacketLink {
 public:
  explicit NetPacketLink(std::shared_ptr<NetLink> link, std::chrono::nanoseconds ack_allowance = kDefaultAckAllowance)
      : link_(std::move(link)), ack_allowance_(ack_allowance) {}

  std::vector<transport::SharedBytes> take_received() override;
  void send(std::vector<uint8_t> packet) override;
  transport::Duration rtt() const override { return link_->rtt() + ack_allowance_; }
  bool connected() const override { return link_->connected(); }

  const std::shared_ptr<NetLink>& link() const { return link_; }

 private:
  std::shared_ptr<NetLink> link_;
  std::chrono::nanoseconds ack_allowance_;
};

}  // namespace vumo::netlink
