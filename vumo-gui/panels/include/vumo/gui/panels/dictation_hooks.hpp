#pragma once
// Dictation in the side panel: the SttPanel resource, its results taken in
// at the start of every panel frame, and the panel's shortcut starting or
// stopping a recording for the selected node. The editors of the nodes take
// their transcripts from the resource (voice/dictation.hpp).
//
//   add_side_panel(app);
//   add_dictation(app);

#include "vumo/ecs/app.hpp"

namespace vumo::gui::panels {

void add_dictation(ecs::App& app);

}  // namespace vumo::gui::panels
