#include "vumo/runtime/api/login_throttle.hpp"

#include <algorithm>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include "vumo/runtime/principals/principal.hpp"

namespace vumo::runtime::api {

namespace {

using Clock = LoginThrottle::Clock;

// The failures of one key and its attempts in flight, in a table that
// forgets the least recently used key first.
class Table {
 public:
  Table(uint32_t allowance, const LoginThrottle::Options& options) : allowance_(allowance), options_(options) {}

  // What is left of the key's back-off; a second while the attempts in
  // flight already hold all the key may try.
  Clock::duration wait(const std::string& key, Clock::time_point now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return Clock::duration::zero();
    const Entry& e = it->second;
    if (stale(e, now)) {
      erase(it);
      return Clock::duration::zero();
    }
    if (e.blocked_until > now) return e.blocked_until - now;
    // Within the allowance its whole rest may be in flight at once; past
    // it, one attempt at a time, so each verdict doubles the wait.
    if (e.failures + e.pending > std::max(allowance_, e.failures)) return std::chrono::seconds(1);
    return Clock::duration::zero();
  }

  void admit(const std::string& key, Clock::time_point now) {
    Entry& e = touch(key, now);
    ++e.pending;
  }

  // The end of an admitted attempt; a failure counts and may start a wait.
  void settle(const std::string& key, bool failed, Clock::time_point now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) {
      // Dropped while in flight to make room: a failure still counts.
      if (!failed) return;
      touch(key, now);
      it = entries_.find(key);
    } else if (it->second.pending > 0) {
      --it->second.pending;
    }
    Entry& e = it->second;
    if (failed) {
      ++e.failures;
      e.last_used = now;
      if (e.failures > allowance_) e.blocked_until = now + backoff(e.failures - allowance_);
    }
    if (e.failures == 0 && e.pending == 0) erase(it);
  }

  void forget(const std::string& key) {
    if (auto it = entries_.find(key); it != entries_.end()) erase(it);
  }

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint32_t failures = 0;
    uint32_t pending = 0;
    Clock::time_point blocked_until{};
    Clock::time_point last_used{};
    std::list<std::string>::iterator order;
  };
  using Entries = std::unordered_map<std::string, Entry>;

  // The key's entry, made when missing or stale, as the most recently used.
  Entry& touch(const std::string& key, Clock::time_point now) {
    auto it = entries_.find(key);
    if (it != entries_.end() && stale(it->second, now)) {
      erase(it);
      it = entries_.end();
    }
    if (it == entries_.end()) {
      make_room(now);
      order_.push_front(key);
      it = entries_.emplace(key, Entry{.order = order_.begin()}).first;
    } else {
      order_.splice(order_.begin(), order_, it->second.order);
    }
    it->second.last_used = now;
    return it->second;
  }

  bool stale(const Entry& e, Clock::time_point now) const {
    return e.pending == 0 && now >= e.blocked_until && now - e.last_used >= options_.forget_after;
  }

  // 1, 2, 4 ... times the first back-off for the failures past the allowance.
  Clock::duration backoff(uint32_t excess) const {
    const uint32_t doublings = std::min<uint32_t>(excess - 1, 30);
    const auto wanted = options_.first_backoff * (int64_t{1} << doublings);
    return std::min<Clock::duration>(wanted, options_.max_backoff);
  }

  void erase(Entries::iterator it) {
    order_.erase(it->second.order);
    entries_.erase(it);
  }

  // Drops the stale keys at the old end, then the oldest key if still full.
  void make_room(Clock::time_point now) {
    while (!order_.empty()) {
      auto oldest = entries_.find(order_.back());
      if (!stale(oldest->second, now) && entries_.size() < std::max<size_t>(options_.max_keys, 1)) return;
      erase(oldest);
    }
  }

  uint32_t allowance_;
  const LoginThrottle::Options& options_;
  Entries entries_;
  std::list<std::string> order_;  // most recently used first
};

}  // namespace

struct LoginThrottle::Tables {
  explicit Tables(Options o)
      : options(o), accounts(options.free_per_account, options), addresses(options.free_per_address, options) {}
  const Options options;
  std::mutex mu;
  Table accounts;   // by (address, account)
  Table addresses;  // by address
};

LoginThrottle::LoginThrottle(Options options) : tables_(std::make_shared<Tables>(options)) {}

LoginThrottle::Admission LoginThrottle::admit(std::string_view account, const boost::asio::ip::address& peer) {
  const Clock::time_point now = tables_->options.now();
  std::string address_key = throttle_address_key(peer);
  std::string account_key = address_key + '\n' + principals::sha256_hex(account);
  std::lock_guard lock(tables_->mu);
  const auto wait = std::max(tables_->accounts.wait(account_key, now), tables_->addresses.wait(address_key, now));
  if (wait > Clock::duration::zero()) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait);
    return Admission{std::nullopt, std::max(seconds, std::chrono::seconds(1))};
  }
  tables_->accounts.admit(account_key, now);
  tables_->addresses.admit(address_key, now);
  return Admission{Attempt(tables_, std::move(account_key), std::move(address_key)), std::chrono::seconds(0)};
}

size_t LoginThrottle::keys() const {
  std::lock_guard lock(tables_->mu);
  return tables_->accounts.size() + tables_->addresses.size();
}

LoginThrottle::Attempt::Attempt(std::shared_ptr<Tables> tables, std::string account_key, std::string address_key)
    : tables_(std::move(tables)), account_key_(std::move(account_key)), address_key_(std::move(address_key)) {}

LoginThrottle::Attempt::~Attempt() { settle(Verdict::kNone); }

void LoginThrottle::Attempt::failed() { settle(Verdict::kFailed); }

void LoginThrottle::Attempt::succeeded() { settle(Verdict::kSucceeded); }

void LoginThrottle::Attempt::settle(Verdict verdict) {
  if (!tables_) return;
  const Clock::time_point now = tables_->options.now();
  {
    std::lock_guard lock(tables_->mu);
    if (verdict == Verdict::kSucceeded) {
      tables_->accounts.forget(account_key_);
    } else {
      tables_->accounts.settle(account_key_, verdict == Verdict::kFailed, now);
    }
    tables_->addresses.settle(address_key_, verdict == Verdict::kFailed, now);
  }
  tables_.reset();
}

std::string throttle_address_key(const boost::asio::ip::address& peer) {
  if (peer.is_v4()) return peer.to_v4().to_string();
  const auto v6 = peer.to_v6();
  if (v6.is_v4_mapped()) return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace vumo::runtime::api
