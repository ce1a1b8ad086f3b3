#pragma once
// NetLink: one accepted (or connected) link as the world sees it. The
// network thread fills it with received packets and empties its send queue;
// the world, once per frame, takes what arrived and queues what to send.
//
//   for (auto& packet : link->take_received()) transport_in(packet);
//   if (!link->send(std::move(packet))) ...;     // closed, or the queue overflowed
//   if (!link->connected()) forget(link->client_id(), link->close_reason());
//
// Promises:
// - Both queues are bounded (LinkLimits). A receive queue the world does not
//   drain, or a send queue the network cannot empty, closes the link ("receive
//   queue overflow", "send queue overflow"); nothing grows without bound.
// - Every member may be called from any thread. Identity (client id, user
//   data, remote address) never changes after the link is handed out.
// - Once closed a link stays closed: send() refuses, take_received() hands out
//   what arrived before, close_reason() says why.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vumo/netlink/connect_token.hpp"

namespace vumo::netlink {

struct LinkLimits {
  size_t max_frame_bytes = 64 * 1024;  // a larger frame closes the link
  size_t max_received_packets = 4096;  // waiting for the world
  size_t max_send_packets = 4096;      // waiting for the network
};

class NetLink {
 public:
  NetLink(uint64_t client_id, UserData user_data, std::string remote_address, LinkLimits limits);
  NetLink(const NetLink&) = delete;
  NetLink& operator=(const NetLink&) = delete;

  uint64_t client_id() const { return client_id_; }
  const UserData& user_data() const { return user_data_; }
  const std::string& remote_address() const { return remote_address_; }

  // Packets that arrived since the last call, oldest first.
  std::vector<std::vector<uint8_t>> take_received();
  // Queues one packet; false (and nothing queued) once the link is closed.
  bool send(std::vector<uint8_t> packet);
  std::chrono::nanoseconds rtt() const;
  bool connected() const;
  // Asks the network side to disconnect (the peer is told); idempotent.
  void close(std::string reason = "closed locally");
  std::string close_reason() const;

  // ---- the network side ----
  // Called (on the network thread's behalf) whenever work is queued for it.
  void set_waker(std::function<void()> waker);
  // False when the receive queue was full: the link is then closed.
  bool push_received(std::vector<uint8_t> packet);
  std::deque<std::vector<uint8_t>> take_outgoing();
  void set_rtt(std::chrono::nanoseconds rtt);
  // Marks the link closed with `reason` unless it already is; true the first time.
  bool mark_closed(std::string reason);
  bool close_requested() const;

 private:
  void wake();

  const uint64_t client_id_;
  const UserData user_data_;
  const std::string remote_address_;
  const LinkLimits limits_;

  mutable std::mutex mu_;
  std::vector<std::vector<uint8_t>> received_;
  std::deque<std::vector<uint8_t>> outgoing_;
  std::function<void()> waker_;
  std::chrono::nanoseconds rtt_{0};
  bool closed_ = false;
  bool close_requested_ = false;
  std::string close_reason_;
};

}  // namespace vumo::netlink
