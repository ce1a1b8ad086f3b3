#include "vumo/base/listener_limits.hpp"

#include <algorithm>
#include <utility>

namespace vumo::base {

ConnectionSlots::ConnectionSlots(Limits limits) : limits_(limits) {
  limits_.max_total = std::max<size_t>(limits_.max_total, 1);
  limits_.max_per_address = std::max<size_t>(limits_.max_per_address, 1);
}

void ConnectionSlots::push_back(Queue& q, Entry& e, Link Entry::*link) {
  Link& l = e.*link;
  l.prev = q.tail;
  l.next = nullptr;
  if (q.tail)
    (q.tail->*link).next = &e;
  else
    q.head = &e;
  q.tail = &e;
}

void ConnectionSlots::unlink(Queue& q, Entry& e, Link Entry::*link) {
  Link& l = e.*link;
  if (l.prev)
    (l.prev->*link).next = l.next;
  else
    q.head = l.next;
  if (l.next)
    (l.next->*link).prev = l.prev;
  else
    q.tail = l.prev;
  l = Link{};
}

void ConnectionSlots::make_evictable(Entry& e) {
  push_back(evictable_, e, &Entry::all);
  push_back(e.peer->evictable, e, &Entry::own);
  e.evictable = true;
}

void ConnectionSlots::make_busy(Entry& e) {
  if (!e.evictable) return;
  unlink(evictable_, e, &Entry::all);
  unlink(e.peer->evictable, e, &Entry::own);
  e.evictable = false;
}

ConnectionSlots::Admission ConnectionSlots::admit(std::string_view address, bool per_address_limit) {
  Admission out;
  std::string key(address);
  if (auto peer = peers_.find(key);
      per_address_limit && peer != peers_.end() && peer->second.count >= limits_.max_per_address) {
    Entry* victim = peer->second.evictable.head;
    if (!victim) return out;
    const Id gone = victim->id;
    erase(gone);
    out.evicted.push_back(gone);
  }
  if (entries_.size() >= limits_.max_total) {
    Entry* victim = evictable_.head;
    if (!victim) return out;
    const Id gone = victim->id;
    erase(gone);
    out.evicted.push_back(gone);
  }
  const Id id = next_++;
  auto [peer, added] = peers_.try_emplace(std::move(key));
  (void)added;
  ++peer->second.count;
  Entry& e = entries_[id];
  e.id = id;
  e.peer = &peer->second;
  e.address = &peer->first;
  make_evictable(e);
  out.id = id;
  return out;
}

bool ConnectionSlots::set_evictable(Id id, bool evictable) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return false;
  Entry& e = it->second;
  // Evictable again restarts its age: it becomes the newest.
  make_busy(e);
  if (evictable) make_evictable(e);
  return true;
}

void ConnectionSlots::release(Id id) { erase(id); }

void ConnectionSlots::erase(Id id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  Entry& e = it->second;
  make_busy(e);
  if (--e.peer->count == 0) peers_.erase(peers_.find(*e.address));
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
