#include "vumo/base/listener_limits.hpp"

#include <algorithm>
#include <utility>

namespace vumo::base {

ConnectionSlots::ConnectionSlots(Limits limits) : limits_(limits) {
  limits_.max_total = std::max<size_t>(limits_.max_total, 1);
  limits_.max_per_address = std::max<size_t>(limits_.max_per_address, 1);
}

std::optional<ConnectionSlots::Id> ConnectionSlots::oldest_evictable(const Ages& ages) const {
  if (ages.empty()) return std::nullopt;
  return ages.begin()->second;
}

ConnectionSlots::Admission ConnectionSlots::admit(std::string_view address, bool per_address_limit) {
  Admission out;
  std::string key(address);
  if (auto peer = peers_.find(key);
      per_address_limit && peer != peers_.end() && peer->second.count >= limits_.max_per_address) {
    auto victim = oldest_evictable(peer->second.evictable);
    if (!victim) return out;
    erase(*victim);
    out.evicted.push_back(*victim);
  }
  if (entries_.size() >= limits_.max_total) {
    auto victim = oldest_evictable(evictable_);
    if (!victim) return out;
    erase(*victim);
    out.evicted.push_back(*victim);
  }
  const Id id = next_++;
  const uint64_t age = next_++;
  entries_.emplace(id, Entry{key, age});
  Peer& peer = peers_[key];
  ++peer.count;
  peer.evictable.emplace(age, id);
  evictable_.emplace(age, id);
  out.id = id;
  return out;
}

void ConnectionSlots::set_evictable(Id id, bool evictable) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  Peer& peer = peers_.at(e.address);
  if (e.evictable_since) {
    peer.evictable.erase(*e.evictable_since);
    evictable_.erase(*e.evictable_since);
    e.evictable_since.reset();
  }
  if (!evictable) return;
  const uint64_t age = next_++;
  e.evictable_since = age;
  peer.evictable.emplace(age, id);
  evictable_.emplace(age, id);
}

void ConnectionSlots::release(Id id) { erase(id); }

void ConnectionSlots::erase(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  auto peer = peers_.find(it->second.address);
  if (auto since = it->second.evictable_since) {
    peer->second.evictable.erase(*since);
    evictable_.erase(*since);
  }
  if (--peer->second.count == 0) peers_.erase(peer);
  entries_.erase(it);
}

size_t ConnectionSlots::count_at(std::string_view address) const {
  auto it = peers_.find(std::string(address));
  return it == peers_.end() ? 0 : it->second.count;
}

AcceptBackoff::Failure AcceptBackoff::failed() {
  constexpr std::chrono::milliseconds kFirst{50};
  constexpr std::chrono::milliseconds kLongest{1000};
  const bool first = failures_ == 0;
  const uint64_t doublings = std::min<uint64_t>(failures_, 5);
  ++failures_;
  return {std::min(kFirst * (1 << doublings), kLongest), first};
}

uint64_t AcceptBackoff::succeeded() { return std::exchange(failures_, 0); }

uint64_t EventTally::note(std::chrono::steady_clock::time_point now) {
  ++pending_;
  if (last_line_ && now - *last_line_ < every_) return 0;
  last_line_ = now;
  return std::exchange(pending_, 0);
}

}  // namespace vumo::base
