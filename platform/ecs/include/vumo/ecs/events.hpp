#pragma once
// Typed event queues.
//
// Events<T> is a resource holding two buffers: the events sent this frame and
// those sent the frame before. update() (run by the App at the start of every
// frame) drops the older buffer, so an event lives for two frames: a reader
// that runs before the sender within a frame still sees it in the next frame.
// Every reader keeps its own cursor (EventCursor<T>), so readers never steal
// events from each other and each sees every event at most once.
//
//   app.add_event<Chat>();
//   world.send_event(Chat{"hi"});                       // or EventWriter<Chat>
//   void log_chat(World&, EventReader<Chat> chats) {    // cursor kept per system
//     for (const Chat& c : chats.read()) fmt::print("{}\n", c.text);
//   }

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

namespace vumo::ecs {

template <class T>
class Events {
 public:
  void send(T event) { current_.push_back(std::move(event)); }

  // Drops the previous frame's events and starts a new frame.
  void update() {
    base_ += previous_.size();
    previous_ = std::move(current_);
    current_.clear();
  }

  void clear() {
    base_ += previous_.size() + current_.size();
    previous_.clear();
    current_.clear();
  }

  size_t len() const { return previous_.size() + current_.size(); }
  bool empty() const { return len() == 0; }
  // Id one past the newest event ever sent.
  size_t end_id() const { return base_ + previous_.size() + current_.size(); }
  // Id of the oldest event still held.
  size_t oldest_id() const { return base_; }

  const T& at_id(size_t id) const {
    size_t i = id - base_;
    return i < previous_.size() ? previous_[i] : current_[i - previous_.size()];
  }

  const std::vector<T>& previous_frame() const { return previous_; }
  const std::vector<T>& this_frame() const { return current_; }

 private:
  std::vector<T> previous_;
  std::vector<T> current_;
  size_t base_ = 0;  // id of previous_[0]
};

// One reader's position in an Events<T>. Events that were dropped before the
// reader got to them are skipped (missed() counts them).
template <class T>
class EventCursor {
 public:
  // The events not yet seen by this cursor, oldest first; advances the cursor.
  std::vector<std::reference_wrapper<const T>> read(const Events<T>& events) {
    std::vector<std::reference_wrapper<const T>> out;
    if (next_ < events.oldest_id()) {
      missed_ += events.oldest_id() - next_;
      next_ = events.oldest_id();
    }
    for (; next_ < events.end_id(); ++next_) out.push_back(std::cref(events.at_id(next_)));
    return out;
  }
  size_t missed() const { return missed_; }

 private:
  size_t next_ = 0;
  size_t missed_ = 0;
};

}  // namespace vumo::ecs
