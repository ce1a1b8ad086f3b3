#include "vumo/gui/panels/dictation_hooks.hpp"

#include <chrono>

#include "vumo/gui/panels/side_panel.hpp"
#include "vumo/gui/voice/controls.hpp"
#include "vumo/gui/voice/dictation.hpp"

namespace vumo::gui::panels {

DictationView dictation_view_of(const voice::SttPanel& stt, const std::string& node_id, bool have_key,
                                voice::MicAuthorization mic, voice::SteadyClock::time_point now) {
  DictationView view;
  view.available = have_key && mic != voice::MicAuthorization::Restricted && mic != voice::MicAuthorization::Denied;
  view.asked = mic != voice::MicAuthorization::NotDetermined;
  view.error = stt.status;
  if (const std::string* busy = voice::dictation_node(stt); busy != nullptr && *busy != node_id) {
    view.enabled = false;
    return view;
  }
  if (const auto* rec = std::get_if<voice::DictationRecording>(&stt.state)) {
    view.mode = MicMode::Recording;
    view.level = stt.meter->level();
    view.seconds = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(now - rec->started).count());
  } else if (std::holds_alternative<voice::DictationTranscribing>(stt.state)) {
    view.mode = MicMode::Transcribing;
  }
  return view;
}

void add_dictation(ecs::App& app) {
  ecs::World& world = app.world();
  auto& stt = world.init_resource<voice::SttPanel>();
  // A machine without a sound card records from the voice room's fake microphone.
  if (auto audio = voice::client_voice_backends().audio) stt.audio = std::move(audio);
  auto& hooks = world.init_resource<SidePanelHooks>();
  hooks.deliver_dictation = [](ecs::World& w) { voice::poll_dictation(w.init_resource<voice::SttPanel>()); };
  hooks.toggle_dictation = [](ecs::World& w, const std::string& node_id) {
    voice::toggle_dictation(w.init_resource<voice::SttPanel>(), node_id);
  };
  hooks.dictation_view = [](ecs::World& w, const std::string& node_id) {
    return dictation_view_of(w.init_resource<voice::SttPanel>(), node_id, voice::stt_api_key().has_value(),
                             voice::mic_authorization_status(), voice::SteadyClock::now());
  };
  hooks.take_dictation_transcript = [](ecs::World& w, const std::string& node_id) {
    return voice::take_dictation_transcript(w.init_resource<voice::SttPanel>(), node_id);
  };
  hooks.dictation_status = [](ecs::World& w, const std::string& status) {
    auto& panel = w.init_resource<voice::SttPanel>();
    if (status.empty()) panel.status.reset();
    else panel.status = status;
  };
}

}  // namespace vumo::gui::panels
