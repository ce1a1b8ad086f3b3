#pragma once
// Engine sessions for swarms: the operator's "sess_" session at an engine,
// from VUMO_SESSION_TOKEN, from a single sign-on exchange of the operator's
// control-plane token at the engine, or from the session the registry keeps.
//
// The control-plane token goes to an engine's /auth/sso only when that
// engine is one of the operator's hosted boxes: its base URL is https (or
// http to a loopback host) and its origin (scheme, host, port) is the origin
// of a box URL in the hosted-box list. Any other engine never sees it.
//
// Exchanges are remembered per engine base URL for 60 s, a refusal (404,
// 501: the engine offers no sign-on) as well, so an engine is not asked
// again within that time. The cache's lock is held across the exchange and
// the registry update, so concurrent callers wait for each other.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/connection/swarm_store.hpp"

namespace vumo::gui::connection {

inline constexpr std::chrono::seconds kBoxSessionTtl{60};
inline constexpr std::chrono::milliseconds kSsoTimeout{10000};

// "scheme://host:port" with the default port filled in, for http and https
// URLs; none for anything else.
std::optional<std::string> url_origin(std::string_view url);

// The hosted-box rule above.
bool may_receive_access_token(std::string_view base, const std::vector<std::string>& hosted_boxes);

// What an engine said to the exchange.
struct SsoNotEnabled {};
using SsoOutcome = std::variant<std::string, SsoNotEnabled>;  // the session, or no sign-on there

// POST {base}/auth/sso {"jwt": token}: a "sess_" session, the not-enabled
// answer (404, 501), or an error text.
base::Result<SsoOutcome> exchange_box_session(common::HttpClient& http, std::string_view base, std::string_view token,
                                              std::stop_token stop = {});

class BoxSessionCache {
 public:
  using Clock = std::chrono::steady_clock;
  explicit BoxSessionCache(std::function<Clock::time_point()> now = Clock::now) : now_(std::move(now)) {}

  struct Value {
    std::optional<std::string> session;  // none: the engine offers no sign-on
    Clock::time_point at;
  };

  // Held by box_session_for across a whole lookup.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mu_); }
  // With the lock held.
  const Value* find(const std::string& base) const;
  void put(const std::string& base, Value value) { values_[base] = std::move(value); }
  Clock::time_point now() const { return now_(); }
  // Forgets every remembered exchange (at a sign-out: the sessions were the
  // signed-out operator's).
  void clear() {
    std::lock_guard guard(mu_);
    values_.clear();
  }

 private:
  std::mutex mu_;
  std::map<std::string, Value> values_;
  std::function<Clock::time_point()> now_;
};

struct SessionSources {
  std::shared_ptr<common::HttpClient> http;
  // The operator's control-plane token, when signed in.
  std::function<std::optional<std::string>()> access_token;
  std::function<std::vector<std::string>()> hosted_boxes;
  SwarmStore store;
  // Shared by the copies the connect workers are handed; the world keeps it
  // in its ConnectEnv.
  std::shared_ptr<BoxSessionCache> cache = std::make_shared<BoxSessionCache>();
};

// The operator's session for swarm `name` at `base`, first that yields:
// VUMO_SESSION_TOKEN (trimmed, not blank); the exchange at a hosted box (or
// its cached answer); the session stored with the registry entry.
std::optional<std::string> box_session_for(const SessionSources& sources, const std::string& name,
                                           const std::optional<std::string>& base, std::stop_token stop = {});

}  // namespace vumo::gui::connection
