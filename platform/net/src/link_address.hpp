#pragma once
// Addresses of links: "host:port" / "[v6]:port" for listening, and the
// "ws://host:port[/path]" a client dials.
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "vumo/base/result.hpp"

namespace vumo::netlink {

// Host names are resolved; the first address wins.
base::Result<boost::asio::ip::tcp::endpoint> parse_bind_address(std::string_view address);
// "127.0.0.1:54321" or "[::1]:54321".
std::string endpoint_address(const boost::asio::ip::tcp::endpoint& endpoint);

struct WsUrl {
  std::string host;
  std::string port;
  std::string target = "/";
};
// Only plain "ws://" with a port: links carry no TLS.
base::Result<WsUrl> parse_ws_url(std::string_view url);

}  // namespace vumo::netlink
