#include "vumo/http/event_stream.hpp"

#include <mutex>

#include "vumo/http/detail/waker.hpp"

namespace vumo::http {

namespace detail {
struct EventStreamState {
  std::mutex mu;
  std::string pending;
  size_t max_pending = 0;
  size_t senders = 0;
  bool closed = false;
  std::shared_ptr<Waker> waker;
};
}  // namespace detail

namespace {

void append_field(std::string& out, std::string_view name, std::string_view value) {
  out.append(name);
  out.append(": ");
  for (char c : value) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  out.push_back('\n');
}

// A reader ends a line at CR, LF or CRLF; each of them starts a new data line.
void append_data(std::string& out, std::string_view data) {
  out.append("data: ");
  for (size_t i = 0; i < data.size(); ++i) {
    char c = data[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
      out.append("\ndata: ");
    } else {
      out.push_back(c);
    }
  }
  out.push_back('\n');
}

}  // namespace

std::string format_sse_event(const SseEvent& event) {
  std::string out;
  out.reserve(event.id.size() + event.event.size() + event.data.size() + 24);
  if (!event.id.empty()) append_field(out, "id", event.id);
  if (!event.event.empty()) append_field(out, "event", event.event);
  append_data(out, event.data);
  out.push_back('\n');
  return out;
}

std::string format_sse_comment(std::string_view text) {
  std::string out;
  append_field(out, "", text);
  out.push_back('\n');
  return out;
}

EventStreamSender::EventStreamSender(std::shared_ptr<detail::EventStreamState> state) : state_(std::move(state)) {
  if (!state_) return;
  std::lock_guard lk(state_->mu);
  ++state_->senders;
}

EventStreamSender::EventStreamSender(const EventStreamSender& other) : EventStreamSender(other.state_) {}

EventStreamSender::EventStreamSender(EventStreamSender&& other) noexcept : state_(std::move(other.state_)) {}

EventStreamSender& EventStreamSender::operator=(EventStreamSender other) noexcept {
  std::swap(state_, other.state_);
  return *this;
}

EventStreamSender::~EventStreamSender() {
  if (!state_) return;
  std::lock_guard lk(state_->mu);
  if (--state_->senders == 0 && state_->waker) state_->waker->wake();
}

bool EventStreamSender::send(const SseEvent& event) const {
  if (!state_) return false;
  std::string frame = format_sse_event(event);
  std::lock_guard lk(state_->mu);
  if (state_->closed) return false;
  if (state_->pending.size() + frame.size() > state_->max_pending) {
    // A reader this far behind is not coming back; end the stream rather
    // than let it grow without bound.
    state_->closed = true;
    state_->pending.clear();
  } else {
    state_->pending.append(frame);
  }
  if (state_->waker) state_->waker->wake();
  return !state_->closed;
}

bool EventStreamSender::closed() const {
  if (!state_) return true;
  std::lock_guard lk(state_->mu);
  return state_->closed;
}

EventStreamReceiver::EventStreamReceiver(std::shared_ptr<detail::EventStreamState> state) : state_(std::move(state)) {}

EventStreamReceiver& EventStreamReceiver::operator=(EventStreamReceiver&& other) noexcept {
  if (this != &other) {
    close();
    state_ = std::move(other.state_);
  }
  return *this;
}

EventStreamReceiver::~EventStreamReceiver() { close(); }

std::string EventStreamReceiver::take() {
  if (!state_) return {};
  std::lock_guard lk(state_->mu);
  return std::exchange(state_->pending, std::string{});
}

bool EventStreamReceiver::finished() const {
  if (!state_) return true;
  std::lock_guard lk(state_->mu);
  return state_->senders == 0 && state_->pending.empty();
}

bool EventStreamReceiver::closed() const {
  if (!state_) return true;
  std::lock_guard lk(state_->mu);
  return state_->closed;
}

void EventStreamReceiver::set_waker(std::shared_ptr<detail::Waker> waker) {
  if (!state_) return;
  std::lock_guard lk(state_->mu);
  state_->waker = std::move(waker);
}

void EventStreamReceiver::close() {
  if (!state_) return;
  std::lock_guard lk(state_->mu);
  state_->closed = true;
  state_->pending.clear();
  state_->waker.reset();
}

std::pair<EventStreamSender, EventStreamReceiver> make_event_stream(size_t max_pending_bytes) {
  auto state = std::make_shared<detail::EventStreamState>();
  state->max_pending = max_pending_bytes;
  return {EventStreamSender(state), EventStreamReceiver(state)};
}

}  // namespace vumo::http
