#pragma once
// Time: the frame clock resource the App keeps up to date.
//
// Every frame the App calls advance() with the time since the previous frame
// (0 in the first frame). Fixed-step schedules run once per fixed_step of
// accumulated time: a late frame runs several steps to catch up, at most
// max_fixed_steps_per_frame; whole steps beyond that are dropped (counted in
// dropped_fixed_steps) so that a stall does not snowball into ever longer
// frames. The fraction of a step left over waits in fixed_overstep.

#include <chrono>
#include <cstdint>

namespace vumo::ecs {

struct Time {
  using Duration = std::chrono::nanoseconds;

  Duration delta{0};
  Duration elapsed{0};
  uint64_t frame = 0;  // frames advanced so far (1 during the first frame)

  Duration fixed_step = std::chrono::microseconds(15625);  // 64 Hz
  Duration fixed_overstep{0};                              // the accumulator
  Duration fixed_elapsed{0};
  uint32_t max_fixed_steps_per_frame = 8;
  uint32_t fixed_steps_this_frame = 0;
  uint64_t dropped_fixed_steps = 0;

  double delta_secs() const { return std::chrono::duration<double>(delta).count(); }
  double elapsed_secs() const { return std::chrono::duration<double>(elapsed).count(); }
  double fixed_step_secs() const { return std::chrono::duration<double>(fixed_step).count(); }

  void advance(Duration d) {
    if (d < Duration::zero()) d = Duration::zero();
    delta = d;
    elapsed += d;
    ++frame;
    fixed_overstep += d;
    fixed_steps_this_frame = 0;
  }

  // Takes one fixed step from the accumulator when one is due and the cap
  // allows it. Once the cap is reached, the whole steps left are dropped.
  bool begin_fixed_step() {
    if (fixed_step <= Duration::zero() || fixed_overstep < fixed_step) return false;
    if (fixed_steps_this_frame >= max_fixed_steps_per_frame) {
      dropped_fixed_steps += static_cast<uint64_t>(fixed_overstep / fixed_step);
      fixed_overstep %= fixed_step;
      return false;
    }
    fixed_overstep -= fixed_step;
    fixed_elapsed += fixed_step;
    ++fixed_steps_this_frame;
    return true;
  }
};

}  // namespace vumo::ecs
