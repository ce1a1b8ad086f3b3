#pragma once
// The e-mail relay's HTTP exchange, run with libcurl on a few threads of its
// own so the API's one thread never waits on the network.
//
//   RelayCallPool pool;
//   auto outcome = co_await pool.run(relay_config, body_text);   // on the API's thread
//   if (!outcome) ...             // no answer: the error text is the incident's detail
//
// Promises:
//   - the bearer secret goes only over https, or over http to a loopback host
//     (refused before any connection otherwise); redirects are not followed;
//     only http and https are spoken;
//   - one deadline, the relay config's timeout from the moment of the call,
//     bounds the whole exchange, time spent waiting for a free thread
//     included;
//   - at most kRelayAnswerCap bytes of the answer are read; a longer answer
//     is a failure, not a cut body.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "vumo/base/result.hpp"

namespace vumo::runtime::outbound {

inline constexpr std::chrono::milliseconds kRelayTimeout{15000};
inline constexpr size_t kRelayAnswerCap = 1024 * 1024;

// Where e-mail goes: both the URL and the secret are configured.
struct EmailRelayConfig {
  std::string url;  // posted to exactly as configured
  std::string secret;
  std::optional<std::string> org;
  std::chrono::milliseconds timeout = kRelayTimeout;  // the whole exchange; shortened in tests only
};

struct RelayHttpAnswer {
  long status = 0;
  std::string body;
};

// Whether `url` may carry the relay's bearer: https, or http to a loopback
// host (127.0.0.0/8, ::1 or "localhost").
bool relay_url_carries_secret(std::string_view url);

// The blocking exchange itself.
base::Result<RelayHttpAnswer> post_to_relay(const EmailRelayConfig& relay, const std::string& body,
                                            std::chrono::steady_clock::time_point deadline);

// Its threads start with the first call, so an engine that sends no e-mail
// runs none.
class RelayCallPool {
 public:
  explicit RelayCallPool(size_t threads = 4);
  ~RelayCallPool();
  RelayCallPool(const RelayCallPool&) = delete;
  RelayCallPool& operator=(const RelayCallPool&) = delete;

  // Runs the exchange on the pool; resumes on the caller's executor.
  boost::asio::awaitable<base::Result<RelayHttpAnswer>> run(EmailRelayConfig relay, std::string body);

 private:
  void start_once();

  size_t threads_wanted_;
  std::once_flag started_;
  boost::asio::io_context ioc_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::jthread> threads_;
};

}  // namespace vumo::runtime::outbound
