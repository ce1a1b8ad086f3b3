#include "vumo/netlink/link_client.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket.hpp>

#include <future>
#include <optional>
#include <thread>

#include "link_address.hpp"
#include "link_session.hpp"
#include "vumo/base/thread.hpp"
#include "vumo/netlink/link_frames.hpp"

namespace vumo::netlink {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using detail::no_throw;

using ConnectResult = base::Result<std::shared_ptr<NetLink>, ConnectFailure>;

class LinkClient::Core {
 public:
  explicit Core(LinkClientOptions options) : options_(std::move(options)) {}
  ~Core() { close(); }

  ConnectResult connect(WsUrl url, std::string fingerprint, std::vector<uint8_t> token) {
    std::promise<ConnectResult> done;
    auto answer = done.get_future();
    asio::co_spawn(ioc_, dial(std::move(url), std::move(fingerprint), std::move(token), done), asio::detached);
    thread_ = base::spawn_named(options_.thread_name, [this] { ioc_.run(); });
    auto result = answer.get();
    if (result) link_ = *result;
    return result;
  }

  void close() {
    if (link_) link_->close("closed locally");
    if (thread_.joinable()) thread_.join();
  }

  std::shared_ptr<NetLink> link_;

 private:
  asio::awaitable<void> dial(WsUrl url, std::string fingerprint, std::vector<uint8_t> token,
                             std::promise<ConnectResult>& done) {
    auto fail = [&](bool refused, std::string reason) { done.set_value(ConnectFailure{refused, std::move(reason)}); };
    tcp::resolver resolver(ioc_);
    auto [rec, found] = co_await resolver.async_resolve(url.host, url.port, no_throw);
    if (rec) co_return fail(false, "cannot resolve " + url.host + ": " + rec.message());

    auto ws = std::make_unique<detail::WsStream>(ioc_);
    auto& tcp_layer = beast::get_lowest_layer(*ws);
    tcp_layer.expires_after(options_.connect_timeout);
    auto [cec, ep] = co_await tcp_layer.async_connect(found, no_throw);
    if (cec) co_return fail(false, "cannot connect: " + cec.message());
    boost::system::error_code ignored;
    tcp_layer.socket().set_option(tcp::no_delay(true), ignored);
    const std::string host = url.host + ":" + std::to_string(ep.port());
    auto [hec] = co_await ws->async_handshake(host, url.target, no_throw);
    if (hec) co_return fail(false, "WebSocket upgrade failed: " + hec.message());

    ws->binary(true);
    auto [wec, wn] = co_await ws->async_write(asio::buffer(request_frame(fingerprint, token)), no_throw);
    if (wec) co_return fail(false, "connection lost: " + wec.message());
    beast::flat_buffer buf;
    ws->read_message_max(options_.limits.max_frame_bytes);
    auto [aec, an] = co_await ws->async_read(buf, no_throw);
    if (aec == websocket::error::closed) co_return fail(true, std::string(ws->reason().reason.c_str()));
    if (aec) co_return fail(false, "connection lost: " + aec.message());
    auto data = buf.cdata();
    auto client_id = read_accept(std::span<const uint8_t>(static_cast<const uint8_t*>(data.data()), data.size()));
    if (!client_id) co_return fail(false, "unexpected answer to the connect request");

    auto link = std::make_shared<NetLink>(*client_id, UserData{}, endpoint_address(ep), options_.limits);
    detail::SessionTimings timings{options_.keep_alive, options_.timeout, options_.disconnect_packets,
                                   std::chrono::milliseconds(1000)};
    auto session = std::make_shared<detail::LinkSession>(std::move(*ws), link, timings, nullptr);
    session->start();
    done.set_value(link);
  }

  LinkClientOptions options_;
  asio::io_context ioc_{1};
  std::jthread thread_;
};

LinkClient::LinkClient(std::unique_ptr<Core> core) : core_(std::move(core)) {}
LinkClient::~LinkClient() = default;

base::Result<std::unique_ptr<LinkClient>, ConnectFailure> LinkClient::connect(std::string_view url,
                                                                              std::string_view fingerprint,
                                                                              std::span<const uint8_t> token,
                                                                              LinkClientOptions options) {
  auto parsed = parse_ws_url(url);
  if (!parsed) return ConnectFailure{false, parsed.error()};
  auto core = std::make_unique<Core>(std::move(options));
  auto linked =
      core->connect(std::move(*parsed), std::string(fingerprint), std::vector<uint8_t>(token.begin(), token.end()));
  if (!linked) return std::move(linked).take_error();
  return std::unique_ptr<LinkClient>(new LinkClient(std::move(core)));
}

const std::shared_ptr<NetLink>& LinkClient::link() const { return core_->link_; }
uint64_t LinkClient::client_id() const { return core_->link_->client_id(); }
void LinkClient::close() { core_->close(); }

}  // namespace vumo::netlink
