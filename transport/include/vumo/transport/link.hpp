#pragma once
// The packet link under a transport: whatever carries one peer's packets
// (WebSocket links, an in-memory pipe in tests). A link owner moves packets
// between a PacketLink and the queues of the link's Link component once per
// frame: received packets before the transport's receive pass, packets to
// send after its send pass.

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "vumo/transport/bytes.hpp"
#include "vumo/transport/ids.hpp"

namespace vumo::transport {

class PacketLink {
 public:
  virtual ~PacketLink() = default;
  // Packets that arrived since the last call, oldest first.
  virtual std::vector<SharedBytes> take_received() = 0;
  virtual void send(std::vector<uint8_t> packet) = 0;
  // The link's current round-trip-time estimate (0 while unknown).
  virtual Duration rtt() const = 0;
  virtual bool connected() const = 0;
};

// One direction-pair of an in-memory link: what one end sends, the other
// takes. Both ends share the pipes; no thread safety (tests, one thread).
class MemoryLink final : public PacketLink {
 public:
  // Two connected ends.
  static std::pair<std::shared_ptr<MemoryLink>, std::shared_ptr<MemoryLink>> pair(Duration rtt = Duration{0});

  std::vector<SharedBytes> take_received() override;
  void send(std::vector<uint8_t> packet) override;
  Duration rtt() const override { return rtt_; }
  bool connected() const override { return !*closed_; }
  void close() { *closed_ = true; }
  void set_rtt(Duration rtt) { rtt_ = rtt; }

 private:
  using Pipe = std::deque<SharedBytes>;
  MemoryLink(std::shared_ptr<Pipe> in, std::shared_ptr<Pipe> out, std::shared_ptr<bool> closed, Duration rtt)
      : in_(std::move(in)), out_(std::move(out)), closed_(std::move(closed)), rtt_(rtt) {}
  std::shared_ptr<Pipe> in_;
  std::shared_ptr<Pipe> out_;
  std::shared_ptr<bool> closed_;
  Duration rtt_;
};

}  // namespace vumo::transport
