#pragma once
// Server-sent events: a handler makes a stream, hands the receiving end back
// in its Response (event_stream_response, response.hpp) and keeps sending
// ends wherever events come from (any thread).
//
//   auto [tx, rx] = make_event_stream();
//   registry.attach(agent, tx);                        // another thread sends later
//   co_return event_stream_response(std::move(rx), 15s, "keep-alive");
//   ...
//   if (!tx.send({.id = "7", .event = "ping", .data = R"({"ts":1})"})) forget(tx);
//
// Promises:
// - Events go out in the order they were sent, each as "id: ", "event: " and
//   "data: " lines and a blank line (lines of an empty id or name left out;
//   data holding line breaks becomes one "data: " line per line, and a line
//   break in an id or name is dropped, so no event can forge another).
// - While nothing is written for the keep-alive interval, ": <comment>" and a
//   blank line are written instead.
// - The response ends when every sender is gone and what they sent is
//   written, or when the client goes away, the server stops or more than
//   the stream's pending-byte cap waits unwritten; from then on send()
//   returns false and keeps nothing.
// - Senders never block: a slow client only lets the queue grow (up to the
//   cap), and the server's write deadline drops a client that stops reading.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vumo::http {

namespace detail {
struct EventStreamState;
class Waker;
}  // namespace detail

struct SseEvent {
  std::string id{};     // left out when empty
  std::string event{};  // left out when empty
  std::string data{};
};

std::string format_sse_event(const SseEvent& event);
// ": <text>" and a blank line; line breaks in the text are dropped.
std::string format_sse_comment(std::string_view text);

inline constexpr size_t kDefaultEventStreamPendingCap = 16 * 1024 * 1024;

class EventStreamSender {
 public:
  EventStreamSender() = default;
  explicit EventStreamSender(std::shared_ptr<detail::EventStreamState> state);
  EventStreamSender(const EventStreamSender& other);
  EventStreamSender(EventStreamSender&& other) noexcept;
  EventStreamSender& operator=(EventStreamSender other) noexcept;
  ~EventStreamSender();

  // False when the stream has ended; the event is then dropped.
  bool send(const SseEvent& event) const;
  bool closed() const;

 private:
  std::shared_ptr<detail::EventStreamState> state_;
};

// The receiving end, read by the server. Dropping it ends the stream.
class EventStreamReceiver {
 public:
  EventStreamReceiver() = default;
  explicit EventStreamReceiver(std::shared_ptr<detail::EventStreamState> state);
  EventStreamReceiver(EventStreamReceiver&& other) noexcept = default;
  EventStreamReceiver& operator=(EventStreamReceiver&& other) noexcept;
  ~EventStreamReceiver();

  bool valid() const { return state_ != nullptr; }

  // The server's side. take() hands over the formatted events sent so far.
  std::string take();
  // Every sender is gone and nothing is left to take.
  bool finished() const;
  // Ended by close() or by the pending-byte cap.
  bool closed() const;
  // Woken on every send and when the last sender goes.
  void set_waker(std::shared_ptr<detail::Waker> waker);
  void close();

 private:
  std::shared_ptr<detail::EventStreamState> state_;
};

std::pair<EventStreamSender, EventStreamReceiver> make_event_stream(
    size_t max_pending_bytes = kDefaultEventStreamPendingCap);

}  // namespace vumo::http
