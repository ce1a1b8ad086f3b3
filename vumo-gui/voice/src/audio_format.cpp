#include "vumo/gui/voice/audio_format.hpp"

#include <algorithm>

namespace vumo::gui::voice {

namespace {
constexpr size_t kSlots = kChannelFrames + 1;  // one slot stays empty to tell full from empty
}

bool FrameChannel::try_send(std::span<const float, kFrameSamples> frame) {
  if (receiver_closed()) return false;
  const size_t tail = tail_.load(std::memory_order_relaxed);
  const size_t next = (tail + 1) % kSlots;
  if (next == head_.load(std::memory_order_acquire)) return false;
  std::copy(frame.begin(), frame.end(), slots_[tail].begin());
  tail_.store(next, std::memory_order_release);
  return true;
}

bool FrameChannel::try_receive(PcmFrame& out) {
  const size_t head = head_.load(std::memory_order_relaxed);
  if (head == tail_.load(std::memory_order_acquire)) return false;
  out = slots_[head];
  head_.store((head + 1) % kSlots, std::memory_order_release);
  return true;
}

}  // namespace vumo::gui::voice
