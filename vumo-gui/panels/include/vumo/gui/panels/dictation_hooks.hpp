#pragma once
// Dictation in the side panel: the SttPanel resource, its results taken in
// at the start of every panel frame, and the panel's shortcut starting or
// stopping a recording for the selected node. The editors of the nodes take
// their transcripts from the resource (voice/dictation.hpp).
//
//   add_side_panel(app);
//   add_dictation(app);

#include <string>

#include "vumo/ecs/app.hpp"
#include "vumo/gui/panels/inspectors_agent.hpp"
#include "vumo/gui/voice/dictation.hpp"

namespace vumo::gui::panels {

// Fills the side panel's dictation hooks; on a machine whose voice room
// uses the fake devices (VUMO_VOICE_FAKE_TONE) dictation records from them.
// The microphone is checked only with a speech-to-text key, for a shown
// agent or context node.
void add_dictation(ecs::App& app);

// The button's state for `node_id` from the one SttPanel: enabled unless
// the panel is busy on another node, with the level and the whole seconds
// while it records for this one; with a key and the microphone off, the
// notice instead of the button (clickable when the check found the
// desktop's sound settings).
DictationView dictation_view_of(const voice::SttPanel& stt, const std::string& node_id, bool have_key,
                                const voice::MicAccess& mic, voice::SteadyClock::time_point now);

}  // namespace vumo::gui::panels
