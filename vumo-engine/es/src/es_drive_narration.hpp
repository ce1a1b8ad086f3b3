#pragma once
// The end of a drive frame: the chain events appended since the engine
// clock step are narrated tile by tile (step 20), and chests that sealed
// more artifacts than ever announced say so (step 21).
#include <cstdint>

#include "vumo/core/event_chain.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/es/es_drive.hpp"

namespace vumo::engine::es {

// Where the frame's narration starts: the chain's last seq before the
// engine advances (seq_before), and where the next line will begin, so the
// narration reads only what the frame appended.
struct NarrationWindow {
  uint64_t seq_before = 0;
  core::ChainMark mark;
};
NarrationWindow open_narration_window(board::Chain chain);

// Step 20. Returns how many ES hops were narrated.
uint64_t step_narration(FrameCtx& f, board::Chain chain, const NarrationWindow& window);
// Step 21.
void step_chest_seals(FrameCtx& f);

}  // namespace vumo::engine::es
