#include "vumo/netlink/net_packet_link.hpp"

namespace vumo::netlink {

std::vector<transport::SharedBytes> NetPacketLink::take_received() {
  auto packets = link_->take_received();
  std::vector<transport::SharedBytes> out;
  out.reserve(packets.size());
  for (auto& p : packets) out.emplace_back(std::move(p));
  return out;
}

void NetPacketLink::send(std::vector<uint8_t> packet) { (void)link_->send(std::move(packet)); }

}  // namespace vumo::netlink
