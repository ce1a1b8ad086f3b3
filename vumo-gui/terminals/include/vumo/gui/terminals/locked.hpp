#pragma once
// A value behind its own mutex, shared between the main thread and a
// terminal's reader thread.
//
//   auto screen = handles.screen->lock();
//   screen->resize(rows, cols);

#include <memory>
#include <mutex>

namespace vumo::gui::terminals {

template <class T>
class Locked {
 public:
  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}

  class Guard {
   public:
    explicit Guard(Locked& l) : lock_(l.mu_), value_(&l.value_) {}
    T& operator*() { return *value_; }
    T* operator->() { return value_; }

   private:
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };
  Guard lock() { return Guard(*this); }

 private:
  std::mutex mu_;
  T value_{};
};

template <class T>
using Shared = std::shared_ptr<Locked<T>>;

template <class T, class... Args>
Shared<T> make_shared_locked(Args&&... args) {
  return std::make_shared<Locked<T>>(T(std::forward<Args>(args)...));
}

}  // namespace vumo::gui::terminals
