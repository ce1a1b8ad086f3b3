#pragma once
// Which frames lay out the interface and which of those reach the screen.
// The ECS, the network and the hosted terminals keep their 64 Hz; laying out
// and, above all, rasterising and swapping (all of it on the CPU with
// software GL) happen only when the picture may have changed:
//   - the interface is laid out in a frame with input (and a few frames
//     after it, to settle), a replicated change, after a frame whose picture
//     changed (an animation or a timer keeps going while it shows), at the
//     time an animation asked for its next step, after an expose, and a few
//     times a second whatever happens (a clock on screen);
//   - a laid-out frame whose draw lists, size and clear colour are byte for
//     byte the ones on screen is not drawn again;
//   - of one that differs only in where some vertices lie or what colour
//     they have, the gate tells the region those triangles cover, before
//     and now, so only that region need be drawn again (a countdown border
//     growing a pixel repaints a few pixels, not the window).

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include <imgui.h>

namespace vumo::gui::app {

class RedrawGate {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::duration kHeartbeat = std::chrono::milliseconds(250);

  // Whether this frame lays out the interface; counts the frame. `asked`:
  // the time an animation's picture next changes by itself.
  bool due(bool input, bool replicated, Clock::time_point now, std::optional<Clock::time_point> asked = {});
  // The picture of a laid-out frame: draw data at a framebuffer size, cleared in
  // `clear` (RGBA). True when it differs from the last one shown, or a
  // redraw was asked for; the caller then draws and the picture is shown.
  bool changed(const ImDrawData& data, int width, int height, uint32_t clear);
  // Framebuffer pixels, top-left origin, max exclusive.
  struct Region {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool operator==(const Region&) const = default;
  };
  // After changed() said true: the region that differs from the picture
  // shown before; none when it is all of it (the first picture, an expose,
  // a new size, or draw lists of another shape).
  const std::optional<Region>& damage() const { return damage_; }
  // The window's contents were lost (exposed): the next frame is drawn.
  void invalidate() { invalid_ = true; }

  uint64_t frames() const { return frames_; }
  uint64_t laid_out() const { return laid_out_; }
  uint64_t drawn() const { return drawn_; }

 private:
  struct Command {
    float clip[4];
    unsigned vtx_offset, idx_offset, elements;
    ImTextureID texture;
  };
  struct List {
    std::vector<ImDrawVert> vertices;
    std::vector<ImDrawIdx> indices;
    std::vector<Command> commands;
  };
  std::optional<Region> damage_of(const ImDrawData& data, int width, int height) const;
  std::vector<char> shown_, next_;
  size_t header_bytes_ = 0;
  std::vector<List> lists_;  // the picture shown, as the damage compares it
  std::optional<Region> damage_;
  bool invalid_ = true, moving_ = true;
  std::optional<Clock::time_point> laid_out_at_;
  uint64_t frames_ = 0, laid_out_ = 0, drawn_ = 0;
};

}  // namespace vumo::gui::app
