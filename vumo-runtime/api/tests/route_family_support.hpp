#pragma once
// Shared by the route-family tests: a stand-in for the engine's drain of a
// request channel, and a raw HTTP exchange for requests a client library
// will not send (repeated headers, bytes outside ASCII).

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "vumo/base/channel.hpp"

namespace vumo::runtime::api::family_testing {

// Answers each request of the channel on a thread of its own with
// `answer`, which may keep, reply to or drop the request's reply sender.
template <class Request>
class StandInDrain {
 public:
  using Answer = std::function<void(Request&)>;
  StandInDrain(base::Receiver<Request> rx, Answer answer)
      : rx_(std::move(rx)), answer_(std::move(answer)), thread_([this](std::stop_token stop) { run(stop); }) {}
  ~StandInDrain() {
    thread_.request_stop();
    thread_.join();
  }
  size_t handled() const {
    std::lock_guard lock(mu_);
    return handled_;
  }

 private:
  void run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      auto request = rx_.recv_for(std::chrono::milliseconds(20));
      if (!request) continue;
      answer_(*request);
      std::lock_guard lock(mu_);
      ++handled_;
    }
  }
  base::Receiver<Request> rx_;
  Answer answer_;
  mutable std::mutex mu_;
  size_t handled_ = 0;
  std::jthread thread_;
};

// Sends `request` as written to 127.0.0.1:`port` and returns everything the
// server sends until it closes (the request should say "Connection: close").
inline std::string raw_http(uint16_t port, const std::string& request) {
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  asio::write(socket, asio::buffer(request));
  std::string out;
  boost::system::error_code ec;
  asio::read(socket, asio::dynamic_buffer(out), ec);
  return out;
}

}  // namespace vumo::runtime::api::family_testing
