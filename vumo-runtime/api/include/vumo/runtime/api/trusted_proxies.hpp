#pragma once
// TrustedProxies: the reverse proxies whose X-Forwarded-For header is
// believed, and the caller a request comes from by that rule.
//
//   std::vector<std::string> bad;
//   auto proxies = TrustedProxies::parse("127.0.0.1, 10.0.0.0/8", &bad);   // VUMO_TRUSTED_PROXIES
//   auto caller = forwarded_caller(req.peer.address(), forwarded_for_values(req), proxies);
//
// Promises:
// - Entries are addresses or prefixes ("10.0.0.0/8", "fd00::/8"), separated
//   by commas, blanks around them ignored; an entry that is neither is left
//   out and handed back in `bad`. IPv4-mapped IPv6 addresses count as IPv4.
// - The caller is the peer unless the peer is trusted. From a trusted peer
//   the header's entries are read from the right (the end each proxy
//   appends to), skipping trusted ones; the first untrusted address is the
//   caller. An entry that is no address ends the walk at the hop before it,
//   and a header of trusted entries alone names its leftmost one. So only a
//   trusted proxy can put words in a caller's mouth, and whatever a client
//   wrote before the proxies' own entries never counts.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "vumo/http/request.hpp"

namespace vumo::runtime::api {

class TrustedProxies {
 public:
  TrustedProxies() = default;
  static TrustedProxies parse(std::string_view text, std::vector<std::string>* bad = nullptr);

  bool empty() const { return nets_.empty(); }
  bool trusts(const boost::asio::ip::address& address) const;

 private:
  struct Net {
    boost::asio::ip::address base;
    unsigned prefix = 0;  // bits
  };
  std::vector<Net> nets_;
};

// The values of every X-Forwarded-For line of the request, in order.
std::vector<std::string_view> forwarded_for_values(const http::Request& req);

boost::asio::ip::address forwarded_caller(const boost::asio::ip::address& peer,
                                          const std::vector<std::string_view>& forwarded_for,
                                          const TrustedProxies& proxies);

}  // namespace vumo::runtime::api
