#pragma once
// Channel senders: they number outgoing messages, split long ones into
// fragments and decide, at each send pass, what goes out. Unreliable senders
// forget a message once handed over; the reliable sender keeps it until the
// peer acknowledges it and hands it over again after the resend delay.
//
// Every sender is bounded: an unreliable sender holds at most
// SenderLimits::max_queued entries, and the ids of a reliable sender's
// unacknowledged messages span fewer than max_unacked ids (always below half
// the id space, where the wrapping order stops being consistent). A message
// beyond a bound is refused with an error, never dropped silently.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/transport/bytes.hpp"
#include "vumo/transport/channel.hpp"
#include "vumo/transport/fragmentation.hpp"

namespace vumo::transport {

struct SingleData {
  std::optional<MessageId> id;
  SharedBytes bytes;
};

using MessageData = std::variant<SingleData, FragmentData>;

struct SendMessage {
  MessageData data;
  float priority = 1.0f;
};

struct SenderLimits {
  size_t max_queued = 16384;  // entries (messages and fragments) of an unreliable sender
  size_t max_unacked = 4096;  // id span of a reliable sender's unacknowledged messages
};
inline constexpr size_t kMaxUnackedSpan = 32767;

// A repeating timer; finished() holds in a frame whose tick crossed an
// interval boundary.
class SendTimer {
 public:
  explicit SendTimer(Duration interval) : interval_(interval) {}
  void tick(Duration delta);
  bool finished() const { return finished_; }
  Duration interval() const { return interval_; }

 private:
  Duration interval_;
  Duration elapsed_{0};
  bool finished_ = false;
};

// Modes 0, 1 and 2.
class UnreliableSender {
 public:
  enum class Form { WithAcks, Unordered, Sequenced };
  UnreliableSender(Form form, Duration send_interval, SenderLimits limits = {}, base::Log log = default_log());

  // Queues the message; the id it took (none for a whole message on the
  // unordered form). Fails when the queues are full.
  base::Result<std::optional<MessageId>> accept_message(SharedBytes bytes, float priority);

  void set_current_time(Instant now) { now_ = now; }
  void tick_timer(Duration delta) {
    if (timer_) timer_->tick(delta);
  }
  // No timer, or the timer finished this frame.
  bool ready() const { return !timer_ || timer_->finished(); }
  // Hands over both queues whole when ready, else nothing.
  std::pair<std::deque<SendMessage>, std::deque<SendMessage>> take_due();

  Form form() const { return form_; }
  FragmentAckReceiver* ack_tracker() { return form_ == Form::WithAcks ? &acks_ : nullptr; }
  MessageId next_id() const { return next_id_; }
  size_t queued() const { return singles_.size() + fragments_.size(); }

 private:
  Form form_;
  std::optional<SendTimer> timer_;
  SenderLimits limits_;
  std::deque<SendMessage> singles_;
  std::deque<SendMessage> fragments_;
  FragmentAckReceiver acks_;
  MessageId next_id_ = 0;
  Instant now_{0};
};

// Modes 3, 4 and 5.
class ReliableSender {
 public:
  ReliableSender(ReliableSettings settings, Duration send_interval, SenderLimits limits = {},
                 base::Log log = default_log());

  // Keeps the message until acknowledged; nothing is queued before the next
  // collection. Fails when the unacknowledged ids would span max_unacked.
  base::Result<MessageId> accept_message(SharedBytes bytes, float priority);
  // Per-pass update: current time, rtt, send timer and priority multiplier.
  void update(Instant now, Duration delta, Duration rtt);
  // The whole messages and fragments that are new or due for resending.
  std::pair<std::deque<SendMessage>, std::deque<SendMessage>> collect_due_messages();
  // Stops resending the acknowledged message or fragment.
  void accept_ack(const MessageAck& ack);

  Duration current_resend_delay() const { return resend_delay(settings_, rtt_); }
  size_t unacked_count() const { return unacked_.size(); }
  bool awaiting(MessageId id) const;
  MessageId next_id() const { return MessageId(next_seq_); }
  float priority_multiplier() const { return multiplier_; }

 private:
  struct FragmentAck {
    std::optional<Instant> last_sent;
    FragmentData data;
    bool acked = false;
  };
  struct Unacked {
    SharedBytes bytes;                   // whole message
    std::optional<Instant> last_sent;    // whole message
    std::vector<FragmentAck> fragments;  // fragmented message
    size_t fragments_left = 0;
    float base_priority = 1.0f;
    float accumulated = 0.0f;
  };
  std::map<int64_t, Unacked>::iterator find(MessageId id);

  ReliableSettings settings_;
  SenderLimits limits_;
  std::optional<SendTimer> timer_;
  Duration rtt_{0};
  Instant now_{0};
  float multiplier_ = 1.0f;
  // Keyed by the unwrapped sequence number, whose low 16 bits are the id.
  std::map<int64_t, Unacked> unacked_;
  int64_t next_seq_ = 0;
  base::Log log_;
};

using ChannelSender = std::variant<UnreliableSender, ReliableSender>;

ChannelSender new_channel_sender(const ChannelSettings& settings, SenderLimits limits = {},
                                 const base::Log& log = default_log());

// The sender's own send operation, whatever its kind.
base::Result<std::optional<MessageId>> accept_message(ChannelSender& sender, SharedBytes bytes, float priority);

}  // namespace vumo::transport
