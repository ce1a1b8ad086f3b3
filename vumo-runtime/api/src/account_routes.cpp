#include "vumo/runtime/api/account_routes.hpp"

#include "route_support.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "vumo/base/thread.hpp"
#include "vumo/base/utf8.hpp"
#include "vumo/runtime/api/api_records.hpp"
#include "vumo/runtime/principals/auth.hpp"
#include "vumo/runtime/principals/cap.hpp"
#include "vumo/runtime/api/login_throttle.hpp"
#include "vumo/runtime/api/trusted_proxies.hpp"
#include "vumo/runtime/principals/request_auth.hpp"

namespace vumo::runtime::api {

namespace asio = boost::asio;
using http::Request;
using http::Response;
using http::status;
using nlohmann::json;

// ---- the hashing pool ----------------------------------------------------------------------

namespace {

// Every lane may fill the pool but for the slots kept for the lanes before
// it; the open lane always keeps one.
std::array<size_t, HashPool::kLanes> lane_caps(const HashPool::Options& options) {
  const size_t max_jobs = std::max<size_t>(options.max_jobs, 1);
  const size_t for_known = std::min(options.kept_for_known, max_jobs - 1);
  const size_t for_first = std::min(options.kept_for_first, max_jobs - 1 - for_known);
  return {max_jobs, max_jobs - for_known, max_jobs - for_known - for_first};
}

size_t lane_index(HashPool::Lane lane) { return static_cast<size_t>(lane); }

}  // namespace

HashPool::HashPool(Options options) : caps_(lane_caps(options)) {
  // Made before the first login needs it, so an unknown address never pays
  // for it on top of its verification.
  push(Lane::kOpen, [] { (void)principals::dummy_password_hash(); });
  const size_t threads = options.threads == 0 ? 1 : options.threads;
  for (size_t i = 0; i < threads; ++i) {
    threads_.push_back(base::spawn_named("vumo-auth-hash", [this] { work(); }));
  }
}

HashPool::~HashPool() {
  std::array<std::deque<std::function<void()>>, kLanes> dropped;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    dropped.swap(lanes_);
  }
  cv_.notify_all();
  threads_.clear();  // joins; a job running ends first
}

std::optional<HashPool::Slot> HashPool::try_take_slot(Lane lane) {
  const size_t cap = caps_[lane_index(lane)];
  size_t held = held_->load();
  do {
    if (held >= cap) return std::nullopt;
  } while (!held_->compare_exchange_weak(held, held + 1));
  return Slot(held_);
}

void HashPool::push(Lane lane, std::function<void()> job) {
  {
    std::lock_guard lock(mu_);
    if (stopping_) return;  // the job goes unrun: its waiter sees kDropped
    lanes_[lane_index(lane)].push_back(std::move(job));
  }
  cv_.notify_one();
}

void HashPool::work() {
  std::unique_lock lock(mu_);
  while (true) {
    auto waiting = [this] { return std::find_if(lanes_.begin(), lanes_.end(), [](auto& l) { return !l.empty(); }); };
    cv_.wait(lock, [&] { return stopping_ || waiting() != lanes_.end(); });
    if (stopping_) return;
    auto& lane = *waiting();
    auto job = std::move(lane.front());
    lane.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // its slot is free before the next is taken
    lock.lock();
  }
}

// ---- rules ---------------------------------------------------------------------------------

SignupVerdict signup_verdict(uint64_t accounts, bool open_signup, bool trusted_caller) {
  if (accounts == 0) return trusted_caller ? SignupVerdict::kOwner : SignupVerdict::kRefuse;
  return open_signup ? SignupVerdict::kMember : SignupVerdict::kRefuse;
}

bool is_this_machine(const asio::ip::address& peer) {
  if (peer.is_v6() && peer.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, peer.to_v6()).is_loopback();
  }
  return peer.is_loopback();
}

namespace {

using StatePtr = std::shared_ptr<const ApiServerState>;
using HashPoolPtr = std::shared_ptr<HashPool>;
using ThrottlePtr = std::shared_ptr<LoginThrottle>;

constexpr std::string_view kSignupRoute = "POST /api/v1/auth/signup";
constexpr std::string_view kLoginRoute = "POST /api/v1/auth/login";
constexpr std::string_view kLogoutRoute = "POST /api/v1/auth/logout";
constexpr const char* kSignupDisabled = "signup disabled (VUMO_AUTH_OPEN_SIGNUP=1 to open)";
constexpr const char* kHostedOwnerNeedsKey = "the first account of a hosted engine needs the admin key";
constexpr size_t kMinPasswordChars = 8;
constexpr size_t kMaxPasswordChars = 256;

Response no_session() { return error_answer(status::unauthorized, "no session"); }
Response hashing_busy() { return error_answer(status::service_unavailable, "account service busy, retry shortly"); }
Response too_many_failures(std::chrono::seconds retry_after) {
  Response r = error_answer(status::too_many_requests, "too many failed logins, retry later");
  r.headers.set("retry-after", std::to_string(retry_after.count()));
  return r;
}

// What every account route needs, or the answer when it is missing. A
// principals part without a store cannot keep accounts either.
struct AuthParts {
  principals::PrincipalRegistry* registry = nullptr;
  UserStore* users = nullptr;
  bool open_signup = false;
  bool hosted = false;
  const PrincipalsPart* part = nullptr;
};
std::optional<Response> auth_api_gate(const ApiServerState& state, AuthParts* out) {
  if (!state.api) return error_answer(status::not_found, "auth API not enabled");
  auto& principals = state.api->principals;
  if (!principals || !principals->auth_store) {
    return error_answer(status::service_unavailable, "auth unavailable (no durable store)");
  }
  out->registry = &principals->registry;
  out->users = principals->auth_store.get();
  out->open_signup = principals->open_signup;
  out->hosted = is_hosted_engine(*principals);
  out->part = &*principals;
  return std::nullopt;
}

// The live session a "sess_" bearer names, with its token.
std::optional<std::pair<std::string, principals::Principal>> bearer_session(principals::PrincipalRegistry& registry,
                                                                            const Request& req) {
  auto token = principals::session_bearer(principals::bearer_token(req.header("authorization")));
  if (!token) return std::nullopt;
  auto principal = registry.validate(*token, principals::runtime_now_ms());
  if (!principal) return std::nullopt;
  return std::pair{std::move(*token), std::move(*principal)};
}

// Whom a login counts against: the peer, unless it is a proxy the engine was
// told to trust; then whom its X-Forwarded-For names.
asio::ip::address login_peer(const Request& req, const PrincipalsPart& principals) {
  if (!principals.trusted_proxies) return req.peer.address();
  return forwarded_caller(req.peer.address(), forwarded_for_values(req), *principals.trusted_proxies);
}

// Where an account signed in is kept in the store, so that a restart still
// knows its owner's addresses; rows past the throttle's memory go. A failed
// write is logged and changes no answer.
asio::awaitable<void> remember_sign_in_address(const ApiServerState& state, UserStore& users,
                                               const LoginThrottle& throttle, const LoginThrottle::Attempt& attempt) {
  const auto now = static_cast<int64_t>(principals::runtime_now_ms());
  const int64_t known_for = throttle.options().known_for.count();
  LoginAddressRecord row{attempt.account(), attempt.address(), now};
  auto remembering = users.remember_login_address(std::move(row), now - known_for);
  auto remembered = co_await await_store(std::move(remembering));
  if (!remembered) {
    state.log.write(base::LogLevel::Warn, "[VUMO] auth: sign-in address not stored: " + remembered.error());
  }
}

// The addresses kept by earlier runs go into the throttle as soon as the
// store has read them.
void load_sign_in_addresses(const StatePtr& state, const ThrottlePtr& throttle) {
  if (!state->api || !state->api->principals || !state->api->principals->auth_store) return;
  const auto now = static_cast<int64_t>(principals::runtime_now_ms());
  auto loading = state->api->principals->auth_store->login_addresses(now - throttle->options().known_for.count());
  loading.then([state, throttle, now](base::Result<std::vector<LoginAddressRecord>> rows) {
    if (!rows) {
      state->log.write(base::LogLevel::Warn, "[VUMO] auth: stored sign-in addresses not read: " + rows.error());
      return;
    }
    std::vector<LoginThrottle::KnownAddress> known;
    known.reserve(rows->size());
    for (auto& row : *rows) {
      known.push_back({std::move(row.account), std::move(row.address),
                       std::chrono::milliseconds(std::max<int64_t>(now - row.signed_in_ms, 0))});
    }
    throttle->remember_known(known);
  });
}

// Sign-up and login sessions are the account's user principal's.
principals::Principal user_principal(std::string principal_id) {
  return principals::Principal{principals::PrincipalKind::kUser, std::move(principal_id)};
}

// ---- handlers ------------------------------------------------------------------------------

asio::awaitable<Response> handle_post_signup(StatePtr state, HashPoolPtr hashing, Request req) {
  AuthParts auth;
  if (auto refused = auth_api_gate(*state, &auth)) co_return std::move(*refused);
  auto body = read_body_record<AuthCredsBody>(req.body);
  if (!body) co_return error_answer(status::bad_request, "bad request body: " + body.error());
  if (!principals::is_valid_email(body->email)) co_return error_answer(status::bad_request, "invalid email");
  const size_t chars = base::utf8_count(body->password);
  if (chars < kMinPasswordChars || chars > kMaxPasswordChars) {
    co_return error_answer(status::bad_request, "password must be 8-256 characters");
  }

  // GCC 12 destroys a temporary argument of a co_await operand twice, so
  // every awaited call here takes named locals.
  auto counting = auth.users->count_users_with_password();
  auto accounts = co_await await_store(std::move(counting));
  if (!accounts) {
    co_return incident_answer(*state, status::service_unavailable, sink::EventCode::RuntimeWebhookError, kSignupRoute,
                              "the account store is unavailable", accounts.error());
  }
  auto token = principals::bearer_token(req.header("authorization"));
  const bool admin = token && principals::bearer_is_api_key(*token, state->api->api_key);
  // A hosted engine usually sits behind a proxy on its own machine, where
  // every caller looks local: there only the admin key makes the owner.
  const bool trusted = admin || (!auth.hosted && is_this_machine(req.peer.address()));
  const SignupVerdict verdict = signup_verdict(*accounts, auth.open_signup, trusted);
  if (verdict == SignupVerdict::kRefuse) {
    co_return error_answer(status::forbidden, *accounts == 0 && auth.hosted ? kHostedOwnerNeedsKey : kSignupDisabled);
  }

  auto hash_job = [password = body->password] { return principals::hash_password(password); };
  auto hashed = co_await hashing->run(std::move(hash_job));
  if (!hashed) co_return hashing_busy();
  if (hashed->status != base::ReplyStatus::kValue || !*hashed->value) {
    const std::string detail =
        hashed->status == base::ReplyStatus::kValue ? hashed->value->error() : "the hashing task did not finish";
    co_return incident_answer(*state, status::internal_server_error, sink::EventCode::RuntimeWebhookError, kSignupRoute,
                              "the password could not be hashed", detail);
  }

  // The role is stored with the account so that every later login issues
  // this one, never the owner an account without a role is read as.
  const principals::Role role = verdict == SignupVerdict::kOwner ? principals::Role::kOwner : principals::Role::kMember;
  principals::UserDbRecord user{principals::new_user_principal_id(), body->email, std::move(**hashed->value),
                                static_cast<int64_t>(principals::runtime_now_ms()), role};
  const std::string principal_id = user.principal_id;
  auto registering = auth.users->register_user(std::move(user));
  auto created = co_await await_store(std::move(registering));
  if (!created) {
    if (created.error().find("already registered") != std::string::npos) {
      co_return error_answer(status::conflict, "email already registered");
    }
    co_return incident_answer(*state, status::service_unavailable, sink::EventCode::RuntimePersistFailed, kSignupRoute,
                              "the account could not be created", created.error());
  }
  auto principal = user_principal(principal_id);
  const std::optional<principals::Role> session_role = role;
  co_return co_await persist_issued_session(state, std::move(principal), session_role);
}

asio::awaitable<Response> handle_post_login(StatePtr state, HashPoolPtr hashing, ThrottlePtr throttle, Request req) {
  AuthParts auth;
  if (auto refused = auth_api_gate(*state, &auth)) co_return std::move(*refused);
  auto body = read_body_record<AuthCredsBody>(req.body);
  if (!body) co_return error_answer(status::bad_request, "bad request body: " + body.error());
  // Refused before the store or the pool is asked: a flood costs no hashing
  // and leaves the pool to everyone else. An attempt left unsettled below
  // (store failure, busy pool) gives its charge back.
  auto admitted = throttle->admit(body->email, login_peer(req, *auth.part));
  if (!admitted.attempt) co_return too_many_failures(admitted.retry_after);

  // The address is looked up exactly as given: no trimming, no case folding.
  auto finding = auth.users->find_user_by_email(body->email);
  auto found = co_await await_store(std::move(finding));
  if (!found) {
    co_return incident_answer(*state, status::service_unavailable, sink::EventCode::RuntimeWebhookError, kLoginRoute,
                              "the account store is unavailable", found.error());
  }
  const std::optional<principals::UserDbRecord>& account = *found;
  // A password-less account (the local self-owner) never signs in here, and
  // is checked against the dummy hash so that it costs what a wrong password
  // costs.
  const bool can_sign_in = account && !account->pw_hash.empty();
  auto verify_job = [password = body->password, phc = can_sign_in ? account->pw_hash : std::string()] {
    return principals::verify_password(password, phc.empty() ? principals::dummy_password_hash() : phc);
  };
  // A first try on an account that exists hashes in its own share, so a
  // spray over names nobody holds never fills it.
  const bool first_lane = admitted.first_try || (admitted.fresh && can_sign_in);
  const auto lane = admitted.known ? HashPool::Lane::kKnown
                    : first_lane   ? HashPool::Lane::kFirst
                                   : HashPool::Lane::kOpen;
  auto verified = co_await hashing->run(std::move(verify_job), lane);
  if (!verified) co_return hashing_busy();
  const bool judged = verified->status == base::ReplyStatus::kValue;
  if (!judged || !*verified->value || !can_sign_in) {
    if (judged) admitted.attempt->failed();
    co_return error_answer(status::unauthorized, "invalid credentials");
  }
  admitted.attempt->succeeded();
  co_await remember_sign_in_address(*state, *auth.users, *throttle, *admitted.attempt);
  auto principal = user_principal(account->principal_id);
  const std::optional<principals::Role> role = principals::account_role(*account);
  co_return co_await persist_issued_session(state, std::move(principal), role);
}

asio::awaitable<Response> handle_post_logout(StatePtr state, Request req) {
  AuthParts auth;
  if (auto refused = auth_api_gate(*state, &auth)) co_return std::move(*refused);
  auto session = bearer_session(*auth.registry, req);
  if (!session) co_return no_session();
  const std::string token_hash = principals::sha256_hex(session->first);
  // The stored row goes first: were it left behind, the session would come
  // back at the next restart although the client was told it had ended.
  auto deleting = auth.users->delete_session(token_hash);
  auto deleted = co_await await_store(std::move(deleting));
  if (!deleted) {
    co_return incident_answer(*state, status::service_unavailable, sink::EventCode::RuntimePersistFailed, kLogoutRoute,
                              "the session could not be removed", deleted.error());
  }
  auth.registry->revoke_session(token_hash);
  co_return json_answer(status::ok, json{{"ok", true}});
}

asio::awaitable<Response> handle_get_whoami(StatePtr state, Request req) {
  AuthParts auth;
  if (auto refused = auth_api_gate(*state, &auth)) co_return std::move(*refused);
  auto session = bearer_session(*auth.registry, req);
  if (!session) co_return no_session();
  const principals::Principal& principal = session->second;
  co_return json_answer(
      status::ok, json{{"kind", principals::principal_kind_word(principal.kind)}, {"principal_id", principal.id}});
}

Response auth_body_too_large(std::optional<uint64_t> length) {
  if (length) {
    return error_answer(status::payload_too_large,
                        fmt::format("request body too large ({} bytes, max {})", *length, kAuthBodyLimitBytes));
  }
  return error_answer(status::payload_too_large, fmt::format("request body too large (max {})", kAuthBodyLimitBytes));
}

}  // namespace

asio::awaitable<Response> persist_issued_session(StatePtr state, principals::Principal principal,
                                                 std::optional<principals::Role> role) {
  auto& principals = *state->api->principals;
  auto [token, record] =
      principals.registry.issue_session(principal, role, kAccountSessionLifetimeMs, principals::runtime_now_ms());
  // The session is valid from here on, whatever the store says.
  auto storing = principals.auth_store->persist_session(record);
  auto stored = co_await await_store(std::move(storing));
  if (!stored) {
    report_persist_failure(*state,
                           "[VUMO] auth: session persist FAILED (in-memory only until restart): " + stored.error());
  }
  co_return json_answer(status::ok, json{{"token", token},
                                         {"principal_id", record.principal_id},
                                         {"kind", principals::principal_kind_word(record.kind)},
                                         {"expires_ms", record.expires_ms}});
}

bool is_hosted_engine(const PrincipalsPart& principals) {
  return principals.hosted || principals.owner_org.has_value() || static_cast<bool>(principals.sso) ||
         principals.require_auth;
}

AccountRoutes make_account_routes(StatePtr state, HashPoolPtr hashing, ThrottlePtr throttle) {
  if (!throttle) throttle = std::make_shared<LoginThrottle>();
  load_sign_in_addresses(state, throttle);
  AccountRoutes routes;
  routes.signup = [state, hashing](Request req) { return handle_post_signup(state, hashing, std::move(req)); };
  routes.login = [state, hashing, throttle](Request req) {
    return handle_post_login(state, hashing, throttle, std::move(req));
  };
  routes.logout = [state](Request req) { return handle_post_logout(state, std::move(req)); };
  routes.whoami = [state](Request req) { return handle_get_whoami(state, std::move(req)); };
  routes.body_options.body_limit = http::BodyLimit{kAuthBodyLimitBytes, auth_body_too_large};
  return routes;
}

}  // namespace vumo::runtime::api
