#pragma once
// HeldReplies: one-shot replies whose answers are ready but must wait for a
// later step (the engine holds the answers of a frame until that frame's
// changes are on disk). Each reply is held with the answer it gets when the
// step succeeds and, for an answer that claims the step's work, the answer it
// gets instead when the step fails; without that second answer the first one
// stands either way.
//
//   HeldReplies held;
//   held.hold(std::move(request.reply), Placed{...}, Refused{503, "not saved"});
//   held.hold(std::move(other.reply), Refused{404, "no such node"});
//   ...
//   held.release(/*succeeded=*/flushed);  // each reply answered once, queue empty
//
// Promises:
//   - release answers every held reply exactly once, in the order held;
//   - claims() counts the held replies whose answer depends on the step;
//   - append keeps the order: the appended replies are answered after these;
//   - replies still held when the queue is destroyed are dropped, as a
//     dropped ReplySender is (their receivers see kDropped).

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "vumo/base/oneshot.hpp"

namespace vumo::base {

class HeldReplies {
 public:
  template <class T>
  void hold(ReplySender<T> to, T answer, std::optional<T> if_failed = std::nullopt) {
    if (if_failed) ++claims_;
    held_.push_back(std::make_unique<Typed<T>>(std::move(to), std::move(answer), std::move(if_failed)));
  }

  bool empty() const { return held_.empty(); }
  size_t size() const { return held_.size(); }
  size_t claims() const { return claims_; }

  // Moves `later`'s replies in behind these, `later` left empty.
  void append(HeldReplies&& later) {
    for (auto& h : later.held_) held_.push_back(std::move(h));
    claims_ += later.claims_;
    later.held_.clear();
    later.claims_ = 0;
  }

  void release(bool succeeded) {
    std::vector<std::unique_ptr<Held>> held;
    held.swap(held_);
    claims_ = 0;
    for (auto& h : held) h->answer(succeeded);
  }

 private:
  struct Held {
    virtual ~Held() = default;
    virtual void answer(bool succeeded) = 0;
  };
  template <class T>
  struct Typed final : Held {
    Typed(ReplySender<T> to, T answer, std::optional<T> if_failed)
        : to(std::move(to)), ok(std::move(answer)), failed(std::move(if_failed)) {}
    void answer(bool succeeded) override { to.send(!succeeded && failed ? std::move(*failed) : std::move(ok)); }
    ReplySender<T> to;
    T ok;
    std::optional<T> failed;
  };

  std::vector<std::unique_ptr<Held>> held_;
  size_t claims_ = 0;
};

}  // namespace vumo::base
