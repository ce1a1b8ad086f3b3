#pragma once
// LoginThrottle: the failed logins the login route has seen, counted per
// (account, address), per address and per account over every address, and
// the back-off they earned; and the addresses each account signed in from.
//
//   LoginThrottle throttle;
//   auto admitted = throttle.admit(email, peer.address());
//   if (!admitted.attempt) return too_many(admitted.retry_after);   // before any hashing
//   ... verify (in the hashing pool's kept shares when admitted.known or .first_try) ...
//   ok ? admitted.attempt->succeeded() : admitted.attempt->failed();
//
// Promises:
// - Attempts in flight count against the allowance, so a burst of parallel
//   requests cannot run more verifications than it; past the allowance one
//   attempt at a time is let through. An attempt that ends without a verdict
//   (store failure, busy pool) costs nothing.
// - Past its allowance a key is refused for 1 s, then 2 s, 4 s ... after each
//   further failure, up to the cap; refused attempts are not counted.
// - The account key holds the address: a flood against an account from one
//   address never locks its owner out at another. The address key counts
//   every account, with a larger allowance, so one address cannot spray
//   guesses over many accounts. IPv6 addresses count by their /64 prefix,
//   which one machine usually holds whole.
// - The account key alone counts the account's failures from every address
//   in a sliding window (`account_window`): past `free_per_account_total` of
//   them the account is refused 1 s, 2 s, 4 s ... after each further one, so
//   a flood spread over many addresses gets no more guesses than one
//   address would. An address the account signed in from before (within
//   `known_for`; the latest `known_per_account` of them) is not held by that
//   budget, nor by the address key's count over other accounts, only by its
//   (account, address) key, and its attempts are `known`: the owner still
//   signs in during such a flood, and behind an address many clients share. `remember_known` loads the ones kept
//   from an earlier run.
// - An address that never failed on a held account may try once: the
//   account lends `first_tries_burst` such first tries at once and one more
//   each `first_try_every`, so however many addresses ask, they get no more
//   checks than that. Who may take one depends on how the address asked
//   before: one asking for the first time takes one only while the lending
//   is whole; one back within `first_try_recall` after asking in vain takes
//   one while all but one are left, and one back within `first_try_soon`,
//   for its first `first_try_soon_asks` times in a row, takes the last. An
//   address asking again within `first_try_spacing` of asking in vain is
//   refused once more. So a flood from addresses used once each, ones coming
//   back seldom, or ones that keep asking never empties the lending for an
//   owner whose client asks again a moment later. A
//   first try asked in vain waits for the lending only (never the
//   account's back-off) and costs the account nothing; a first try that
//   ends without a verdict is given back.
// - A success forgets the (account, address) key and remembers the address
//   for the account; it does not clear the address's earlier failures, or
//   one account of its own would let an address reset its count at will,
//   nor the account's, which a flood would otherwise get back whole.
// - A key unused for `forget_after` (no back-off left, nothing in flight)
//   is forgotten; each table holds at most `max_keys`, dropping the key least
//   recently used. Accounts are kept as hashes, whatever their length.
// - Thread-safe; copies share one set of tables.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

namespace vumo::runtime::api {

class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  struct Options {
    uint32_t free_per_account = 5;         // failures per (account, address) before the back-off
    uint32_t free_per_address = 20;        // failures per address, over every account
    uint32_t free_per_account_total = 10;  // failures per account, over every address, in the window
    std::chrono::milliseconds account_window{15 * 60 * 1000};
    // An address new to an account in back-off: this many first tries at
    // once, then one each `first_try_every`.
    uint32_t first_tries_burst = 3;
    std::chrono::milliseconds first_try_every{1000};
    std::chrono::milliseconds first_try_spacing{100};
    std::chrono::milliseconds first_try_soon{600};
    uint32_t first_try_soon_asks = 2;
    std::chrono::milliseconds first_try_recall{3000};
    size_t known_per_account = 8;
    std::chrono::milliseconds known_for{30LL * 24 * 60 * 60 * 1000};
    std::chrono::milliseconds first_backoff{1000};
    std::chrono::milliseconds max_backoff{15 * 60 * 1000};
    std::chrono::milliseconds forget_after{15 * 60 * 1000};
    size_t max_keys = 8192;  // per table
    std::function<Clock::time_point()> now = [] { return Clock::now(); };
  };

  struct Tables;

  // One admitted login, in flight on its keys until it is settled.
  class Attempt {
   public:
    Attempt(std::shared_ptr<Tables> tables, std::string account, std::string account_key, std::string address_key,
            bool first_try);
    Attempt(Attempt&& other) noexcept = default;
    Attempt& operator=(Attempt&&) = delete;
    ~Attempt();
    // The password was wrong (or the account unknown): the charge stays.
    void failed();
    // The right password: the account's back-off at this address ends.
    void succeeded();
    // The account's hash and the address's key, as `KnownAddress` holds them.
    const std::string& account() const { return account_; }
    const std::string& address() const { return address_key_; }

   private:
    enum class Verdict { kNone, kFailed, kSucceeded };
    void settle(Verdict verdict);

    std::shared_ptr<Tables> tables_;  // none once settled
    std::string account_;             // the account's hash
    std::string account_key_;
    std::string address_key_;
    bool first_try_;  // taken from the account's first tries
  };

  // An attempt, or none and the whole seconds to wait (at least 1). `known`:
  // the address signed in to the account before; `first_try`: admitted as
  // the first try of an address new to an account in back-off; `fresh`: the
  // address is not known and neither failed on the account nor has an
  // attempt there in flight.
  struct Admission {
    std::optional<Attempt> attempt;
    std::chrono::seconds retry_after{0};
    bool known = false;
    bool first_try = false;
    bool fresh = false;
  };

  // An address an account signed in from, `age` ago: the account as
  // principals::sha256_hex of its e-mail, the address as
  // throttle_address_key gives it.
  struct KnownAddress {
    std::string account;
    std::string address;
    std::chrono::milliseconds age{0};
  };

  LoginThrottle() : LoginThrottle(Options{}) {}
  explicit LoginThrottle(Options options);

  Admission admit(std::string_view account, const boost::asio::ip::address& peer);

  // Remembers addresses accounts signed in from before (oldest first), as a
  // success would have; ones older than `known_for` are left out.
  void remember_known(const std::vector<KnownAddress>& rows);

  const Options& options() const;

  // Keys held now, in every table together (the known addresses by account).
  size_t keys() const;

 private:
  std::shared_ptr<Tables> tables_;
};

// The key an address is counted under: the address itself (IPv4-mapped
// IPv6 as IPv4), or the /64 prefix of an IPv6 address.
std::string throttle_address_key(const boost::asio::ip::address& peer);

}  // namespace vumo::runtime::api
