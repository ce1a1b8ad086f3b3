#pragma once
// Transport: the per-link state of the message transport. It holds one
// sender per channel this side sends on and one receiver per channel it
// receives on, the packet builder with the header bookkeeping, the priority
// manager and the table that ties sent packets to the messages they carried.
//
// Twice per frame the link's owner drives it: receive_pass() with the packets
// the link received (before the application's update), send_pass() for the
// packets to hand to the link (after it). Neither pass fails outward: errors
// are logged, counted in stats(), and the pass goes on.
//
// Everything a peer or a producer can grow is bounded (TransportLimits): a
// refusal is an error value or a counted, logged drop, never silent.
//
// It logs through the base::Log it is given, tagged "transport", and hands
// that log on to every sender, receiver and packet part it builds.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "vumo/transport/channel_registry.hpp"
#include "vumo/transport/errors.hpp"
#include "vumo/transport/log.hpp"
#include "vumo/transport/packet_builder.hpp"
#include "vumo/transport/priority_manager.hpp"
#include "vumo/transport/receivers.hpp"
#include "vumo/transport/senders.hpp"

namespace vumo::transport {

struct SenderEntry {
  ChannelMode mode;
  std::vector<MessageId> acked_ids;  // acknowledged during the latest receive pass
  std::vector<MessageId> lost_ids;   // reported lost during the latest receive pass
  std::vector<MessageId> sent_ids;   // admitted by the latest send pass (limiting enabled)
  std::string channel_name;
  ChannelSender sender;
  ChannelId channel_id = 0;
};

struct TransportLimits {
  SenderLimits sender;
  ReceiveLimits receive;
  size_t max_send_queue = 65536;  // messages waiting for the next send pass
};

struct TransportStats {
  uint64_t packets_received = 0;   // accepted whole
  uint64_t packets_rejected = 0;   // malformed or refused; not acknowledged
  uint64_t packets_discarded = 0;  // behind a rejected packet in the same frame
  uint64_t messages_refused = 0;   // by a receiver (fragment checks, limits, missing id)
  uint64_t packets_sent = 0;
  uint64_t bytes_sent = 0;
  uint64_t send_errors = 0;  // queued messages that could not reach a sender
};

struct QueuedMessage {
  ChannelKind kind;
  SharedBytes bytes;
  float priority = 1.0f;
};

// The bounded multi-producer queue of messages for the next send pass.
class SendQueue {
 public:
  explicit SendQueue(size_t capacity) : capacity_(capacity) {}
  TransportResult<> push(QueuedMessage m);
  std::deque<QueuedMessage> take_all();
  void put_back_front(std::deque<QueuedMessage> items);
  void close();
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::deque<QueuedMessage> items_;
  size_t capacity_;
  bool closed_ = false;
};

// A producer's end of a transport's send queue; may be used from any thread.
// After a reset of the transport it reports "disconnected".
class SendQueueSender {
 public:
  explicit SendQueueSender(std::shared_ptr<SendQueue> q) : q_(std::move(q)) {}
  TransportResult<> send(ChannelKind kind, SharedBytes bytes, float priority = 1.0f) {
    return q_->push({kind, std::move(bytes), priority});
  }

 private:
  std::shared_ptr<SendQueue> q_;
};

// Which end of a link a transport serves; decides which directions of the
// registry become senders and receivers.
enum class LinkSide { Client, Server };

struct FrameTime {
  Instant now{0};     // elapsed real time since start
  Duration delta{0};  // since the previous frame
};

class Transport {
 public:
  explicit Transport(PriorityConfig config = {}, TransportLimits limits = {}, const base::Log& log = default_log());
  Transport(Transport&&) = default;
  Transport& operator=(Transport&&) = default;

  // ---- channels ----
  base::Result<void> add_sender_from_registry(const ChannelRegistry& registry, ChannelKind kind);
  base::Result<void> add_receiver_from_registry(const ChannelRegistry& registry, ChannelKind kind);
  // Senders and receivers for every registered channel by its direction.
  base::Result<void> add_channels(const ChannelRegistry& registry, LinkSide side);

  // ---- sending ----
  // Straight into the channel's sender; the id it gave the message.
  TransportResult<std::optional<MessageId>> send_to_channel(ChannelKind kind, SharedBytes bytes, float priority = 1.0f);
  // Into the send queue, taken by the next send pass.
  TransportResult<> queue_message(ChannelKind kind, SharedBytes bytes, float priority = 1.0f);
  SendQueueSender send_queue_sender() const { return SendQueueSender(send_queue_); }
  // Everything in the send queue, for a host client that bypasses packets.
  std::deque<QueuedMessage> drain_send_queue() { return send_queue_->take_all(); }

  // ---- receiving ----
  std::optional<DeliveredMessage> read_message(ChannelId channel);

  // ---- the two passes ----
  void receive_pass(FrameTime time, Duration rtt, std::vector<SharedBytes> packets,
                    const std::function<void(Tick)>& on_packet_received = {});
  std::vector<std::vector<uint8_t>> send_pass(FrameTime time, Tick tick, const ChannelRegistry& registry);

  // Fresh senders, receivers, packet state and queue for the same channels.
  void reset(const ChannelRegistry& registry);

  // ---- inspection ----
  std::map<ChannelKind, SenderEntry>& senders() { return senders_; }
  SenderEntry* sender_entry(ChannelKind kind);
  std::map<ChannelId, ChannelReceiver>& receivers() { return receivers_; }
  PacketBuilder& packet_builder() { return builder_; }
  PriorityManager& priority_manager() { return priority_; }
  const PriorityConfig& priority_config() const { return priority_.config(); }
  const TransportStats& stats() const { return stats_; }
  const ReassemblyBudget& reassembly_budget() const { return *budget_; }
  size_t packets_awaiting_ack() const { return packet_map_.size(); }
  size_t fragmented_awaiting_ack() const { return fragment_progress_.size(); }
  size_t send_queue_size() const { return send_queue_->size(); }
  const base::Log& log() const { return log_; }

 private:
  struct FragmentProgress {
    std::vector<bool> acked;
    FragmentIndex left = 0;
  };
  using FragmentKey = std::pair<ChannelKind, MessageId>;

  void update_senders_and_receivers(FrameTime time, Duration rtt);
  void report_lost_packets();
  bool receive_packet(const SharedBytes& packet, const std::function<void(Tick)>& on_packet_received);
  void apply_acks(Instant now);
  void take_send_queue();
  TransportResult<std::optional<MessageId>> accept_into(SenderEntry& entry, SharedBytes bytes, float priority);
  base::Result<void> register_packet_acks(const OutgoingPacket& packet, const ChannelRegistry& registry);

  base::Log log_;  // first: the parts below are built with it
  std::map<ChannelKind, SenderEntry> senders_;
  std::map<ChannelId, ChannelReceiver> receivers_;
  PacketBuilder builder_;
  PriorityManager priority_;
  TransportLimits limits_;
  std::shared_ptr<ReassemblyBudget> budget_;
  std::shared_ptr<SendQueue> send_queue_;
  std::unordered_map<PacketId, std::vector<std::pair<ChannelKind, MessageAck>>> packet_map_;
  std::map<FragmentKey, FragmentProgress> fragment_progress_;
  TransportStats stats_;
  // Packets with messages recorded since the last header was prepared. A
  // header acknowledges only the newest 33 ids, so a larger burst gets
  // header-only packets in between, sent with the next pass; a pass with
  // nothing to send still sends one header when this is not zero.
  size_t received_since_header_ = 0;
  std::vector<std::vector<uint8_t>> pending_ack_packets_;
  Instant last_receive_time_{0};
  Tick last_tick_ = 0;
};

Transport new_transport(PriorityConfig config = {});
inline void reset_transport(Transport& transport, const ChannelRegistry& registry) { transport.reset(registry); }

}  // namespace vumo::transport
