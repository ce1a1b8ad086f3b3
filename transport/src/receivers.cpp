#include "vumo/transport/receivers.hpp"

#include <fmt/format.h>

namespace vumo::transport {
namespace {

ChannelReceiveError missing_id() { return {ChannelReceiveErrorKind::MissingMessageId, {}}; }
ChannelReceiveError full(size_t limit) {
  return {ChannelReceiveErrorKind::BufferFull, fmt::format("the channel holds {} unread messages", limit)};
}

std::shared_ptr<ReassemblyBudget> or_own(std::shared_ptr<ReassemblyBudget> b) {
  return b ? std::move(b) : std::make_shared<ReassemblyBudget>();
}

// The id a reliable or sequenced receiver needs: the fragment's, or the
// whole message's; none for a whole message without one.
std::optional<MessageId> id_of(const MessageData& d) {
  if (auto* f = std::get_if<FragmentData>(&d)) return f->message_id;
  return std::get<SingleData>(d).id;
}

// Runs a message through reassembly: the complete (tick, bytes), nothing
// while incomplete, or the fragment receiver's refusal.
struct Assembled {
  std::optional<std::pair<Tick, SharedBytes>> message;
  RecvStatus error;
};
Assembled assemble(FragmentReceiver& frags, ReceivedMessage& m, std::optional<Instant> now) {
  if (auto* s = std::get_if<SingleData>(&m.data)) return {std::pair{m.remote_tick, std::move(s->bytes)}, {}};
  auto out = frags.accept_fragment(std::get<FragmentData>(m.data), m.remote_tick, now);
  if (out.error) return {std::nullopt, std::move(out.error)};
  if (!out.completed) return {};
  return {std::pair{out.completed->tick, std::move(out.completed->bytes)}, {}};
}

}  // namespace

// ---- UnorderedUnreliableReceiver ----

UnorderedUnreliableReceiver::UnorderedUnreliableReceiver(std::shared_ptr<ReassemblyBudget> budget, base::Log log)
    : fragments_(or_own(std::move(budget)), std::move(log)), limit_(fragments_.budget().limits.max_buffered_messages) {}

RecvStatus UnorderedUnreliableReceiver::buffer_recv(ReceivedMessage m) {
  if (queue_.size() >= limit_) return full(limit_);
  auto a = assemble(fragments_, m, now_);
  if (a.error) return a.error;
  if (a.message) queue_.push_back({a.message->first, std::move(a.message->second), std::nullopt});
  return {};
}

std::optional<DeliveredMessage> UnorderedUnreliableReceiver::read_message() {
  if (queue_.empty()) return std::nullopt;
  DeliveredMessage m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

void UnorderedUnreliableReceiver::update(Instant now) {
  now_ = now;
  fragments_.discard_stale(stale_cutoff(now));
}

// ---- SequencedUnreliableReceiver ----

SequencedUnreliableReceiver::SequencedUnreliableReceiver(std::shared_ptr<ReassemblyBudget> budget, base::Log log)
    : fragments_(or_own(std::move(budget)), std::move(log)), limit_(fragments_.budget().limits.max_buffered_messages) {}

RecvStatus SequencedUnreliableReceiver::buffer_recv(ReceivedMessage m) {
  auto id = id_of(m.data);
  if (!id) return missing_id();
  if (id_before(*id, newest_)) return {};
  if (queue_.size() >= limit_) return full(limit_);
  newest_ = *id;
  auto a = assemble(fragments_, m, now_);
  if (a.error) return a.error;
  if (a.message) queue_.push_back({a.message->first, std::move(a.message->second), *id});
  return {};
}

std::optional<DeliveredMessage> SequencedUnreliableReceiver::read_message() {
  if (queue_.empty()) return std::nullopt;
  DeliveredMessage m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

void SequencedUnreliableReceiver::update(Instant now) {
  now_ = now;
  fragments_.discard_stale(stale_cutoff(now));
}

// ---- UnorderedReliableReceiver ----

UnorderedReliableReceiver::UnorderedReliableReceiver(std::shared_ptr<ReassemblyBudget> budget, base::Log log)
    : fragments_(or_own(std::move(budget)), std::move(log)), limit_(fragments_.budget().limits.max_buffered_messages) {}

RecvStatus UnorderedReliableReceiver::buffer_recv(ReceivedMessage m) {
  auto id = id_of(m.data);
  if (!id) return missing_id();
  fragments_.log().trace("receiving unordered reliable message id: {}", *id);
  int64_t seq = unwrap_id(pending_, *id);
  if (seq < pending_) {
    fragments_.log().trace("ignore message {} since its older than pending {}", *id, MessageId(pending_));
    return {};
  }
  if (buffer_.count(seq)) return {};
  if (buffer_.size() >= limit_) return full(limit_);
  auto a = assemble(fragments_, m, std::nullopt);
  if (a.error) return a.error;
  if (!a.message) return {};
  if (!received_.insert(seq).second) return {};
  buffer_.emplace(seq, std::move(*a.message));
  return {};
}

std::optional<DeliveredMessage> UnorderedReliableReceiver::read_message() {
  if (buffer_.empty()) return std::nullopt;
  auto node = buffer_.extract(buffer_.begin());
  int64_t seq = node.key();
  if (seq == pending_) {
    while (received_.erase(pending_)) ++pending_;
  }
  return DeliveredMessage{node.mapped().first, std::move(node.mapped().second), MessageId(seq)};
}

// ---- SequencedReliableReceiver ----

SequencedReliableReceiver::SequencedReliableReceiver(std::shared_ptr<ReassemblyBudget> budget, base::Log log)
    : fragments_(or_own(std::move(budget)), std::move(log)), limit_(fragments_.budget().limits.max_buffered_messages) {}

RecvStatus SequencedReliableReceiver::buffer_recv(ReceivedMessage m) {
  auto id = id_of(m.data);
  if (!id) return missing_id();
  int64_t seq = unwrap_id(newest_, *id);
  if (seq < newest_) return {};
  if (seq != newest_) {
    newest_ = seq;
    newest_delivered_ = false;
  } else if (newest_delivered_) {
    return {};  // a resent copy of the message already delivered
  }
  if (buffer_.count(seq)) return {};
  if (buffer_.size() >= limit_) return full(limit_);
  auto a = assemble(fragments_, m, std::nullopt);
  if (a.error) return a.error;
  if (a.message) buffer_.emplace(seq, std::move(*a.message));
  return {};
}

std::optional<DeliveredMessage> SequencedReliableReceiver::read_message() {
  while (!buffer_.empty()) {
    auto node = buffer_.extract(buffer_.begin());
    if (node.key() < newest_) continue;
    newest_delivered_ = true;
    return DeliveredMessage{node.mapped().first, std::move(node.mapped().second), MessageId(node.key())};
  }
  return std::nullopt;
}

// ---- OrderedReliableReceiver ----

OrderedReliableReceiver::OrderedReliableReceiver(std::shared_ptr<ReassemblyBudget> budget, base::Log log)
    : fragments_(or_own(std::move(budget)), std::move(log)), limit_(fragments_.budget().limits.max_buffered_messages) {}

RecvStatus OrderedReliableReceiver::buffer_recv(ReceivedMessage m) {
  auto id = id_of(m.data);
  if (!id) return missing_id();
  int64_t seq = unwrap_id(pending_, *id);
  if (seq < pending_ || buffer_.count(seq)) return {};
  // The pending message is always taken: it is what lets reading go on.
  if (buffer_.size() >= limit_ && seq != pending_) return full(limit_);
  auto a = assemble(fragments_, m, std::nullopt);
  if (a.error) return a.error;
  if (a.message) buffer_.emplace(seq, std::move(*a.message));
  return {};
}

std::optional<DeliveredMessage> OrderedReliableReceiver::read_message() {
  auto it = buffer_.find(pending_);
  if (it == buffer_.end()) return std::nullopt;
  DeliveredMessage m{it->second.first, std::move(it->second.second), MessageId(pending_)};
  buffer_.erase(it);
  ++pending_;
  return m;
}

// ---- dispatch ----

ChannelReceiver new_channel_receiver(const ChannelSettings& s, std::shared_ptr<ReassemblyBudget> budget,
                                     const base::Log& log) {
  using T = ChannelModeTag;
  switch (s.mode.tag) {
    case T::UnorderedUnreliableWithAcks:
    case T::UnorderedUnreliable:
      return UnorderedUnreliableReceiver(std::move(budget), log);
    case T::SequencedUnreliable:
      return SequencedUnreliableReceiver(std::move(budget), log);
    case T::UnorderedReliable:
      return UnorderedReliableReceiver(std::move(budget), log);
    case T::SequencedReliable:
      return SequencedReliableReceiver(std::move(budget), log);
    case T::OrderedReliable:
      break;
  }
  return OrderedReliableReceiver(std::move(budget), log);
}

RecvStatus buffer_recv(ChannelReceiver& r, ReceivedMessage m) {
  return std::visit([&](auto& x) { return x.buffer_recv(std::move(m)); }, r);
}

std::optional<DeliveredMessage> read_message(ChannelReceiver& r) {
  return std::visit([](auto& x) { return x.read_message(); }, r);
}

void update_receiver(ChannelReceiver& r, Instant now) {
  if (auto* a = std::get_if<UnorderedUnreliableReceiver>(&r)) a->update(now);
  if (auto* b = std::get_if<SequencedUnreliableReceiver>(&r)) b->update(now);
}

}  // namespace vumo::transport
