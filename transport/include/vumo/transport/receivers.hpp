#pragma once
// Channel receivers: each takes the messages of its channel as packets bring
// them, drops what it already delivered or holds, reassembles fragments and
// yields messages in the order its mode promises.
//
// Reliable receivers key their buffers by an unwrapped 64-bit sequence
// number (the id's distance from the receiver's reference id), never by the
// wrapping id order. Every buffer is bounded by
// ReceiveLimits::max_buffered_messages; a message beyond it is refused with
// BufferFull (the receive pass then leaves its packet unacknowledged, so a
// reliable peer sends it again).

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <variant>

#include "vumo/transport/channel.hpp"
#include "vumo/transport/errors.hpp"
#include "vumo/transport/fragmentation.hpp"
#include "vumo/transport/senders.hpp"

namespace vumo::transport {

struct ReceivedMessage {
  MessageData data;
  Tick remote_tick = 0;
};

struct DeliveredMessage {
  Tick tick = 0;
  SharedBytes bytes;
  std::optional<MessageId> id;
};

// Success, or why the message was refused.
using RecvStatus = std::optional<ChannelReceiveError>;

// Modes 0 and 1: every message, in arrival order, no id needed.
class UnorderedUnreliableReceiver {
 public:
  explicit UnorderedUnreliableReceiver(std::shared_ptr<ReassemblyBudget> budget = nullptr,
                                       base::Log log = default_log());
  RecvStatus buffer_recv(ReceivedMessage message);
  std::optional<DeliveredMessage> read_message();
  void update(Instant now);  // current time, and stale fragments dropped
  size_t buffered() const { return queue_.size(); }
  const FragmentReceiver& fragments() const { return fragments_; }

 private:
  FragmentReceiver fragments_;
  std::deque<DeliveredMessage> queue_;
  Instant now_{0};
  size_t limit_;
};

// Mode 2: drops messages older than the newest id seen.
class SequencedUnreliableReceiver {
 public:
  explicit SequencedUnreliableReceiver(std::shared_ptr<ReassemblyBudget> budget = nullptr,
                                       base::Log log = default_log());
  RecvStatus buffer_recv(ReceivedMessage message);
  std::optional<DeliveredMessage> read_message();
  void update(Instant now);
  MessageId newest() const { return newest_; }
  size_t buffered() const { return queue_.size(); }
  const FragmentReceiver& fragments() const { return fragments_; }

 private:
  FragmentReceiver fragments_;
  std::deque<DeliveredMessage> queue_;
  Instant now_{0};
  MessageId newest_ = 0;
  size_t limit_;
};

// Mode 3: each message once, lowest held id first, without waiting for gaps.
class UnorderedReliableReceiver {
 public:
  explicit UnorderedReliableReceiver(std::shared_ptr<ReassemblyBudget> budget = nullptr, base::Log log = default_log());
  RecvStatus buffer_recv(ReceivedMessage message);
  std::optional<DeliveredMessage> read_message();
  MessageId pending() const { return MessageId(pending_); }
  size_t received_ahead() const { return received_.size(); }
  size_t buffered() const { return buffer_.size(); }
  const FragmentReceiver& fragments() const { return fragments_; }

 private:
  FragmentReceiver fragments_;
  std::unordered_set<int64_t> received_;
  std::map<int64_t, std::pair<Tick, SharedBytes>> buffer_;
  int64_t pending_ = 0;
  size_t limit_;
};

// Mode 4: only messages not older than the newest id seen, each once.
class SequencedReliableReceiver {
 public:
  explicit SequencedReliableReceiver(std::shared_ptr<ReassemblyBudget> budget = nullptr, base::Log log = default_log());
  RecvStatus buffer_recv(ReceivedMessage message);
  std::optional<DeliveredMessage> read_message();
  MessageId newest() const { return MessageId(newest_); }
  size_t buffered() const { return buffer_.size(); }
  const FragmentReceiver& fragments() const { return fragments_; }

 private:
  FragmentReceiver fragments_;
  std::map<int64_t, std::pair<Tick, SharedBytes>> buffer_;
  int64_t newest_ = 0;
  bool newest_delivered_ = false;
  size_t limit_;
};

// Mode 5: each message once, in send order, waiting for gaps.
class OrderedReliableReceiver {
 public:
  explicit OrderedReliableReceiver(std::shared_ptr<ReassemblyBudget> budget = nullptr, base::Log log = default_log());
  RecvStatus buffer_recv(ReceivedMessage message);
  std::optional<DeliveredMessage> read_message();
  MessageId pending() const { return MessageId(pending_); }
  size_t buffered() const { return buffer_.size(); }
  const FragmentReceiver& fragments() const { return fragments_; }

 private:
  FragmentReceiver fragments_;
  std::map<int64_t, std::pair<Tick, SharedBytes>> buffer_;
  int64_t pending_ = 0;
  size_t limit_;
};

using ChannelReceiver = std::variant<UnorderedUnreliableReceiver, SequencedUnreliableReceiver,
                                     UnorderedReliableReceiver, SequencedReliableReceiver, OrderedReliableReceiver>;

ChannelReceiver new_channel_receiver(const ChannelSettings& settings,
                                     std::shared_ptr<ReassemblyBudget> budget = nullptr,
                                     const base::Log& log = default_log());

RecvStatus buffer_recv(ChannelReceiver& receiver, ReceivedMessage message);
std::optional<DeliveredMessage> read_message(ChannelReceiver& receiver);
// The per-pass update of the unreliable kinds; reliable kinds ignore it.
void update_receiver(ChannelReceiver& receiver, Instant now);

}  // namespace vumo::transport
