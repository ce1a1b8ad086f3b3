#include "vumo/http/server.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <charconv>

#include "server_core.hpp"
#include "vumo/base/thread.hpp"

namespace vumo::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

base::Result<tcp::endpoint> resolve_bind_address(std::string_view address) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return base::Err("no port in the address");
  std::string_view host = address.substr(0, colon);
  std::string_view port_text = address.substr(colon + 1);
  unsigned port = 0;
  auto [end, perr] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || perr != std::errc{} || end != port_text.data() + port_text.size() || port > 65535) {
    return base::Err("invalid port '{}'", port_text);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) return base::Err("no host in the address");

  boost::system::error_code ec;
  auto ip = asio::ip::make_address(std::string(host), ec);
  if (!ec) return tcp::endpoint(ip, static_cast<unsigned short>(port));

  asio::io_context ioc;
  tcp::resolver resolver(ioc);
  auto results = resolver.resolve(std::string(host), std::string(port_text), ec);
  if (ec) return base::Err(ec.message());
  if (results.empty()) return base::Err("'{}' resolves to no address", host);
  return results.begin()->endpoint();
}

base::Result<std::unique_ptr<Server>> Server::start(std::string_view bind_address, Router router,
                                                    ServerOptions options) {
  auto endpoint = resolve_bind_address(bind_address);
  if (!endpoint) return base::Err("failed to bind {}: {}", bind_address, endpoint.error());
  auto core = std::make_unique<detail::ServerCore>(std::move(router), std::move(options));
  auto local = core->bind(*endpoint);
  if (!local) return base::Err("failed to bind {}: {}", bind_address, local.error());
  return std::unique_ptr<Server>(new Server(std::move(core), *local));
}

Server::Server(std::unique_ptr<detail::ServerCore> core, tcp::endpoint local) : core_(std::move(core)), local_(local) {
  for (size_t i = 0; i < core_->threads(); ++i) {
    threads_.push_back(base::spawn_named(core_->options().thread_name, [c = core_.get(), i] { c->run(i); }));
  }
}

Server::~Server() { stop(); }

std::string Server::local_address() const { return endpoint_text(local_); }

void Server::stop() {
  if (threads_.empty()) return;
  core_->request_stop();
  for (auto& t : threads_) t.join();
  threads_.clear();
}

}  // namespace vumo::http
