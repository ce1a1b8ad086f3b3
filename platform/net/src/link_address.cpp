#include "link_address.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/url/parse.hpp>
#include <fmt/format.h>

#include <charconv>

namespace vumo::netlink {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

base::Result<tcp::endpoint> parse_bind_address(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return base::Err("no port in the address");
  std::string_view host = address.substr(0, colon);
  const std::string_view port_text = address.substr(colon + 1);
  unsigned port = 0;
  auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || end != port_text.data() + port_text.size() || port > 65535)
    return base::Err("bad port {}", port_text);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  boost::system::error_code aec;
  auto ip = asio::ip::make_address(std::string(host), aec);
  if (!aec) return tcp::endpoint(ip, static_cast<uint16_t>(port));
  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  auto found = resolver.resolve(std::string(host), std::string(port_text), aec);
  if (aec || found.empty()) return base::Err("cannot resolve {}", host);
  return found.begin()->endpoint();
}

std::string endpoint_address(const tcp::endpoint& ep) {
  return ep.address().is_v6() ? fmt::format("[{}]:{}", ep.address().to_string(), ep.port())
                              : fmt::format("{}:{}", ep.address().to_string(), ep.port());
}

base::Result<WsUrl> parse_ws_url(std::string_view url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return base::Err("bad URL {}", url);
  if (parsed->scheme() != "ws") return base::Err("not a ws:// URL: {}", url);
  if (!parsed->has_port() || parsed->host().empty()) return base::Err("no host and port in {}", url);
  WsUrl out;
  out.host = parsed->host_address();
  out.port = parsed->port();
  out.target = parsed->encoded_path().empty() ? "/" : std::string(parsed->encoded_path());
  return out;
}

}  // namespace vumo::netlink
