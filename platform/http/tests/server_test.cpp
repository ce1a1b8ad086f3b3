#include "vumo/http/server.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "test_client.hpp"
#include "vumo/http/reply.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vumo::http {
namespace {

using namespace std::chrono_literals;
using testing::Reply;
using testing::TestClient;
namespace asio = boost::asio;
namespace bhttp = boost::beast::http;

constexpr const char* kThreadName = "vumo-http-test";

// What the handlers hand to the test thread: reply senders and event streams.
struct Handoff {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<base::ReplySender<std::string>> replies;
  std::deque<EventStreamSender> streams;
  int blocked = 0;         // handlers inside /block
  bool unblocked = false;  // lets them go
  void unblock() {
    {
      std::lock_guard lk(mu);
      unblocked = true;
    }
    cv.notify_all();
  }

  template <class T>
  std::optional<T> take(std::deque<T>& from) {
    std::unique_lock lk(mu);
    if (!cv.wait_for(lk, testing::kPatience, [&] { return !from.empty(); })) return std::nullopt;
    T out = std::move(from.front());
    from.pop_front();
    return out;
  }
};

std::string current_thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

asio::awaitable<Response> handle_echo(Request req) {
  co_return text_response(
      status::ok, fmt::format("name={} x={} agent={} peer_is_loopback={} thread={}", req.param("name").value_or("-"),
                              req.query_value("x").value_or("-"), req.header("X-Agent").value_or("-"),
                              req.peer.address().is_loopback(), current_thread_name()));
}

// The serving thread, as a number that tells threads of one name apart.
asio::awaitable<Response> handle_thread(Request) {
  co_return text_response(status::ok, fmt::format("{} {}", current_thread_name(),
                                                  std::hash<std::thread::id>{}(std::this_thread::get_id())));
}

asio::awaitable<Response> handle_body_size(Request req) {
  co_return text_response(status::ok, fmt::format("{} {}", req.method_text, req.body.size()));
}

asio::awaitable<Response> handle_reply(Handoff* handoff, Request req) {
  auto [tx, rx] = base::make_reply<std::string>();
  {
    std::lock_guard lk(handoff->mu);
    handoff->replies.push_back(std::move(tx));
  }
  handoff->cv.notify_all();
  auto ms = std::stoi(std::string(req.query_value("ms").value_or("20000")));
  auto got = co_await await_reply(std::move(rx), std::chrono::milliseconds(ms));
  switch (got.status) {
    case base::ReplyStatus::kValue:
      co_return text_response(status::ok, *got.value);
    case base::ReplyStatus::kDropped:
      co_return json_response(status::internal_server_error, R"({"error":"engine dropped reply channel"})");
    case base::ReplyStatus::kTimedOut:
      break;
  }
  co_return json_response(status::gateway_timeout, R"({"error":"engine timed out"})");
}

// Waits like an engine call: a stopping server ends the wait at once.
asio::awaitable<Response> handle_engine_call(Handoff* handoff, Request) {
  auto [tx, rx] = base::make_reply<std::string>();
  {
    std::lock_guard lk(handoff->mu);
    handoff->replies.push_back(std::move(tx));
  }
  handoff->cv.notify_all();
  auto got = co_await await_reply(std::move(rx), std::chrono::hours(1), AtServerStop::kEnd);
  if (got.status == base::ReplyStatus::kValue) co_return text_response(status::ok, *got.value);
  if (got.server_stopping) co_return text_response(status::service_unavailable, "stopping");
  co_return text_response(status::gateway_timeout, "timed out");
}

// Holds its thread (not only its coroutine) until the test lets it go.
asio::awaitable<Response> handle_block(Handoff* handoff, Request) {
  std::unique_lock lk(handoff->mu);
  ++handoff->blocked;
  handoff->cv.notify_all();
  handoff->cv.wait_for(lk, testing::kPatience, [&] { return handoff->unblocked; });
  co_return text_response(status::ok, "let go");
}

asio::awaitable<Response> handle_events(Handoff* handoff, Request req) {
  auto [tx, rx] = make_event_stream();
  {
    std::lock_guard lk(handoff->mu);
    handoff->streams.push_back(std::move(tx));
  }
  handoff->cv.notify_all();
  auto ms = std::stoi(std::string(req.query_value("keepalive").value_or("15000")));
  co_return event_stream_response(std::move(rx), std::chrono::milliseconds(ms));
}

// Deaf to cancellation: only the server's last resort ends it.
asio::awaitable<Response> handle_stubborn(Request) {
  co_await asio::this_coro::reset_cancellation_state(asio::disable_cancellation());
  asio::steady_timer forever(co_await asio::this_coro::executor, std::chrono::hours(1));
  co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
  co_return empty_response(status::ok);
}

asio::awaitable<Response> handle_throw(Request) {
  throw std::runtime_error("handler broke");
  co_return empty_response(status::ok);
}

Response small_too_large(std::optional<uint64_t> length) {
  return json_response(status::payload_too_large, fmt::format(R"j({{"error":"content too large ({} bytes, max 16)"}})j",
                                                              length ? std::to_string(*length) : "unknown"));
}

Router test_routes(Handoff* handoff) {
  Router r;
  EXPECT_TRUE(r.add(verb::get, "/echo/:name", handle_echo));
  EXPECT_TRUE(r.add(verb::put, "/small/*key", handle_body_size, {.body_limit = BodyLimit{16, small_too_large}}));
  EXPECT_TRUE(r.add(verb::post, "/upload", handle_body_size));
  EXPECT_TRUE(r.add(verb::get, "/reply", std::bind_front(handle_reply, handoff)));
  EXPECT_TRUE(r.add(verb::get, "/engine", std::bind_front(handle_engine_call, handoff)));
  EXPECT_TRUE(r.add(verb::get, "/events", std::bind_front(handle_events, handoff)));
  EXPECT_TRUE(r.add(verb::get, "/throw", handle_throw));
  EXPECT_TRUE(r.add(verb::get, "/stubborn", handle_stubborn));
  EXPECT_TRUE(r.add(verb::get, "/thread", handle_thread));
  EXPECT_TRUE(r.add(verb::get, "/block", std::bind_front(handle_block, handoff)));
  return r;
}

class ServerTest : public ::testing::Test {
 protected:
  void start(ServerOptions options = {}) {
    options.thread_name = kThreadName;
    options.default_body_limit = 64;
    auto s = Server::start("127.0.0.1:0", test_routes(&handoff_), std::move(options));
    ASSERT_TRUE(s) << s.error();
    server_ = std::move(*s);
  }
  TestClient client() { return TestClient(server_->local_endpoint()); }
  // A request whose handler is waiting for the test's reply.
  std::optional<base::ReplySender<std::string>> start_waiting(TestClient& c, const char* target = "/reply") {
    if (c.send(bhttp::request<bhttp::string_body>{verb::get, target, 11})) return std::nullopt;
    return handoff_.take(handoff_.replies);
  }

  Handoff handoff_;
  std::unique_ptr<Server> server_;
};

// A server of several threads: connections are dealt to the threads in
// turn, so consecutive connections land on different ones.
class ServerThreadsTest : public ServerTest {
 protected:
  static constexpr size_t kThreads = 3;
  void start(ServerOptions options = {}) {
    options.threads = kThreads;
    ServerTest::start(std::move(options));
  }
  // The thread that serves `c`.
  static std::string thread_of(TestClient& c) {
    auto r = c.request(verb::get, "/thread");
    return r && r->result() == status::ok ? r->body() : "?";
  }
  ~ServerThreadsTest() override { handoff_.unblock(); }
};

TEST_F(ServerTest, AnswersRoutesOnItsNamedThreadAndKeepsTheConnection) {
  start();
  EXPECT_NE(server_->local_endpoint().port(), 0);
  EXPECT_EQ(server_->local_address(), fmt::format("127.0.0.1:{}", server_->local_endpoint().port()));
  TestClient c = client();
  bhttp::request<bhttp::string_body> req{verb::get, "/echo/a%2Fb?x=1+2", 11};
  req.set("X-Agent", "agent-7");
  ASSERT_FALSE(c.send(req));
  auto res = c.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result(), status::ok);
  EXPECT_EQ(res->body(), "name=a/b x=1 2 agent=agent-7 peer_is_loopback=true thread=vumo-http-test");
  EXPECT_EQ((*res)[bhttp::field::content_type], kPlainTextType);

  // The same connection serves the next requests, whatever they answer.
  struct Case {
    verb method;
    const char* target;
    status want;
    const char* allow;
  };
  const Case cases[] = {
      {verb::get, "/nothing", status::not_found, ""},
      {verb::post, "/echo/x", status::method_not_allowed, "GET"},
      {verb::get, "/echo/%zz", status::bad_request, ""},
      {verb::get, "/echo/x?bad=%FF", status::bad_request, ""},
      {verb::get, "/throw", status::internal_server_error, ""},
      {verb::get, "/echo/again", status::ok, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.target);
    auto r = c.request(k.method, k.target);
    ASSERT_TRUE(r) << c.last_error().message();
    EXPECT_EQ(r->result(), k.want);
    EXPECT_EQ((*r)[bhttp::field::allow], k.allow);
    if (k.want == status::not_found || k.want == status::method_not_allowed) {
      EXPECT_EQ(r->body(), "");
    }
  }
}

TEST_F(ServerTest, HeadIsAnsweredLikeGetWithoutTheBody) {
  start();
  TestClient c = client();
  auto get = c.request(verb::get, "/echo/h");
  ASSERT_TRUE(get);
  ASSERT_FALSE(c.send_raw("HEAD /echo/h HTTP/1.1\r\nHost: x\r\n\r\nGET /echo/next HTTP/1.1\r\nHost: x\r\n\r\n"));
  ASSERT_TRUE(c.read_until("name=next"));
  const std::string& text = c.text();
  auto head_end = text.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos);
  EXPECT_NE(text.substr(0, head_end).find(fmt::format("Content-Length: {}", get->body().size())), std::string::npos);
  // The next response starts right after the HEAD answer's header.
  EXPECT_EQ(text.compare(head_end + 4, 15, "HTTP/1.1 200 OK"), 0) << text;
}

TEST_F(ServerTest, BodyCapsAreJudgedFromTheHeaderAndAnswer413ThenClose) {
  start();
  struct Case {
    const char* name;
    std::string raw;  // the request as sent; nothing more follows
    status want;
    const char* body;
    bool closes;
  };
  std::string over_by_one = "PUT /small/k HTTP/1.1\r\nHost: x\r\nContent-Length: 17\r\n\r\n" + std::string(17, 'a');
  std::string at_cap = "PUT /small/k HTTP/1.1\r\nHost: x\r\nContent-Length: 16\r\n\r\n" + std::string(16, 'a');
  const Case cases[] = {
      {"at the cap", at_cap, status::ok, "PUT 16", false},
      {"one byte over", over_by_one, status::payload_too_large, R"j({"error":"content too large (17 bytes, max 16)"})j",
       true},
      // Only the header is sent: the answer cannot have waited for the body.
      {"declared, never sent", "PUT /small/k HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000000\r\n\r\n",
       status::payload_too_large, R"j({"error":"content too large (1000000000 bytes, max 16)"})j", true},
      {"chunked past the cap",
       "PUT /small/k HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n14\r\n" + std::string(20, 'b') +
           "\r\n0\r\n\r\n",
       status::payload_too_large, R"j({"error":"content too large (unknown bytes, max 16)"})j", true},
      // The client sends on regardless; the answer still reaches it.
      {"far over, sent anyway",
       "PUT /small/k HTTP/1.1\r\nHost: x\r\nContent-Length: 8388608\r\n\r\n" + std::string(8388608, 'd'),
       status::payload_too_large, R"j({"error":"content too large (8388608 bytes, max 16)"})j", true},
      {"server default cap", "POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 65\r\n\r\n" + std::string(65, 'c'),
       status::payload_too_large, "request body too large", true},
      {"no route, body unread", "POST /nothing HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\nabc", status::not_found,
       "", true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TestClient c = client();
    ASSERT_FALSE(c.send_raw(k.raw));
    auto res = c.read();
    ASSERT_TRUE(res) << c.last_error().message();
    EXPECT_EQ(res->result(), k.want);
    EXPECT_EQ(res->body(), k.body);
    EXPECT_EQ(res->keep_alive(), !k.closes);
    if (k.closes) {
      EXPECT_TRUE(c.read_until_closed());
    } else {
      EXPECT_TRUE(c.request(verb::get, "/echo/still-open"));
    }
  }
}

TEST_F(ServerTest, ExpectContinueIsAnsweredBeforeTheBody) {
  start();
  TestClient c = client();
  ASSERT_FALSE(c.send_raw("PUT /small/k HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  ASSERT_TRUE(c.read_until("HTTP/1.1 100 Continue\r\n\r\n"));
  ASSERT_FALSE(c.send_raw("hello"));
  ASSERT_TRUE(c.read_until("PUT 5"));
}

TEST_F(ServerTest, OversizedHeadersAnswer431) {
  start({.header_limit = 1024});
  TestClient c = client();
  ASSERT_FALSE(c.send_raw("GET /echo/a HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2048, 'h') + "\r\n\r\n"));
  auto res = c.read();
  ASSERT_TRUE(res);
  EXPECT_EQ(res->result(), status::request_header_fields_too_large);
  EXPECT_TRUE(c.read_until_closed());
}

TEST_F(ServerTest, DeadlinesCloseStalledAndIdleClients) {
  start({.read_timeout = 200ms, .write_timeout = 200ms});
  struct Case {
    const char* name;
    const char* raw;
  };
  const Case cases[] = {
      {"nothing sent", ""},
      {"header never finished", "GET /echo/a HTTP/1.1\r\nHost: x\r\n"},
      {"body never finished", "PUT /small/k HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TestClient c = client();
    if (*k.raw) {
      ASSERT_FALSE(c.send_raw(k.raw));
    }
    EXPECT_TRUE(c.read_until_closed());
    EXPECT_EQ(c.text(), "");
  }
  TestClient idle = client();
  ASSERT_TRUE(idle.request(verb::get, "/echo/a"));
  EXPECT_TRUE(idle.read_until_closed());
}

TEST_F(ServerTest, AConnectionThatSaysNothingGetsTheShorterFirstByteDeadline) {
  start({.read_timeout = 60s, .first_byte_timeout = 100ms});
  TestClient silent = client();
  // Closed long before the read deadline (and the client's patience).
  EXPECT_TRUE(silent.read_until_closed());
  EXPECT_EQ(silent.text(), "");

  // Once it has spoken, a request has the whole read deadline.
  TestClient slow = client();
  ASSERT_FALSE(slow.send_raw("GET /echo/slow HTTP/1.1\r\n"));
  std::this_thread::sleep_for(300ms);  // past the first-byte deadline, on the server's own clock
  ASSERT_FALSE(slow.send_raw("Host: x\r\n\r\n"));
  EXPECT_TRUE(slow.read_until("name=slow"));
}

// The oldest idle connection makes way for a newcomer; a connection whose
// request is in its handler never does, and with every connection at work a
// newcomer is closed unanswered.
TEST_F(ServerTest, AFullServerClosesItsLongestIdleConnectionForANewcomer) {
  start({.max_connections = 3});
  TestClient busy = client();
  auto reply = start_waiting(busy);
  ASSERT_TRUE(reply);
  TestClient kept_alive = client();
  ASSERT_TRUE(kept_alive.request(verb::get, "/echo/first"));
  TestClient silent = client();
  ASSERT_TRUE(silent.connected());

  TestClient newcomer = client();
  auto served = newcomer.request(verb::get, "/echo/newcomer");
  ASSERT_TRUE(served) << newcomer.last_error().message();
  EXPECT_EQ(served->result(), status::ok);
  EXPECT_TRUE(kept_alive.read_until_closed());
  TestClient next = client();
  ASSERT_TRUE(next.request(verb::get, "/echo/next"));
  EXPECT_TRUE(silent.read_until_closed());
  EXPECT_EQ(silent.text(), "");

  // Now `newcomer` is the oldest idle one; with it gone too and every
  // connection at work, the one after is refused.
  auto second_reply = start_waiting(next);
  ASSERT_TRUE(second_reply);
  TestClient third = client();
  auto third_reply = start_waiting(third);
  ASSERT_TRUE(third_reply);
  EXPECT_TRUE(newcomer.read_until_closed());
  TestClient refused = client();
  EXPECT_TRUE(refused.read_until_closed());
  EXPECT_EQ(refused.text(), "");

  for (auto* tx : {&*reply, &*second_reply, &*third_reply}) tx->send("from the engine");
  for (auto* c : {&busy, &next, &third}) {
    auto res = c->read();
    ASSERT_TRUE(res) << c->last_error().message();
    EXPECT_EQ(res->body(), "from the engine");
  }
}

TEST_F(ServerTest, OneAddressFloodingRecyclesOnlyItsOwnConnections) {
  // Loopback addresses stand in for two remote peers.
  start({.max_connections = 100, .max_connections_per_address = 2, .loopback_shares_total = false});
  TestClient local = client();
  ASSERT_TRUE(local.request(verb::get, "/echo/before"));
  std::vector<std::unique_ptr<TestClient>> flood;
  for (int i = 0; i < 3; ++i) {
    flood.push_back(std::make_unique<TestClient>(server_->local_endpoint(), asio::ip::make_address("127.0.0.2")));
    ASSERT_TRUE(flood.back()->connected());
  }
  EXPECT_TRUE(flood.front()->read_until_closed());
  // The flood's newest is served; the other address kept its connection.
  EXPECT_TRUE(flood.back()->request(verb::get, "/echo/flood"));
  auto again = local.request(verb::get, "/echo/after");
  ASSERT_TRUE(again) << local.last_error().message();
  EXPECT_EQ(again->result(), status::ok);
}

TEST_F(ServerTest, LoopbackPeersShareOnlyTheTotal) {
  start({.max_connections = 100, .max_connections_per_address = 2});
  std::vector<std::unique_ptr<TestClient>> local;
  for (int i = 0; i < 3; ++i) {
    local.push_back(std::make_unique<TestClient>(server_->local_endpoint()));
    ASSERT_TRUE(local.back()->request(verb::get, "/echo/local")) << i;
  }
  for (auto& c : local) EXPECT_TRUE(c->request(verb::get, "/echo/still-open"));
}

TEST_F(ServerTest, HandlersAwaitEngineRepliesWithoutBlockingTheServer) {
  start();
  enum class Act { kSend, kDrop, kWait };
  struct Case {
    const char* target;
    Act act;
    status want;
    const char* body;
  };
  const Case cases[] = {
      {"/reply", Act::kSend, status::ok, "from the engine"},
      {"/reply", Act::kDrop, status::internal_server_error, R"({"error":"engine dropped reply channel"})"},
      {"/reply?ms=20", Act::kWait, status::gateway_timeout, R"({"error":"engine timed out"})"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    TestClient c = client();
    bhttp::request<bhttp::string_body> req{verb::get, k.target, 11};
    ASSERT_FALSE(c.send(req));
    auto tx = handoff_.take(handoff_.replies);
    ASSERT_TRUE(tx);
    // While this handler waits, the server answers others.
    EXPECT_TRUE(client().request(verb::get, "/echo/meanwhile"));
    if (k.act == Act::kSend) tx->send("from the engine");
    if (k.act == Act::kDrop) tx.reset();
    auto res = c.read();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->result(), k.want);
    EXPECT_EQ(res->body(), k.body);
    // A reply after the time-out reaches nothing.
    if (k.act == Act::kWait) tx->send("too late");
    EXPECT_TRUE(c.request(verb::get, "/echo/after"));
  }
}

std::optional<EventStreamSender> open_stream(TestClient& c, Handoff& handoff, const char* target) {
  bhttp::request<bhttp::string_body> req{verb::get, target, 11};
  if (c.send(req)) return std::nullopt;
  if (!c.read_until("\r\n\r\n")) return std::nullopt;
  return handoff.take(handoff.streams);
}

TEST_F(ServerTest, EventStreamsWriteEventsAndKeepAlivesUntilTheClientLeaves) {
  start();
  TestClient c = client();
  auto tx = open_stream(c, handoff_, "/events?keepalive=50");
  ASSERT_TRUE(tx);
  EXPECT_NE(c.text().find("Content-Type: text/event-stream\r\n"), std::string::npos) << c.text();
  EXPECT_NE(c.text().find("Cache-Control: no-cache\r\n"), std::string::npos);
  EXPECT_NE(c.text().find("Transfer-Encoding: chunked\r\n"), std::string::npos);

  std::thread([&tx] {
    EXPECT_TRUE(tx->send({.id = "1", .event = "mailbox.message", .data = R"({"content":"hi"})"}));
    EXPECT_TRUE(tx->send({.id = "2", .event = "ping", .data = "two\nlines"}));
  }).join();
  EXPECT_TRUE(c.read_until("id: 1\nevent: mailbox.message\ndata: {\"content\":\"hi\"}\n\n"));
  EXPECT_TRUE(c.read_until("id: 2\nevent: ping\ndata: two\ndata: lines\n\n"));
  EXPECT_TRUE(c.read_until(": keep-alive\n\n"));

  c.close();
  // The stream notices the client is gone and refuses further events.
  auto give_up = std::chrono::steady_clock::now() + testing::kPatience;
  while (tx->send({.event = "ping", .data = "{}"}) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(tx->closed());
}

TEST_F(ServerTest, EventStreamsEndOnceEverySenderIsGone) {
  start();
  TestClient c = client();
  auto tx = open_stream(c, handoff_, "/events");
  ASSERT_TRUE(tx);
  EventStreamSender second = *tx;
  EXPECT_TRUE(tx->send({.data = "last words"}));
  tx.reset();
  EXPECT_TRUE(second.send({.data = "really last"}));
  second = EventStreamSender();
  EXPECT_TRUE(c.read_until("data: really last\n\n"));
  EXPECT_TRUE(c.read_until("\r\n0\r\n\r\n"));
  EXPECT_TRUE(c.read_until_closed());
}

TEST(ServerStart, ReportsTheAddressItCouldNotBind) {
  auto first = Server::start("127.0.0.1:0", Router{});
  ASSERT_TRUE(first) << first.error();
  std::string taken = (*first)->local_address();
  auto second = Server::start(taken, Router{});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(),
            "failed to bind " + taken + ": " + boost::system::error_code(asio::error::address_in_use).message());

  for (const char* bad : {"127.0.0.1", "127.0.0.1:99999", "127.0.0.1:x", ":80", "256.1.1.1:80"}) {
    auto r = Server::start(bad, Router{});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().rfind(fmt::format("failed to bind {}: ", bad), 0), 0u) << r.error();
  }
}

// A stop does not wait for replies that a stopping program will not send:
// such waits end at once, and their handlers answer. Other waits still
// finish within the grace.
TEST_F(ServerTest, StopAnswersWaitsOnTheEngineAtOnce) {
  start({.stop_grace = 30s});
  TestClient engine_call = client();
  auto unanswered = start_waiting(engine_call, "/engine");
  ASSERT_TRUE(unanswered);
  TestClient answered_in_time = client();
  auto reply = start_waiting(answered_in_time, "/reply");
  ASSERT_TRUE(reply);

  std::thread stopper([&] { server_->stop(); });
  auto stopped = engine_call.read();
  ASSERT_TRUE(stopped) << engine_call.last_error().message();
  EXPECT_EQ(stopped->result(), status::service_unavailable);
  EXPECT_EQ(stopped->body(), "stopping");
  EXPECT_FALSE(stopped->keep_alive());
  reply->send("still answered");
  auto late = answered_in_time.read();
  stopper.join();
  ASSERT_TRUE(late) << answered_in_time.last_error().message();
  EXPECT_EQ(late->body(), "still answered");
}

// A request still on its way in has had nothing handled: a stop closes its
// connection at once instead of waiting out the grace for a client that
// stalls in its header or its body.
TEST_F(ServerTest, StopClosesRequestsStillBeingSentWithoutItsGrace) {
  start({.stop_grace = 30s});
  TestClient in_body = client();
  ASSERT_FALSE(
      in_body.send_raw("PUT /small/k HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n"));
  ASSERT_TRUE(in_body.read_until("HTTP/1.1 100 Continue\r\n\r\n"));  // the body is being read now
  ASSERT_FALSE(in_body.send_raw("abc"));
  TestClient in_header = client();
  ASSERT_FALSE(in_header.send_raw("PUT /small/k HTTP/1.1\r\nHost: x\r\nContent-Len"));

  const auto began = std::chrono::steady_clock::now();
  server_->stop();
  // A wide bound: the grace it does not wait for is 30 s.
  EXPECT_LT(std::chrono::steady_clock::now() - began, 10s);
  EXPECT_TRUE(in_body.read_until_closed());
  EXPECT_EQ(in_body.text().find("PUT "), std::string::npos) << in_body.text();  // never handled
  EXPECT_TRUE(in_header.read_until_closed());
}

TEST_F(ServerTest, StopEndsIdleConnectionsStreamsAndRequestsInFlight) {
  start({.stop_grace = 200ms});
  TestClient idle = client();
  ASSERT_TRUE(idle.request(verb::get, "/echo/a"));

  TestClient streaming = client();
  auto tx = open_stream(streaming, handoff_, "/events");
  ASSERT_TRUE(tx);

  TestClient waiting = client();
  ASSERT_FALSE(waiting.send(bhttp::request<bhttp::string_body>{verb::get, "/reply", 11}));
  auto reply = handoff_.take(handoff_.replies);
  ASSERT_TRUE(reply);

  TestClient stubborn = client();
  ASSERT_TRUE(stubborn.connected());
  ASSERT_FALSE(stubborn.send(bhttp::request<bhttp::string_body>{verb::get, "/stubborn", 11}));
  // It is in its handler once a later request on another connection is answered.
  ASSERT_TRUE(client().request(verb::get, "/echo/b"));

  auto port = server_->local_endpoint();
  server_->stop();  // returns, the stubborn handler notwithstanding

  EXPECT_TRUE(idle.read_until_closed());
  EXPECT_TRUE(streaming.read_until("\r\n0\r\n\r\n"));
  EXPECT_TRUE(streaming.read_until_closed());
  EXPECT_TRUE(waiting.read_until_closed());
  EXPECT_TRUE(stubborn.read_until_closed());
  EXPECT_TRUE(tx->closed());
  EXPECT_FALSE(TestClient(port).connected());

  // Senders the engine still holds outlive the server harmlessly.
  reply->send("after the stop");
  EXPECT_FALSE(tx->send({.data = "after the stop"}));
  server_.reset();
  reply.reset();
}

}  // namespace
}  // namespace vumo::http

namespace vumo::http {
namespace {

TEST_F(ServerThreadsTest, EachConnectionKeepsItsThreadAndTheThreadsShareTheConnections) {
  start();
  std::vector<std::unique_ptr<TestClient>> clients;
  std::set<std::string> threads;
  for (size_t i = 0; i < 2 * kThreads; ++i) {
    clients.push_back(std::make_unique<TestClient>(server_->local_endpoint()));
    const std::string first = thread_of(*clients.back());
    ASSERT_EQ(first.rfind(std::string(kThreadName) + " ", 0), 0u) << first;
    threads.insert(first);
    for (int again = 0; again < 3; ++again) EXPECT_EQ(thread_of(*clients.back()), first) << i;
  }
  EXPECT_EQ(threads.size(), kThreads);
}

// A handler that holds its thread stalls the connections of that thread
// alone; the next connections, on the other threads, are answered.
TEST_F(ServerThreadsTest, AHandlerThatBlocksStallsOnlyItsOwnThread) {
  start();
  // The first thread also accepts: the blocked handler goes to the second.
  TestClient on_the_first = client();
  ASSERT_TRUE(on_the_first.request(verb::get, "/echo/first"));
  TestClient blocked = client();
  ASSERT_FALSE(blocked.send(bhttp::request<bhttp::string_body>{verb::get, "/block", 11}));
  {
    std::unique_lock lk(handoff_.mu);
    ASSERT_TRUE(handoff_.cv.wait_for(lk, testing::kPatience, [&] { return handoff_.blocked == 1; }));
  }
  for (size_t i = 1; i < kThreads; ++i) {
    TestClient other = client();
    auto r = other.request(verb::get, "/echo/meanwhile");
    ASSERT_TRUE(r) << i << ": " << other.last_error().message();
    EXPECT_EQ(r->result(), status::ok);
  }
  handoff_.unblock();
  auto r = blocked.read();
  ASSERT_TRUE(r) << blocked.last_error().message();
  EXPECT_EQ(r->body(), "let go");
}

// The book of connections is one for all threads: with every connection at
// work a newcomer is refused, and a silent connection on another thread
// makes way for one.
TEST_F(ServerThreadsTest, TheConnectionCapsHoldAcrossTheThreads) {
  start({.max_connections = 3});
  TestClient first = client();
  auto first_reply = start_waiting(first);
  ASSERT_TRUE(first_reply);
  TestClient second = client();
  auto second_reply = start_waiting(second);
  ASSERT_TRUE(second_reply);
  TestClient silent = client();
  ASSERT_TRUE(silent.connected());

  TestClient newcomer = client();
  auto newcomer_reply = start_waiting(newcomer);
  ASSERT_TRUE(newcomer_reply);
  EXPECT_TRUE(silent.read_until_closed());
  EXPECT_EQ(silent.text(), "");
  TestClient refused = client();
  EXPECT_TRUE(refused.read_until_closed());
  EXPECT_EQ(refused.text(), "");

  for (auto* tx : {&*first_reply, &*second_reply, &*newcomer_reply}) tx->send("from the engine");
  for (auto* c : {&first, &second, &newcomer}) {
    auto res = c->read();
    ASSERT_TRUE(res) << c->last_error().message();
    EXPECT_EQ(res->body(), "from the engine");
  }
}

// A stop reaches the waits of every thread: each wait on the engine ends at
// once with its handler's answer, a wait that may still be answered is, and
// idle connections and streams on any thread close.
TEST_F(ServerThreadsTest, StopReachesEveryThread) {
  start({.stop_grace = 30s});
  std::vector<std::unique_ptr<TestClient>> engine_calls;
  std::vector<base::ReplySender<std::string>> unanswered;  // held, never sent
  for (size_t i = 0; i < kThreads; ++i) {
    engine_calls.push_back(std::make_unique<TestClient>(server_->local_endpoint()));
    auto tx = start_waiting(*engine_calls.back(), "/engine");
    ASSERT_TRUE(tx);
    unanswered.push_back(std::move(*tx));
  }
  TestClient answered_in_time = client();
  auto reply = start_waiting(answered_in_time, "/reply");
  ASSERT_TRUE(reply);
  TestClient streaming = client();
  auto tx = open_stream(streaming, handoff_, "/events");
  ASSERT_TRUE(tx);
  TestClient idle = client();
  ASSERT_TRUE(idle.request(verb::get, "/echo/a"));

  std::thread stopper([&] { server_->stop(); });
  for (auto& c : engine_calls) {
    auto stopped = c->read();
    ASSERT_TRUE(stopped) << c->last_error().message();
    EXPECT_EQ(stopped->body(), "stopping");
    EXPECT_FALSE(stopped->keep_alive());
  }
  EXPECT_TRUE(idle.read_until_closed());
  EXPECT_TRUE(streaming.read_until("\r\n0\r\n\r\n"));
  reply->send("still answered");
  auto late = answered_in_time.read();
  stopper.join();
  ASSERT_TRUE(late) << answered_in_time.last_error().message();
  EXPECT_EQ(late->body(), "still answered");
  EXPECT_TRUE(tx->closed());
}

}  // namespace
}  // namespace vumo::http
