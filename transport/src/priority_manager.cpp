#include "vumo/transport/priority_manager.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>

namespace vumo::transport {

GcraLimiter::GcraLimiter(BandwidthQuota quota) {
  int64_t ns = quota.replenish_interval.count();
  t_ = ns <= 1 ? 1 : uint64_t(ns);
  uint32_t burst = std::max<uint32_t>(quota.burst, 1);
  tau_ = t_ * (burst - 1);
}

GcraLimiter::Outcome GcraLimiter::check_and_consume(uint64_t n, Instant now_i) {
  if (n == 0) return Outcome::Allowed;
  uint64_t now = now_i.count() > 0 ? uint64_t(now_i.count()) : 0;
  // Guard the products: a count this large can never pass anyway.
  if (n - 1 > tau_ / t_) return Outcome::InsufficientCapacity;
  uint64_t w = t_ * (n - 1);
  if (w > tau_) return Outcome::InsufficientCapacity;
  uint64_t tat = tat_ == 0 ? now : tat_;
  uint64_t allow_at = tat + w > tau_ ? tat + w - tau_ : 0;
  if (now < allow_at) return Outcome::NotYet;
  tat_ = std::max(tat, now) + t_ * n;
  return Outcome::Allowed;
}

uint32_t encoded_size(const MessageData& data) {
  uint64_t n;
  if (auto* s = std::get_if<SingleData>(&data)) {
    n = 1 + (s->id ? 2 : 0) + varint_size(s->bytes.size()) + s->bytes.size();
  } else {
    n = fragment_encoded_size(std::get<FragmentData>(data));
  }
  return uint32_t(std::min<uint64_t>(n, UINT32_MAX));
}

FilteredMessages PriorityManager::priority_filter(const ChannelRegistry& registry, Instant now,
                                                  const std::function<void(ChannelId, MessageId)>& on_sent) {
  return config_.enabled ? enabled_filter(registry, now, on_sent) : disabled_filter();
}

FilteredMessages PriorityManager::disabled_filter() {
  FilteredMessages out;
  for (auto& b : batches_) {
    std::deque<SingleData> singles;
    for (auto& m : b.singles) singles.push_back(std::get<SingleData>(std::move(m.data)));
    std::deque<FragmentData> fragments;
    for (auto& m : b.fragments) fragments.push_back(std::get<FragmentData>(std::move(m.data)));
    out.singles.emplace_back(b.channel, std::move(singles));
    out.fragments.emplace_back(b.channel, std::move(fragments));
  }
  batches_.clear();
  return out;
}

namespace {

struct Ranked {
  float priority;
  ChannelId channel;
  MessageData data;
};

// A total order on priorities: NaN ranks below every number.
bool rank_less(float a, float b) {
  bool an = std::isnan(a), bn = std::isnan(b);
  if (an || bn) return an && !bn;
  return a < b;
}

}  // namespace

FilteredMessages PriorityManager::enabled_filter(const ChannelRegistry& registry, Instant now,
                                                 const std::function<void(ChannelId, MessageId)>& on_sent) {
  std::vector<Ranked> ranked;
  for (auto& b : batches_) {
    float p = 1.0f;
    if (auto kind = registry.kind_of(b.channel))
      if (auto* s = registry.settings(*kind)) p = s->priority;
    log_.trace("channel priority channel_priority={} num_single={}", p, b.singles.size());
    for (auto& m : b.singles) ranked.push_back({m.priority * p, b.channel, std::move(m.data)});
    for (auto& m : b.fragments) ranked.push_back({m.priority * p, b.channel, std::move(m.data)});
  }
  batches_.clear();
  // The order is sorted, not the messages: they stay where they were put.
  std::vector<size_t> order(ranked.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return rank_less(ranked[a].priority, ranked[b].priority); });
  log_.debug("all messages to send, sorted by priority: {} messages", ranked.size());

  FilteredMessages out;
  std::map<ChannelId, size_t> single_slot, fragment_slot;
  size_t sent = 0;
  while (!order.empty()) {
    Ranked& r = ranked[order.back()];
    order.pop_back();
    uint32_t n = encoded_size(r.data);
    auto outcome = limiter_.check_and_consume(n, now);
    if (outcome == GcraLimiter::Outcome::InsufficientCapacity) {
      log_.error("the bandwidth does not have enough capacity for a message of this size!");
      break;
    }
    if (outcome == GcraLimiter::Outcome::NotYet && !(r.priority >= kForceSendPriority)) {
      log_.debug("Bandwidth quota reached, no more messages can be sent this tick");
      break;
    }
    log_.trace("Sending message with priority {} channel={}", r.priority, r.channel);
    out.bytes_sent += n;
    ++sent;
    if (auto* s = std::get_if<SingleData>(&r.data)) {
      if (s->id && on_sent) on_sent(r.channel, *s->id);
      auto [it, fresh] = single_slot.try_emplace(r.channel, out.singles.size());
      if (fresh) out.singles.emplace_back(r.channel, std::deque<SingleData>{});
      out.singles[it->second].second.push_back(std::move(*s));
    } else {
      auto& f = std::get<FragmentData>(r.data);
      if (on_sent) on_sent(r.channel, f.message_id);
      auto [it, fresh] = fragment_slot.try_emplace(r.channel, out.fragments.size());
      if (fresh) out.fragments.emplace_back(r.channel, std::deque<FragmentData>{});
      out.fragments[it->second].second.push_back(std::move(f));
    }
  }
  log_.debug("priority filter done. bytes_sent={} num_messages_sent={} num_messages_discarded={}", out.bytes_sent, sent,
             order.size());
  return out;
}

bool PriorityManager::charge_quota(uint32_t bytes, Instant now) {
  if (bytes == 0) return true;
  return limiter_.check_and_consume(bytes, now) == GcraLimiter::Outcome::Allowed;
}

}  // namespace vumo::transport
