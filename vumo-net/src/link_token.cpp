#include "vumo/net/link_token.hpp"

#include "vumo/netlink/connect_token.hpp"
#include "vumo/base/clock.hpp"

namespace vumo::net {

namespace {}  // namespace

base::Result<std::vector<uint8_t>> mint_link_token(const Key32& key, const LinkTokenRequest& request) {
  netlink::UserData data{};
  if (!request.user_data.empty()) {
    auto packed = netlink::pack_user_data(request.user_data);
    if (!packed) return base::Err("user data longer than {} bytes", netlink::kUserDataBytes);
    data = *packed;
  }
  netlink::ConnectGrant grant;
  grant.protocol_id = kProtocolId;
  grant.client_id = request.client_id;
  grant.timeout_seconds = static_cast<uint32_t>(kLinkClientTimeout.count() / 1000);
  grant.user_data = data;
  const uint64_t now = request.now_ms ? request.now_ms : base::unix_now_ms();
  if (request.lifetime_ms == 0) {
    // Expired from the start: lived one millisecond, a second ago.
    return netlink::mint_connect_token(key, grant, now >= 1000 ? now - 1000 : 0, 1);
  }
  return netlink::mint_connect_token(key, grant, now, request.lifetime_ms);
}

}  // namespace vumo::net
