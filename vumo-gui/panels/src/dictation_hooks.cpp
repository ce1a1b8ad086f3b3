#include "vumo/gui/panels/dictation_hooks.hpp"

#include <chrono>
#include <cstdio>

#include "vumo/gui/panels/side_panel.hpp"
#include "vumo/gui/voice/controls.hpp"
#include "vumo/gui/voice/dictation.hpp"

namespace vumo::gui::panels {

DictationView dictation_view_of(const voice::SttPanel& stt, const std::string& node_id, bool have_key,
                                const voice::MicAccess& mic, voice::SteadyClock::time_point now) {
  using M = voice::MicAuthorization;
  DictationView view;
  const bool off = mic.status == M::Restricted || mic.status == M::Denied;
  view.have_key = have_key;
  view.available = have_key && !off;
  view.asked = mic.status != M::NotDetermined;
  if (have_key && off) {
    view.mic_settings = mic.status == M::Denied && stt.mic.settings.has_value();
    view.mic_notice = voice::mic_notice_text(mic, view.mic_settings);
  }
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
    auto& stt = w.init_resource<voice::SttPanel>();
    const bool have_key = voice::stt_api_key().has_value();
    const auto now = voice::SteadyClock::now();
    // Without a key nothing dictates, so the device is left alone.
    static const voice::MicAccess unchecked;
    return dictation_view_of(stt, node_id, have_key, have_key ? voice::mic_access(stt, now) : unchecked, now);
  };
  hooks.open_mic_settings = [](ecs::World& w) {
    const auto& settings = w.init_resource<voice::SttPanel>().mic.settings;
    if (!settings) return;
    if (auto opened = voice::open_sound_settings(*settings); !opened)
      std::fputs(("[JAXO] stt: " + opened.error() + "\n").c_str(), stderr);
  };
  hooks.take_dictation_transcript = [](ecs::World& w, const std::string& node_id) {
    return voice::take_dictation_transcript(w.init_resource<voice::SttPanel>(), node_id);
  };
  hooks.dictation_status = [](ecs::World& w, const std::string& status) {
    auto& panel = w.init_resource<voice::SttPanel>();
    if (status.empty())
      panel.status.reset();
    else
      panel.status = status;
  };
}

}  // namespace vumo::gui::panels
