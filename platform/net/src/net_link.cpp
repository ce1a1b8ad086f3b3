#include "vumo/netlink/net_link.hpp"

namespace vumo::netlink {

NetLink::NetLink(uint64_t client_id, UserData user_data, std::string remote_address, LinkLimits limits)
    : client_id_(client_id), user_data_(user_data), remote_address_(std::move(remote_address)), limits_(limits) {}

std::vector<std::vector<uint8_t>> NetLink::take_received() {
  std::lock_guard lk(mu_);
  return std::exchange(received_, {});
}

bool NetLink::send(std::vector<uint8_t> packet) {
  {
    std::lock_guard lk(mu_);
    if (closed_ || close_requested_) return false;
    if (outgoing_.size() >= limits_.max_send_packets) {
      // A peer that reads slower than the world writes would otherwise hold
      // an ever longer queue; it reconnects and starts afresh instead.
      close_requested_ = true;
      close_reason_ = "send queue overflow";
      outgoing_.clear();
    } else {
      outgoing_.push_back(std::move(packet));
    }
  }
  wake();
  std::lock_guard lk(mu_);
  return !close_requested_;
}

std::chrono::nanoseconds NetLink::rtt() const {
  std::lock_guard lk(mu_);
  return rtt_;
}

bool NetLink::connected() const {
  std::lock_guard lk(mu_);
  return !closed_;
}

void NetLink::close(std::string reason) {
  {
    std::lock_guard lk(mu_);
    if (closed_ || close_requested_) return;
    close_requested_ = true;
    close_reason_ = std::move(reason);
  }
  wake();
}

std::string NetLink::close_reason() const {
  std::lock_guard lk(mu_);
  return close_reason_;
}

void NetLink::set_waker(std::function<void()> waker) {
  std::lock_guard lk(mu_);
  waker_ = std::move(waker);
}

bool NetLink::push_received(std::vector<uint8_t> packet) {
  std::lock_guard lk(mu_);
  if (closed_) return false;
  if (received_.size() >= limits_.max_received_packets) return false;
  received_.push_back(std::move(packet));
  return true;
}

std::deque<std::vector<uint8_t>> NetLink::take_outgoing() {
  std::lock_guard lk(mu_);
  return std::exchange(outgoing_, {});
}

void NetLink::set_rtt(std::chrono::nanoseconds rtt) {
  std::lock_guard lk(mu_);
  rtt_ = rtt;
}

bool NetLink::mark_closed(std::string reason) {
  std::lock_guard lk(mu_);
  if (closed_) return false;
  closed_ = true;
  // A reason asked for locally (or an overflow) names the cause better than
  // the connection's end that it brought about.
  if (!close_requested_ || close_reason_.empty()) close_reason_ = std::move(reason);
  outgoing_.clear();
  return true;
}

bool NetLink::close_requested() const {
  std::lock_guard lk(mu_);
  return close_requested_;
}

void NetLink::wake() {
  std::function<void()> w;
  {
    std::lock_guard lk(mu_);
    w = waker_;
  }
  if (w) w();
}

}  // namespace vumo::netlink
