#include "vumo/runtime/api/login_throttle.hpp"

#include <algorithm>
#include <deque>
#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vumo/runtime/principals/principal.hpp"

namespace vumo::runtime::api {

namespace {

using Clock = LoginThrottle::Clock;

// The failures of one key and its attempts in flight, in a table that
// forgets the least recently used key first. With a window, a failure counts
// only while it is younger than the window; without, every failure counts
// until the key goes quiet.
class Table {
 public:
  Table(uint32_t allowance, const LoginThrottle::Options& options,
        std::optional<std::chrono::milliseconds> window = std::nullopt)
      : allowance_(allowance),
        options_(options),
        window_(window),
        forget_after_(window.value_or(options.forget_after)) {}

  // What is left of the key's back-off; a second while the attempts in
  // flight already hold all the key may try.
  Clock::duration wait(const std::string& key, Clock::time_point now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return Clock::duration::zero();
    Entry& e = it->second;
    if (stale(e, now)) {
      erase(it);
      return Clock::duration::zero();
    }
    expire(e, now);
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
    expire(e, now);
    if (failed) {
      count_failure(e, now);
      e.last_used = now;
      if (e.failures > allowance_) e.blocked_until = now + backoff(e.failures - allowance_);
    }
    if (e.failures == 0 && e.pending == 0 && e.asked_in_vain == 0) erase(it);
  }

  void forget(const std::string& key) {
    if (auto it = entries_.find(key); it != entries_.end()) erase(it);
  }

  // No failure and nothing in flight: the key has not been tried lately.
  bool untried(const std::string& key, Clock::time_point now) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return true;
    if (stale(it->second, now)) {
      erase(it);
      return true;
    }
    return it->second.failures == 0 && it->second.pending == 0;
  }

  // How the key asked for a first try in vain lately: how long ago the last
  // time, and how many times in a row (each within `first_try_recall` of the
  // one before); none when it never did, or so long ago that it no longer
  // counts.
  struct InVain {
    Clock::duration since{};
    uint32_t times = 0;
  };
  std::optional<InVain> asked_in_vain(const std::string& key, Clock::time_point now) const {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.asked_in_vain == 0) return std::nullopt;
    const auto since = now - it->second.asked_in_vain_at;
    if (since >= options_.first_try_recall) return std::nullopt;
    return InVain{since, it->second.asked_in_vain};
  }

  void ask_in_vain(const std::string& key, Clock::time_point now) {
    Entry& e = touch(key, now);
    if (e.asked_in_vain > 0 && now - e.asked_in_vain_at >= options_.first_try_recall) e.asked_in_vain = 0;
    if (e.asked_in_vain < UINT32_MAX) ++e.asked_in_vain;
    e.asked_in_vain_at = now;
  }

  // Takes one of the key's first tries when at least `needed` of them are
  // left: `burst` at once, then one more each `every` (a rate kept as the
  // time the next one is due). Asking alone changes nothing.
  bool take_first_try(const std::string& key, uint32_t needed, Clock::time_point now) {
    if (until_first_tries(key, needed, now) > Clock::duration::zero()) return false;
    Entry& e = touch(key, now);
    e.first_try_due = std::max(e.first_try_due, now) + options_.first_try_every;
    return true;
  }

  // How long until `needed` first tries are left.
  Clock::duration until_first_tries(const std::string& key, uint32_t needed, Clock::time_point now) const {
    auto it = entries_.find(key);
    if (it == entries_.end()) return Clock::duration::zero();
    const uint32_t burst = std::max<uint32_t>(options_.first_tries_burst, 1);
    const auto lent = std::max(it->second.first_try_due, now) - now;
    const auto free = options_.first_try_every * (burst - std::clamp<uint32_t>(needed, 1, burst));
    return std::max<Clock::duration>(lent - free, Clock::duration::zero());
  }

  // A first try that ended without a verdict is given back.
  void return_first_try(const std::string& key) {
    if (auto it = entries_.find(key); it != entries_.end()) it->second.first_try_due -= options_.first_try_every;
  }

  size_t size() const { return entries_.size(); }

 private:
  struct Entry {
    uint32_t failures = 0;
    std::deque<Clock::time_point> failed_at{};  // windowed tables: the failures that still count
    uint32_t pending = 0;
    uint32_t asked_in_vain = 0;            // by (address, account): first tries refused in a row ...
    Clock::time_point asked_in_vain_at{};  // ... the last one when
    Clock::time_point first_try_due{};     // by account: when the next first try is whole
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

  // A windowed key unused for its window has no failure left in it either.
  bool stale(const Entry& e, Clock::time_point now) const {
    return e.pending == 0 && now >= e.blocked_until && now - e.last_used >= forget_after_;
  }

  void expire(Entry& e, Clock::time_point now) const {
    if (!window_) return;
    while (!e.failed_at.empty() && now - e.failed_at.front() >= *window_) e.failed_at.pop_front();
    e.failures = static_cast<uint32_t>(e.failed_at.size());
  }

  // Past 31 failures beyond the allowance the back-off is at its cap, so a
  // windowed key keeps no more times than that.
  void count_failure(Entry& e, Clock::time_point now) const {
    if (!window_) {
      ++e.failures;
      return;
    }
    e.failed_at.push_back(now);
    if (e.failed_at.size() > size_t{allowance_} + 31) e.failed_at.pop_front();
    e.failures = static_cast<uint32_t>(e.failed_at.size());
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
  std::optional<std::chrono::milliseconds> window_;
  Clock::duration forget_after_;
  Entries entries_;
  std::list<std::string> order_;  // most recently used first
};

// The addresses each account signed in from lately, the latest first; the
// account least recently signed in to is dropped first when full.
class KnownAddresses {
 public:
  explicit KnownAddresses(const LoginThrottle::Options& options) : options_(options) {}

  bool knows(const std::string& account, const std::string& address, Clock::time_point now) const {
    auto it = accounts_.find(account);
    if (it == accounts_.end()) return false;
    for (const auto& [known, at] : it->second.addresses) {
      if (known == address) return now - at < options_.known_for;
    }
    return false;
  }

  void remember(const std::string& account, const std::string& address, Clock::time_point now) {
    auto it = accounts_.find(account);
    if (it == accounts_.end()) {
      if (accounts_.size() >= std::max<size_t>(options_.max_keys, 1)) {
        accounts_.erase(order_.back());
        order_.pop_back();
      }
      order_.push_front(account);
      it = accounts_.emplace(account, Account{{}, order_.begin()}).first;
    } else {
      order_.splice(order_.begin(), order_, it->second.order);
    }
    auto& list = it->second.addresses;
    std::erase_if(list, [&](const auto& a) { return a.first == address || now - a.second >= options_.known_for; });
    list.insert(list.begin(), {address, now});
    if (list.size() > std::max<size_t>(options_.known_per_account, 1)) list.pop_back();
  }

  size_t size() const { return accounts_.size(); }

 private:
  struct Account {
    std::vector<std::pair<std::string, Clock::time_point>> addresses;
    std::list<std::string>::iterator order;
  };
  const LoginThrottle::Options& options_;
  std::unordered_map<std::string, Account> accounts_;
  std::list<std::string> order_;  // most recently signed in to first
};

// The first tries that must be left for an address to take one, by how it
// asked before: one asking for the first time needs them all; one back
// within `first_try_soon` of asking in vain, for the first few times
// (`first_try_soon_asks`), needs one; any other back within
// `first_try_recall` needs all but one. Whoever asks from fresh addresses
// once each, comes back seldom, or keeps coming back never takes the last
// ones, and the owner's client asking again a moment later finds one. None
// (0) for an address asking again too soon: it only asks in vain once more.
uint32_t first_tries_needed(const LoginThrottle::Options& options, const std::optional<Table::InVain>& in_vain) {
  const uint32_t burst = std::max<uint32_t>(options.first_tries_burst, 1);
  if (!in_vain) return burst;
  if (in_vain->since < options.first_try_spacing) return 0;
  if (in_vain->since < options.first_try_soon && in_vain->times <= options.first_try_soon_asks) return 1;
  return std::max<uint32_t>(burst - 1, 1);
}

}  // namespace

struct LoginThrottle::Tables {
  explicit Tables(Options o)
      : options(o),
        accounts(options.free_per_account, options),
        addresses(options.free_per_address, options),
        totals(options.free_per_account_total, options, options.account_window),
        known(options) {}
  const Options options;
  std::mutex mu;
  Table accounts;   // by (address, account)
  Table addresses;  // by address
  Table totals;     // by account, over every address
  KnownAddresses known;
};

LoginThrottle::LoginThrottle(Options options) : tables_(std::make_shared<Tables>(options)) {}

LoginThrottle::Admission LoginThrottle::admit(std::string_view account, const boost::asio::ip::address& peer) {
  const Clock::time_point now = tables_->options.now();
  std::string address_key = throttle_address_key(peer);
  std::string account_hash = principals::sha256_hex(account);
  std::string account_key = address_key + '\n' + account_hash;
  Tables& t = *tables_;
  std::lock_guard lock(t.mu);
  const bool known = t.known.knows(account_hash, address_key, now);
  // An address the account signed in from is not held by what the address
  // did to other accounts: behind a shared address (a proxy the engine is
  // not told to trust) one client's spray must not lock out the others.
  auto wait = t.accounts.wait(account_key, now);
  if (!known) wait = std::max(wait, t.addresses.wait(address_key, now));
  // Asked either way, so that a key past its window is dropped.
  const auto account_wait = t.totals.wait(account_hash, now);
  const bool fresh = !known && t.accounts.untried(account_key, now);
  bool first_try = false;
  if (!known && account_wait > Clock::duration::zero()) {
    if (wait == Clock::duration::zero() && fresh) {
      // An address new to the held account may try once, from what the
      // account lends; one that failed here waits with the account.
      const uint32_t needed = first_tries_needed(t.options, t.accounts.asked_in_vain(account_key, now));
      first_try = needed > 0 && t.totals.take_first_try(account_hash, needed, now);
      if (!first_try) {
        // Asked in vain: back when the lending has what this address needs,
        // not for the account's back-off.
        t.accounts.ask_in_vain(account_key, now);
        wait = needed > 0 ? t.totals.until_first_tries(account_hash, needed, now) : t.options.first_try_every;
      }
    } else {
      wait = std::max(wait, account_wait);
    }
  }
  if (wait > Clock::duration::zero()) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait);
    return Admission{std::nullopt, std::max(seconds, std::chrono::seconds(1)), known, false, false};
  }
  t.accounts.admit(account_key, now);
  t.addresses.admit(address_key, now);
  t.totals.admit(account_hash, now);
  return Admission{Attempt(tables_, std::move(account_hash), std::move(account_key), std::move(address_key), first_try),
                   std::chrono::seconds(0), known, first_try, fresh};
}

void LoginThrottle::remember_known(const std::vector<KnownAddress>& rows) {
  const Clock::time_point now = tables_->options.now();
  std::lock_guard lock(tables_->mu);
  for (const auto& row : rows) {
    const auto age = std::max(row.age, std::chrono::milliseconds::zero());
    if (age < tables_->options.known_for) tables_->known.remember(row.account, row.address, now - age);
  }
}

const LoginThrottle::Options& LoginThrottle::options() const { return tables_->options; }

size_t LoginThrottle::keys() const {
  std::lock_guard lock(tables_->mu);
  return tables_->accounts.size() + tables_->addresses.size() + tables_->totals.size() + tables_->known.size();
}

LoginThrottle::Attempt::Attempt(std::shared_ptr<Tables> tables, std::string account, std::string account_key,
                                std::string address_key, bool first_try)
    : tables_(std::move(tables)),
      account_(std::move(account)),
      account_key_(std::move(account_key)),
      address_key_(std::move(address_key)),
      first_try_(first_try) {}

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
      tables_->known.remember(account_, address_key_, now);
    } else {
      tables_->accounts.settle(account_key_, verdict == Verdict::kFailed, now);
    }
    tables_->addresses.settle(address_key_, verdict == Verdict::kFailed, now);
    if (first_try_ && verdict == Verdict::kNone) tables_->totals.return_first_try(account_);
    tables_->totals.settle(account_, verdict == Verdict::kFailed, now);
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
