#pragma once
// A blocking HTTP/1.1 client for the server tests: every call is bounded by
// a generous deadline, so a server that never answers fails the test instead
// of hanging it.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vumo::http::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using Reply = bhttp::response<bhttp::string_body>;

inline constexpr std::chrono::seconds kPatience{20};

class TestClient {
 public:
  // `source`: the local address to connect from (any loopback address).
  explicit TestClient(const asio::ip::tcp::endpoint& server, std::optional<asio::ip::address> source = std::nullopt)
      : stream_(ioc_) {
    if (source) {
      beast::error_code ec;
      stream_.socket().open(server.protocol(), ec);
      if (!ec) stream_.socket().bind({*source, 0}, ec);
    }
    stream_.expires_after(kPatience);
    stream_.async_connect(server, [this](beast::error_code ec) { ec_ = ec; });
    drive();
    connect_failed_ = static_cast<bool>(ec_);
  }

  bool connected() const { return !connect_failed_; }

  // Writes bytes as they are (a request, part of one, or anything else).
  beast::error_code send_raw(std::string_view bytes) {
    beast::error_code out;
    stream_.expires_after(kPatience);
    asio::async_write(stream_, asio::buffer(bytes), [&](beast::error_code ec, size_t) { out = ec; });
    drive();
    return out;
  }

  beast::error_code send(bhttp::request<bhttp::string_body> req) {
    if (req[bhttp::field::host].empty()) req.set(bhttp::field::host, "127.0.0.1");
    req.prepare_payload();
    beast::error_code out;
    stream_.expires_after(kPatience);
    bhttp::async_write(stream_, req, [&](beast::error_code ec, size_t) { out = ec; });
    drive();
    return out;
  }

  // The next response, or nullopt (last_error() says why: end_of_stream when
  // the server closed the connection).
  std::optional<Reply> read() {
    Reply res;
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    stream_.expires_after(kPatience);
    bhttp::async_read(stream_, buffer_, parser, [&](beast::error_code ec, size_t) { ec_ = ec; });
    drive();
    if (ec_) return std::nullopt;
    return parser.release();
  }

  std::optional<Reply> request(bhttp::verb method, std::string target, std::string body = {}) {
    bhttp::request<bhttp::string_body> req{method, target, 11};
    req.body() = std::move(body);
    if (send(std::move(req))) return std::nullopt;
    return read();
  }

  // Raw bytes until `needle` has been seen (true) or the connection ends or
  // the patience runs out (false). Everything read is kept in text().
  bool read_until(std::string_view needle) {
    while (text_.find(needle) == std::string::npos) {
      if (!read_some()) return false;
    }
    return true;
  }
  // Raw bytes until the server closes the connection: true on a clean end
  // of stream or reset, false when the patience runs out first.
  bool read_until_closed() {
    while (read_some()) {
    }
    return ec_ != beast::error::timeout;
  }
  const std::string& text() const { return text_; }
  beast::error_code last_error() const { return ec_; }
  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

 private:
  bool read_some() {
    char chunk[4096];
    size_t got = 0;
    if (buffer_.size() > 0) {
      auto data = buffer_.data();
      text_.append(static_cast<const char*>(data.data()), data.size());
      buffer_.consume(buffer_.size());
      return true;
    }
    stream_.expires_after(kPatience);
    stream_.async_read_some(asio::buffer(chunk), [&](beast::error_code ec, size_t n) {
      ec_ = ec;
      got = n;
    });
    drive();
    text_.append(chunk, got);
    return !ec_;
  }
  void drive() {
    ioc_.restart();
    ioc_.run();
  }

  asio::io_context ioc_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  beast::error_code ec_;
  std::string text_;
  bool connect_failed_ = false;
};

}  // namespace vumo::http::testing
