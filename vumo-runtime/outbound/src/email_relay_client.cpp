#include "vumo/runtime/outbound/email_relay_client.hpp"

#include "vumo/runtime/outbound/curl_easy.hpp"

#include <curl/curl.h>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <memory>
#include <mutex>

#include "vumo/base/thread.hpp"
#include "vumo/http/reply.hpp"

namespace vumo::runtime::outbound {

namespace asio = boost::asio;

namespace {

constexpr const char* kThreadName = "vumo-mail-relay";

}  // namespace

bool relay_url_carries_secret(std::string_view url) {
  auto parsed = boost::urls::parse_absolute_uri(url);
  if (!parsed) return false;
  const std::string scheme = parsed->scheme();
  if (scheme == "https") return true;
  if (scheme != "http") return false;
  switch (parsed->host_type()) {
    case boost::urls::host_type::ipv4:
      return parsed->host_ipv4_address().is_loopback();
    case boost::urls::host_type::ipv6:
      return parsed->host_ipv6_address().is_loopback();
    case boost::urls::host_type::name:
      return parsed->encoded_host() == "localhost";
    default:
      return false;
  }
}

base::Result<RelayHttpAnswer> post_to_relay(const EmailRelayConfig& relay, const std::string& body,
                                            std::chrono::steady_clock::time_point deadline) {
  if (!relay_url_carries_secret(relay.url)) {
    return base::Err("relay URL refused: the bearer secret goes only over https or http to a loopback host");
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return base::Err("relay request timed out before it could be sent");
  detail::ensure_curl_global();
  detail::CurlEasy curl(curl_easy_init());
  if (!curl) return base::Err("relay client could not be made");
  auto headers =
      detail::curl_header_list({"Authorization: Bearer " + relay.secret, "Content-Type: application/json", "Expect:"});
  if (!headers) return base::Err("relay client could not be made");
  detail::CappedBody answer{kRelayAnswerCap};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, relay.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers->get());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kRelayAnswerCap));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, detail::append_capped);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &answer);
  const CURLcode rc = curl_easy_perform(c);
  if (answer.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
    return base::Err("relay answer larger than {} bytes", kRelayAnswerCap);
  }
  if (rc != CURLE_OK) return base::Err("{}", curl_easy_strerror(rc));
  RelayHttpAnswer out;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
  out.body = std::move(answer.body);
  return out;
}

RelayCallPool::RelayCallPool(size_t threads)
    : threads_wanted_(threads == 0 ? 1 : threads), guard_(asio::make_work_guard(ioc_)) {}

void RelayCallPool::start_once() {
  std::call_once(started_, [this] {
    detail::ensure_curl_global();
    for (size_t i = 0; i < threads_wanted_; ++i) {
      threads_.push_back(base::spawn_named(kThreadName, [this] { ioc_.run(); }));
    }
  });
}

RelayCallPool::~RelayCallPool() {
  guard_.reset();
  ioc_.stop();
  threads_.clear();
}

asio::awaitable<base::Result<RelayHttpAnswer>> RelayCallPool::run(EmailRelayConfig relay, std::string body) {
  start_once();
  const auto deadline = http::deadline_after(relay.timeout);
  // A margin past the exchange's own deadline: curl reports its time-out
  // itself, and this wait only guards against a job that never ran.
  const auto wait_until = http::deadline_after(relay.timeout + std::chrono::seconds(5));
  // A named job: GCC 12 destroys a capturing lambda temporary inside a
  // co_await operand twice.
  auto job = [relay = std::move(relay), body = std::move(body), deadline] {
    return post_to_relay(relay, body, deadline);
  };
  auto waiting = http::await_blocking(ioc_.get_executor(), std::move(job), wait_until);
  auto outcome = co_await std::move(waiting);
  if (outcome.status == base::ReplyStatus::kValue) co_return std::move(*outcome.value);
  co_return base::Err("relay request timed out");
}

}  // namespace vumo::runtime::outbound
