#pragma once
// The account routes under /auth/: sign-up, login, logout and whoami, and
// persist_issued_session, the step that issues a session, stores it and
// answers with it (single sign-on uses it too).
//
//   auto hashing = std::make_shared<HashPool>();          // Argon2 off the server's thread
//   AccountRoutes accounts = make_account_routes(state, hashing);
//   router.add("POST", "/auth/signup", accounts.signup, accounts.body_options);
//   router.add("GET", "/auth/whoami", accounts.whoami);
//
// Promises:
// - Password hashing and verification run on the HashPool, never on the
//   server's thread; when the pool holds its maximum of jobs a request
//   answers 503 "account service busy, retry shortly" at once instead of
//   queueing without bound.
// - A login for an unknown address (or a password-less account) verifies
//   against the process's dummy hash, which the pool makes as its first job,
//   so it costs what a wrong password costs.
// - The first account of an engine is an owner and is made only for a caller
//   holding the admin key, or on a local engine also for a caller on this
//   machine; later accounts need open sign-up and get the member role on
//   their sign-up session.
// - Failed logins are counted per (account, address), per address and per
//   account over every address (LoginThrottle); past an allowance a login
//   answers 429 with "retry-after" before the store or the pool is asked. A
//   login from an address the account signed in from before hashes in the
//   pool's kept share, ahead of the others; the first try of an address on
//   an account that exists (lent, while the account is in back-off) comes
//   next, in a share of its own, so a spray over names nobody holds leaves
//   it free. The caller is the peer, or, from a proxy the engine trusts,
//   whom its X-Forwarded-For names (TrustedProxies).
// - The addresses an account signed in from are kept in the store and read
//   back into the throttle when the routes are made, so they outlive a
//   restart; a failed write or read is logged and changes no answer.
// - A session whose durable write fails still answers 200 (it lives in memory
//   until restart); a logout whose stored session cannot be deleted answers
//   503 and leaves the session as it was, so a retry can succeed.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "vumo/base/oneshot.hpp"

#include "vumo/http/reply.hpp"
#include "vumo/http/response.hpp"
#include "vumo/http/router.hpp"
#include "vumo/runtime/api/api_server.hpp"
#include "vumo/runtime/principals/principal_records.hpp"

namespace vumo::runtime::api {

// Every session sign-up and login issue lives 30 days.
inline constexpr uint64_t kAccountSessionLifetimeMs = 2'592'000'000;
// Sign-up and login bodies hold an address and a password of at most 256
// characters; anything near this size is not a credential.
inline constexpr uint64_t kAuthBodyLimitBytes = 64 * 1024;

// A few named threads for Argon2 work with a cap on the jobs it holds
// (waiting and running). Each running job holds about 19 MiB, so the thread
// count bounds the memory and the cap bounds how long a request may wait.
// Jobs of the known lane (a login from an address that signed in to its
// account before) run before every other, and `kept_for_known` of the slots
// are theirs alone: a flood of strangers' logins fills the rest and never
// delays them by more than the jobs already running. The first-try lane (an
// address's first try on an account that exists) comes next, with
// `kept_for_first` slots that the open lane cannot take.
// The destructor drops queued jobs (their waiters see kDropped) and joins.
class HashPool {
 public:
  struct Options {
    size_t threads = 2;
    size_t max_jobs = 32;
    size_t kept_for_known = 0;  // kept below max_jobs
    size_t kept_for_first = 0;  // kept below what the known lane leaves
  };
  // In the order they run.
  enum class Lane { kKnown, kFirst, kOpen };
  static constexpr size_t kLanes = 3;
  HashPool() : HashPool(Options{}) {}
  explicit HashPool(Options options);
  ~HashPool();
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;

  // Runs `work` on the pool and resumes on the caller's executor with its
  // outcome (kDropped when it threw or the pool went first); none when the
  // lane's slots are all held.
  template <class Work>
  boost::asio::awaitable<std::optional<http::ReplyOutcome<std::invoke_result_t<Work&>>>> run(Work work,
                                                                                             Lane lane = Lane::kOpen) {
    using R = std::invoke_result_t<Work&>;
    auto slot = try_take_slot(lane);
    if (!slot) co_return std::nullopt;
    auto [tx, rx] = base::make_reply<R>();
    // The slot is released when the job has run or been dropped unrun.
    auto job = std::make_shared<Job<Work, R>>(std::move(*slot), std::move(tx), std::move(work));
    push(lane, [job] { job->run(); });
    auto outcome = co_await http::await_reply(std::move(rx), std::chrono::steady_clock::time_point::max());
    co_return outcome;
  }

  // Jobs held now (waiting and running).
  size_t jobs() const { return held_->load(); }

 private:
  class Slot {
   public:
    explicit Slot(std::shared_ptr<std::atomic<size_t>> held) : held_(std::move(held)) {}
    Slot(Slot&& other) noexcept = default;
    Slot& operator=(Slot&&) = delete;
    ~Slot() { release(); }
    void release() {
      if (held_) held_->fetch_sub(1);
      held_.reset();
    }

   private:
    std::shared_ptr<std::atomic<size_t>> held_;
  };
  template <class Work, class R>
  struct Job {
    Job(Slot s, base::ReplySender<R> t, Work w) : slot(std::move(s)), tx(std::move(t)), work(std::move(w)) {}
    void run() {
      std::optional<R> result;
      try {
        result.emplace(work());
      } catch (...) {
        // The dropped sender tells the waiting handler.
      }
      // Free before the waiter hears: whatever it asks next finds the slot.
      slot.release();
      if (result) {
        tx.send(std::move(*result));
      } else {
        tx = base::ReplySender<R>();
      }
    }
    Slot slot;
    base::ReplySender<R> tx;
    Work work;
  };
  std::optional<Slot> try_take_slot(Lane lane);
  void push(Lane lane, std::function<void()> job);
  void work();

  std::array<size_t, kLanes> caps_;  // the jobs held at most while one of the lane's is taken
  std::shared_ptr<std::atomic<size_t>> held_ = std::make_shared<std::atomic<size_t>>(0);
  std::mutex mu_;
  std::condition_variable cv_;
  std::array<std::deque<std::function<void()>>, kLanes> lanes_;
  bool stopping_ = false;
  std::vector<std::jthread> threads_;
};

// Who sign-up makes an account for, and with which role.
enum class SignupVerdict { kRefuse, kOwner, kMember };

// The first account (no accounts yet) is an owner, made only for a trusted
// caller (this machine or the admin key); later ones need open sign-up and
// are members.
SignupVerdict signup_verdict(uint64_t accounts, bool open_signup, bool trusted_caller);

// A loopback address, IPv4-mapped ones included.
bool is_this_machine(const boost::asio::ip::address& peer);

// An engine with an owner organisation, single sign-on (configured, even
// when its key set did not load), a public address or required
// authentication: one that others reach, usually through a proxy on its own
// machine, so a loopback peer proves nothing there.
bool is_hosted_engine(const PrincipalsPart& principals);

// The answer of a new session: issues it with `role` for 30 days, stores it
// (a failed store is logged and does not change the answer) and answers 200
// {"expires_ms", "kind", "principal_id", "token"}. The state must have
// principals with a store.
boost::asio::awaitable<http::Response> persist_issued_session(std::shared_ptr<const ApiServerState> state,
                                                              principals::Principal principal,
                                                              std::optional<principals::Role> role);

struct AccountRoutes {
  http::Handler signup;  // POST /auth/signup
  http::Handler login;   // POST /auth/login
  http::Handler logout;  // POST /auth/logout
  http::Handler whoami;  // GET /auth/whoami
  // The body limit of sign-up and login.
  http::RouteOptions body_options;
};

class LoginThrottle;
// `throttle` none: a LoginThrottle with its default allowances.
AccountRoutes make_account_routes(std::shared_ptr<const ApiServerState> state, std::shared_ptr<HashPool> hashing,
                                  std::shared_ptr<LoginThrottle> throttle = nullptr);

}  // namespace vumo::runtime::api
