#pragma once
// InputBuffer<T>: a peer's inputs by tick, for the entity its link controls.
// Clients send each tick's input together with the few before it, so a lost
// message costs nothing; the buffer keeps one input per tick, whichever copy
// came first, and hands them out in tick order.
//
//   buffer.add_redundant(end_tick, inputs);   // inputs[i] is for end_tick - (n-1) + i
//   if (auto in = buffer.pop(server_tick)) move(*in);
//
// Promises: ticks at or before the last popped one are ignored (late);
// ticks more than `capacity` ahead of it are refused; pop(tick) drops
// every older input and returns the input for `tick`, or the last one popped
// when that tick has none (a missing tick repeats the previous input).
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <vector>

namespace vumo::replication {

template <class T>
class InputBuffer {
 public:
  explicit InputBuffer(size_t capacity = 256) : capacity_(capacity) {}

  // False when the input is late, too far ahead, or its tick already has one.
  bool add(uint32_t tick, const T& input) {
    if (popped_ && tick <= *popped_) return false;
    const uint32_t base = popped_ ? *popped_ : (inputs_.empty() ? tick : inputs_.begin()->first);
    if (tick > base && tick - base > capacity_) return false;
    const bool fresh = inputs_.try_emplace(tick, input).second;
    while (inputs_.size() > capacity_) inputs_.erase(std::prev(inputs_.end()));
    return fresh;
  }
  // `inputs` ends at `end_tick`; absent entries are skipped. Returns how many
  // were taken.
  size_t add_redundant(uint32_t end_tick, const std::vector<std::optional<T>>& inputs) {
    size_t taken = 0;
    const size_t n = inputs.size();
    for (size_t i = 0; i < n; ++i) {
      const uint64_t back = n - 1 - i;
      if (!inputs[i] || back > end_tick) continue;
      taken += add(static_cast<uint32_t>(end_tick - back), *inputs[i]) ? 1 : 0;
    }
    return taken;
  }
  std::optional<T> pop(uint32_t tick) {
    if (popped_ && tick <= *popped_) return last_;
    auto end = inputs_.upper_bound(tick);
    auto exact = inputs_.find(tick);
    if (exact != inputs_.end()) {
      last_ = exact->second;
    } else if (end != inputs_.begin()) {
      last_ = std::prev(end)->second;  // the newest older input stands for the missing tick
    }
    inputs_.erase(inputs_.begin(), end);
    popped_ = tick;
    return last_;
  }
  std::optional<uint32_t> last_popped() const { return popped_; }
  size_t size() const { return inputs_.size(); }

 private:
  size_t capacity_;
  std::map<uint32_t, T> inputs_;
  std::optional<uint32_t> popped_;
  std::optional<T> last_;
};

}  // namespace vumo::replication
