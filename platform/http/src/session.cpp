#include "session.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <fmt/format.h>

#include <array>
#include <exception>

#include "server_core.hpp"
#include "vumo/http/detail/waker.hpp"

namespace vumo::http::detail {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using clock = std::chrono::steady_clock;

namespace {

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

bool status_has_body(status code) {
  auto n = static_cast<unsigned>(code);
  return n >= 200 && n != 204 && n != 304;
}

bool is_parse_error(const boost::system::error_code& ec) {
  return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
         ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

Response routing_answer(const RouteMatch& m) {
  switch (m.outcome) {
    case RouteMatch::Outcome::kMethodNotAllowed: {
      Response r = empty_response(status::method_not_allowed);
      r.headers.set(bhttp::field::allow, m.allow);
      return r;
    }
    case RouteMatch::Outcome::kBadRequest:
      return text_response(status::bad_request, m.error);
    default:
      return empty_response(status::not_found);
  }
}

Response body_too_large(const Endpoint* endpoint, std::optional<uint64_t> length) {
  Response r = endpoint && endpoint->options.body_limit
                   ? endpoint->options.body_limit->too_large(length)
                   : text_response(status::payload_too_large, "request body too large");
  r.close = true;
  return r;
}

template <class Message>
void copy_headers(const bhttp::fields& from, Message& to) {
  for (const auto& f : from) to.insert(f.name_string(), f.value());
}

}  // namespace

struct Session::Exchange {
  unsigned version = 11;
  bool keep_alive = false;
  bool head = false;
};

Session::Session(ServerCore& core, tcp::socket socket, uint64_t slot)
    : core_(core), stream_(std::move(socket)), slot_(slot) {
  boost::system::error_code ec;
  peer_ = stream_.socket().remote_endpoint(ec);
}

asio::awaitable<void> Session::run() {
  while (co_await serve_one()) {
  }
  boost::system::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (unread_body_ && !ec) co_await discard_unread_body();
  close_socket();
}

// Closing with unread bytes in the socket makes the kernel reset the
// connection, and a client still sending its body may lose the answer
// already written. Reading on for a bounded time lets the answer land.
asio::awaitable<void> Session::discard_unread_body() {
  const auto& opts = core_.options();
  std::array<char, 16 * 1024> scratch;
  size_t discarded = 0;
  stream_.expires_after(opts.linger_timeout);
  while (discarded < opts.linger_max_bytes) {
    auto [ec, n] = co_await stream_.async_read_some(asio::buffer(scratch), kNoThrow);
    if (ec) break;
    discarded += n;
  }
}

void Session::close_socket() {
  boost::system::error_code ec;
  stream_.socket().close(ec);
}

void Session::on_stop() {
  if (phase_ == Phase::kIdle || reading_body_) {
    close_socket();
  } else if (phase_ == Phase::kStreaming) {
    if (auto timer = stream_timer_.lock()) timer->expires_at(asio::steady_timer::time_point{});
  }
}

void Session::cancel() {
  cancel_.emit(asio::cancellation_type::all);
  close_socket();
}

bool Session::set_phase(Phase phase) {
  // Idle from its admission on: a connection's age as an idle one runs from
  // then, not from when its thread first gets to it.
  if (phase == phase_) return true;
  phase_ = phase;
  if (core_.set_idle(slot_, phase == Phase::kIdle)) return true;
  // Taken for a newcomer while idle; the close posted here may still be on
  // its way.
  close_socket();
  return false;
}

// A connection that never speaks holds a descriptor for nothing: it gets a
// shorter deadline than a request that has begun.
asio::awaitable<bool> Session::await_first_bytes() {
  const ServerOptions& opts = core_.options();
  stream_.expires_after(std::min(opts.first_byte_timeout, opts.read_timeout));
  auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(4096), kNoThrow);
  if (ec) co_return false;
  buffer_.commit(n);
  heard_from_peer_ = true;
  co_return true;
}

asio::awaitable<bool> Session::serve_one() {
  // Waiting for a request, or reading its header, the connection is idle:
  // nothing has been asked of the server yet.
  if (!set_phase(Phase::kIdle) || core_.stopping()) co_return false;
  const ServerOptions& opts = core_.options();
  if (!heard_from_peer_ && !co_await await_first_bytes()) co_return false;

  bhttp::request_parser<bhttp::empty_body> head;
  head.header_limit(static_cast<std::uint32_t>(std::min<size_t>(opts.header_limit, UINT32_MAX)));
  head.body_limit(boost::none);  // the route's limit is applied once the route is known
  stream_.expires_after(opts.read_timeout);
  auto [read_ec, header_bytes] = co_await bhttp::async_read_header(stream_, buffer_, head, kNoThrow);
  (void)header_bytes;
  if (read_ec) co_return co_await answer_read_error(read_ec);
  if (!set_phase(Phase::kBusy)) co_return false;

  const auto& h = head.get();
  Exchange ex{h.version(), h.keep_alive(), h.method() == bhttp::verb::head};
  auto method = h.method_string();
  auto target = h.target();
  RouteMatch m = core_.router().match(std::string_view(method.data(), method.size()),
                                      std::string_view(target.data(), target.size()));
  bool has_body = head.chunked() || head.content_length().value_or(0) > 0;
  if (m.outcome != RouteMatch::Outcome::kFound) {
    Response r = routing_answer(m);
    // An unread body would be taken for the next request.
    r.close = r.close || has_body;
    unread_body_ = has_body;
    co_return co_await write_response(std::move(r), ex);
  }

  const Endpoint* endpoint = m.endpoint;
  uint64_t limit = endpoint->options.body_limit ? endpoint->options.body_limit->max_bytes : opts.default_body_limit;
  if (auto length = head.content_length(); length && *length > limit) {
    unread_body_ = true;
    co_return co_await write_response(body_too_large(endpoint, *length), ex);
  }
  if (has_body && beast::iequals(h[bhttp::field::expect], "100-continue")) {
    if (!co_await write_continue(ex.version)) co_return false;
  }

  bhttp::request_parser<bhttp::string_body> parser(std::move(head));
  parser.body_limit(limit);
  // A stop from here until the body is in closes the connection: nothing of
  // the request has been handled, so nothing is lost, and a client that
  // stalls its upload cannot hold the stop up.
  if (core_.stopping()) co_return false;
  stream_.expires_after(opts.read_timeout);
  reading_body_ = true;
  auto [body_ec, body_bytes] = co_await bhttp::async_read(stream_, buffer_, parser, kNoThrow);
  reading_body_ = false;
  (void)body_bytes;
  if (body_ec == bhttp::error::body_limit) {
    unread_body_ = true;
    co_return co_await write_response(body_too_large(endpoint, std::nullopt), ex);
  }
  if (body_ec) co_return co_await answer_read_error(body_ec);

  auto message = parser.release();
  Request req;
  req.method = message.method();
  req.method_text = std::string(method.data(), method.size());
  req.path = std::move(m.path);
  req.query_raw = std::move(m.query_raw);
  req.query = std::move(m.query);
  req.params = std::move(m.params);
  req.peer = peer_;
  req.body = std::move(message.body());
  req.headers = std::move(static_cast<bhttp::fields&>(message.base()));

  // The handler takes the request; its method is kept for a failure's line.
  const std::string verb_text = req.method_text;
  Response response;
  try {
    response = co_await endpoint->handler(std::move(req));
  } catch (const std::exception& e) {
    core_.options().log.error("{} {} failed: {}", verb_text, endpoint->pattern, e.what());
    response = text_response(status::internal_server_error, "internal server error");
  } catch (...) {
    core_.options().log.error("{} {} failed with an unknown exception", verb_text, endpoint->pattern);
    response = text_response(status::internal_server_error, "internal server error");
  }
  co_return co_await write_response(std::move(response), ex);
}

asio::awaitable<bool> Session::answer_read_error(boost::system::error_code ec) {
  Exchange ex;
  // An answer on its way is not idleness.
  if (phase_ == Phase::kIdle && !set_phase(Phase::kBusy)) co_return false;
  if (ec == bhttp::error::header_limit) {
    Response r = text_response(status::request_header_fields_too_large, "request header fields too large");
    r.close = true;
    co_return co_await write_response(std::move(r), ex);
  }
  if (is_parse_error(ec)) {
    Response r = text_response(status::bad_request, "malformed request");
    r.close = true;
    co_return co_await write_response(std::move(r), ex);
  }
  // The client went away, stalled past its deadline, or the server is stopping.
  co_return false;
}

asio::awaitable<bool> Session::write_continue(unsigned version) {
  bhttp::response<bhttp::empty_body> cont{status::continue_, version};
  stream_.expires_after(core_.options().write_timeout);
  auto [ec, n] = co_await bhttp::async_write(stream_, cont, kNoThrow);
  (void)n;
  co_return !ec;
}

asio::awaitable<bool> Session::write_response(Response response, const Exchange& ex) {
  bool keep = ex.keep_alive && !response.close && !core_.stopping();
  if (response.stream) co_return co_await write_stream(std::move(response), ex);

  bhttp::response<bhttp::string_body> msg{response.code, ex.version};
  copy_headers(response.headers, msg);
  if (status_has_body(response.code)) msg.body() = std::move(response.body);
  msg.keep_alive(keep);
  msg.prepare_payload();
  // HEAD: the same header as GET, Content-Length included, and no body.
  if (ex.head) msg.body().clear();
  stream_.expires_after(core_.options().write_timeout);
  auto [ec, n] = co_await bhttp::async_write(stream_, msg, kNoThrow);
  (void)n;
  co_return !ec && keep;
}

// An event stream takes the connection to its end: the client gives it up
// by closing, and whatever it sends meanwhile is not a request.
asio::awaitable<bool> Session::write_stream(Response response, const Exchange& ex) {
  EventStreamBody body = std::move(*response.stream);
  bool chunked = ex.version >= 11;
  bhttp::response<bhttp::empty_body> msg{response.code, ex.version};
  copy_headers(response.headers, msg);
  msg.keep_alive(false);
  if (chunked) msg.chunked(true);
  if (ex.head || core_.stopping()) {
    body.events.close();
    if (chunked) msg.chunked(false);
    msg.content_length(0);
  }
  bhttp::response_serializer<bhttp::empty_body> sr{msg};
  stream_.expires_after(core_.options().write_timeout);
  auto [ec, n] = co_await bhttp::async_write_header(stream_, sr, kNoThrow);
  (void)n;
  if (ec || !body.events.valid() || body.events.closed()) co_return false;

  set_phase(Phase::kStreaming);
  using namespace asio::experimental::awaitable_operators;
  co_await (pump_events(body, chunked) || watch_peer());
  body.events.close();
  co_return false;
}

asio::awaitable<void> Session::pump_events(EventStreamBody& body, bool chunked) {
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor);
  auto waker = std::make_shared<Waker>(executor, timer);
  DisarmOnExit disarm{waker};
  body.events.set_waker(waker);
  stream_timer_ = timer;
  const std::string comment = format_sse_comment(body.keep_alive_comment);
  const auto write_timeout = core_.options().write_timeout;
  auto last_write = clock::now();

  while (true) {
    std::string frames = body.events.take();
    if (frames.empty()) {
      if (core_.stopping() || body.events.closed() || body.events.finished()) break;
      auto due = body.keep_alive.count() > 0 ? last_write + body.keep_alive : clock::time_point::max();
      if (clock::now() < due) {
        timer->expires_at(due);
        co_await timer->async_wait(kNoThrow);
        auto cs = co_await asio::this_coro::cancellation_state;
        if (cs.cancelled() != asio::cancellation_type::none) co_return;
        continue;
      }
      frames = comment;
    }
    stream_.expires_after(write_timeout);
    boost::system::error_code ec;
    if (chunked) {
      auto chunk = bhttp::make_chunk(asio::buffer(frames));
      std::tie(ec, std::ignore) = co_await asio::async_write(stream_, chunk, kNoThrow);
    } else {
      std::tie(ec, std::ignore) = co_await asio::async_write(stream_, asio::buffer(frames), kNoThrow);
    }
    if (ec) co_return;
    last_write = clock::now();
  }
  if (chunked) {
    stream_.expires_after(write_timeout);
    co_await asio::async_write(stream_, bhttp::make_chunk_last(), kNoThrow);
  }
}

asio::awaitable<void> Session::watch_peer() {
  std::array<char, 512> scratch;
  while (true) {
    auto [ec, n] = co_await stream_.socket().async_read_some(asio::buffer(scratch), kNoThrow);
    (void)n;
    if (ec) co_return;
  }
}

}  // namespace vumo::http::detail
