#include "vumo/transport/senders.hpp"

#include <algorithm>

namespace vumo::transport {

void SendTimer::tick(Duration delta) {
  finished_ = false;
  if (interval_.count() <= 0) return;
  elapsed_ += delta;
  if (elapsed_ >= interval_) {
    finished_ = true;
    elapsed_ %= interval_;
  }
}

namespace {

std::optional<SendTimer> timer_for(Duration interval) {
  if (interval.count() <= 0) return std::nullopt;
  return SendTimer(interval);
}

}  // namespace

// ---- UnreliableSender ----

UnreliableSender::UnreliableSender(Form form, Duration send_interval, SenderLimits limits, base::Log log)
    : form_(form), timer_(timer_for(send_interval)), limits_(limits), acks_(std::move(log)) {}

base::Result<std::optional<MessageId>> UnreliableSender::accept_message(SharedBytes bytes, float priority) {
  size_t entries = bytes.size() > kFragmentSize ? (bytes.size() + kFragmentSize - 1) / kFragmentSize : 1;
  if (queued() + entries > limits_.max_queued) return base::Err("the sender already holds {} queued entries", queued());
  MessageId id = next_id_;
  if (bytes.size() > kFragmentSize) {
    auto parts = split_message(id, bytes);
    if (form_ == Form::WithAcks) acks_.expect_fragment_acks(id, parts.size(), now_);
    for (auto& f : parts) fragments_.push_back({std::move(f), priority});
    next_id_++;
    return std::optional<MessageId>(id);
  }
  if (form_ == Form::Unordered) {
    singles_.push_back({SingleData{std::nullopt, std::move(bytes)}, priority});
    return std::optional<MessageId>();
  }
  singles_.push_back({SingleData{id, std::move(bytes)}, priority});
  next_id_++;
  return std::optional<MessageId>(id);
}

std::pair<std::deque<SendMessage>, std::deque<SendMessage>> UnreliableSender::take_due() {
  if (!ready()) return {};
  return {std::exchange(singles_, {}), std::exchange(fragments_, {})};
}

// ---- ReliableSender ----

ReliableSender::ReliableSender(ReliableSettings settings, Duration send_interval, SenderLimits limits, base::Log log)
    : settings_(settings), limits_(limits), timer_(timer_for(send_interval)), log_(std::move(log)) {
  limits_.max_unacked = std::clamp<size_t>(limits_.max_unacked, 1, kMaxUnackedSpan);
}

base::Result<MessageId> ReliableSender::accept_message(SharedBytes bytes, float priority) {
  if (!unacked_.empty() && size_t(next_seq_ - unacked_.begin()->first) >= limits_.max_unacked)
    return base::Err("unacknowledged messages span {} ids", next_seq_ - unacked_.begin()->first);
  MessageId id = MessageId(next_seq_);
  Unacked entry;
  entry.base_priority = priority;
  if (bytes.size() > kFragmentSize) {
    for (auto& f : split_message(id, bytes)) entry.fragments.push_back({std::nullopt, std::move(f), false});
    entry.fragments_left = entry.fragments.size();
  } else {
    entry.bytes = std::move(bytes);
  }
  unacked_.emplace(next_seq_++, std::move(entry));
  return id;
}

void ReliableSender::update(Instant now, Duration delta, Duration rtt) {
  now_ = now;
  rtt_ = rtt;
  if (!timer_) return;
  timer_->tick(delta);
  // A zero delta would make the multiplier infinite; keep the last one.
  if (delta.count() > 0) multiplier_ = float(timer_->interval().count()) / float(delta.count());
  log_.trace("Priority multiplier for reliable sender channel: {}", multiplier_);
}

std::pair<std::deque<SendMessage>, std::deque<SendMessage>> ReliableSender::collect_due_messages() {
  std::deque<SendMessage> singles, fragments;
  if (timer_ && !timer_->finished()) return {};
  const Duration delay = current_resend_delay();
  auto due = [&](const std::optional<Instant>& last) { return !last || (delay.count() > 0 && now_ - *last > delay); };
  for (auto& [seq, m] : unacked_) {
    m.accumulated += m.base_priority * multiplier_;
    log_.trace("Accumulating priority for reliable message {} to {}. Base priority: {}, Multiplier: {}", MessageId(seq),
               m.accumulated, m.base_priority, multiplier_);
    if (m.fragments.empty()) {
      if (!due(m.last_sent)) continue;
      log_.trace("Should send message {}", MessageId(seq));
      singles.push_back({SingleData{MessageId(seq), m.bytes}, m.accumulated});
      m.last_sent = now_;
      continue;
    }
    for (auto& f : m.fragments) {
      if (f.acked || !due(f.last_sent)) continue;
      fragments.push_back({f.data, m.accumulated});
      f.last_sent = now_;
    }
  }
  if (!singles.empty()) log_.trace("Single messages to send: {}", singles.size());
  return {std::move(singles), std::move(fragments)};
}

std::map<int64_t, ReliableSender::Unacked>::iterator ReliableSender::find(MessageId id) {
  // The unacknowledged span is below 32768 ids, so the id names one sequence.
  int64_t back = uint16_t(MessageId(next_seq_) - id);
  if (back == 0) back = 65536;
  return unacked_.find(next_seq_ - back);
}

bool ReliableSender::awaiting(MessageId id) const {
  return const_cast<ReliableSender*>(this)->find(id) != unacked_.end();
}

void ReliableSender::accept_ack(const MessageAck& ack) {
  auto it = find(ack.message_id);
  if (it == unacked_.end()) return;
  log_.trace("Received message ack for message id: {}", ack.message_id);
  Unacked& m = it->second;
  if (m.fragments.empty()) {
    if (ack.fragment_id) {
      log_.error("Received a message ack for a fragment but message is a single message");
      return;
    }
    unacked_.erase(it);
    return;
  }
  if (!ack.fragment_id) {
    log_.error("Received a message ack for a single message but message is a fragmented message");
    return;
  }
  if (*ack.fragment_id >= m.fragments.size()) return;
  FragmentAck& f = m.fragments[size_t(*ack.fragment_id)];
  if (f.acked) return;
  f.acked = true;
  if (--m.fragments_left == 0) unacked_.erase(it);
}

// ---- construction ----

ChannelSender new_channel_sender(const ChannelSettings& s, SenderLimits limits, const base::Log& log) {
  using T = ChannelModeTag;
  switch (s.mode.tag) {
    case T::UnorderedUnreliableWithAcks:
      return UnreliableSender(UnreliableSender::Form::WithAcks, s.send_interval, limits, log);
    case T::UnorderedUnreliable:
      return UnreliableSender(UnreliableSender::Form::Unordered, s.send_interval, limits, log);
    case T::SequencedUnreliable:
      return UnreliableSender(UnreliableSender::Form::Sequenced, s.send_interval, limits, log);
    default:
      return ReliableSender(s.mode.reliable, s.send_interval, limits, log);
  }
}

base::Result<std::optional<MessageId>> accept_message(ChannelSender& sender, SharedBytes bytes, float priority) {
  if (auto* u = std::get_if<UnreliableSender>(&sender)) return u->accept_message(std::move(bytes), priority);
  auto r = std::get<ReliableSender>(sender).accept_message(std::move(bytes), priority);
  if (!r) return std::move(r).take_error();
  return std::optional<MessageId>(*r);
}

}  // namespace vumo::transport
