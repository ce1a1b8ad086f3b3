#pragma once
// The voice room's audio: 48 kHz mono float samples cut into 20 ms frames,
// and the bounded hand-over of those frames from the capture thread to the
// publisher.
//
//   FrameChannel ch;                 // room for 64 frames
//   ch.try_send(samples);            // capture thread: never waits, false when full or closed
//   PcmFrame f; ch.try_receive(f);   // the voice runtime's thread
//
// Promises: one sending thread and one receiving thread, no lock and no
// allocation on either side; a full channel refuses the newest frame.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vumo::gui::voice {

inline constexpr uint32_t kVoiceRate = 48000;
inline constexpr size_t kFrameSamples = 960;  // 20 ms
inline constexpr uint64_t kFrameMs = 20;
inline constexpr size_t kChannelFrames = 64;       // 1.28 s between capture and encoder
inline constexpr uint64_t kFramesPerGroup = 50;    // one second per group
inline constexpr size_t kPrimeSamples = 2880;      // 60 ms before a source plays
inline constexpr size_t kQueueCapSamples = 96000;  // 2 s per source

using PcmFrame = std::array<float, kFrameSamples>;

class FrameChannel {
 public:
  // Copies one frame in; false (frame dropped) when full or the receiver is gone.
  bool try_send(std::span<const float, kFrameSamples> frame);
  // The oldest frame, when one is waiting.
  bool try_receive(PcmFrame& out);
  // The publisher is gone: every later send fails.
  void close_receiver() { receiver_closed_.store(true, std::memory_order_release); }
  // No capture stream feeds this channel (none opened, or it was released).
  void close_sender() { sender_closed_.store(true, std::memory_order_release); }
  bool sender_closed() const { return sender_closed_.load(std::memory_order_acquire); }
  bool receiver_closed() const { return receiver_closed_.load(std::memory_order_acquire); }

 private:
  std::array<PcmFrame, kChannelFrames + 1> slots_{};
  std::atomic<size_t> head_{0};  // next slot to read
  std::atomic<size_t> tail_{0};  // next slot to write
  std::atomic<bool> receiver_closed_{false};
  std::atomic<bool> sender_closed_{false};
};

}  // namespace vumo::gui::voice
