#pragma once
// Which frames lay out the interface and which of those reach the screen.
// The ECS, the network and the hosted terminals keep their 64 Hz; laying out
// and, above all, rasterising and swapping (all of it on the CPU with
// software GL) happen only when the picture may have changed:
//   - the interface is laid out in a frame with input (and a few frames
//     after it, to settle), a replicated change, after a frame whose picture
//     changed (an animation or a timer keeps going while it shows), after an
//     expose, and a few times a second whatever happens (a clock on screen);
//   - a laid-out frame whose draw lists, size and clear colour are byte for
//     byte the ones on screen is not drawn again.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

struct ImDrawData;

namespace vumo::gui::app {

class RedrawGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kHeartbeat = std::chrono::milliseconds(250);

  // Whether this frame lays out the interface; counts the frame.
  bool due(bool input, bool replicated, Clock::time_point now);
  // The picture of a laid-out frame: draw data at a framebuffer size, cleared in
  // `clear` (RGBA). True when it differs from the last one shown, or a
  // redraw was asked for; the caller then draws and the picture is shown.
  bool changed(const ImDrawData& data, int width, int height, uint32_t clear);
  // The window's contents were lost (exposed): the next frame is drawn.
  void invalidate() { invalid_ = true; }

  uint64_t frames() const { return frames_; }
  uint64_t laid_out() const { return laid_out_; }
  uint64_t drawn() const { return drawn_; }

 private:
  std::vector<char> shown_, next_;
  bool invalid_ = true, moving_ = true;
  std::optional<Clock::time_point> laid_out_at_;
  uint64_t frames_ = 0, laid_out_ = 0, drawn_ = 0;
};

}  // namespace vumo::gui::app
