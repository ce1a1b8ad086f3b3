#include "vumo/gui/voice/controls.hpp"

#include <fmt/format.h>

#include <stop_token>

#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/widgets.hpp"
#include "vumo/gui/voice/session.hpp"
#include "vumo/gui/voice/status_texts.hpp"

namespace vumo::gui::voice {

namespace {

constexpr auto kHeardWindow = std::chrono::seconds(1);

// A painted text that reacts like a button.
bool text_button(std::string_view id, std::string_view text, float size, ui::Rgba8 colour, std::string_view hover,
                 ui::Painter* paint, bool enabled = true) {
  const ui::Vec2 at = ui::cursor_pos();
  const ui::Vec2 extent = ui::text_size(ui::FontFace::Sans, size, text);
  if (paint != nullptr) {
    paint->text_styled(at, colour, text, ui::FontFace::Sans, size);
  } else {
    ui::ImGuiPainter own = ui::window_painter();
    own.text_styled(at, colour, text, ui::FontFace::Sans, size);
  }
  const ui::RegionInput region = ui::interact_region(id, at, {at.x + extent.x, at.y + extent.y});
  if (!hover.empty()) ui::hover_tooltip(hover);
  ui::same_line();
  return enabled && region.clicked;
}

void leave(common::Comms& comms) {
  comms.in_room->store(false, std::memory_order_release);
  comms.mic_live->store(false, std::memory_order_release);
  if (comms.run) {
    comms.run->stop->store(true, std::memory_order_release);
    comms.run->cancel.request_stop();
  }
  comms.joined = false;
  comms.voice->with_lock([](common::VoiceShared& s) {
    s.status = std::string(common::kVoiceOffStatus);
    s.connected = false;
    s.speakers.clear();
  });
}

void join(common::Comms& comms, std::string_view base_url, std::string_view bearer, const VoiceBackends& backends) {
  if (comms.run && !comms.run->ended->load(std::memory_order_acquire)) return;  // still leaving
  comms.joined = true;
  comms.in_room->store(true, std::memory_order_release);
  common::set_comms_status(*comms.voice, std::string(kDialingText));
  comms.run.emplace();
  CommsIoArgs args{std::string(base_url), std::string(bearer), comms.voice, comms.mic_live, comms.in_room,
                   comms.run->stop, backends.http, backends.audio};
  args.cancel = comms.run->cancel.get_token();
  common::spawn_worker("vumo-comms", [args = std::move(args), ended = comms.run->ended,
                                      cancel = comms.run->cancel](std::stop_token token) mutable {
    // The client's exit ends the session like a Leave does.
    std::stop_callback on_exit(token, [stop = args.stop, in_room = args.in_room, cancel]() mutable {
      stop->store(true, std::memory_order_release);
      in_room->store(false, std::memory_order_release);
      cancel.request_stop();
    });
    // Opening the audio library scans the devices: never on the frame.
    if (!args.http) args.http = common::curl_http_client();
    if (!args.audio) args.audio = portaudio_host();
    run_comms_io(std::move(args));
    ended->store(true, std::memory_order_release);
  });
}

}  // namespace

VoiceSnapshot take_voice_snapshot(common::Comms& comms, std::chrono::steady_clock::time_point now) {
  VoiceSnapshot out;
  if (comms.run && comms.run->ended->load(std::memory_order_acquire)) comms.run.reset();
  out.joined = comms.joined;
  out.leaving = !comms.joined && comms.run.has_value();
  out.mic_live = comms.mic_live->load(std::memory_order_acquire);
  comms.voice->with_lock([&](common::VoiceShared& s) {
    std::erase_if(s.speakers, [&](const auto& e) { return now - e.second >= kHeardWindow; });
    out.status = s.status;
    out.connected = s.connected;
    for (const auto& [who, when] : s.speakers) out.heard.push_back(who);
  });
  return out;
}

VoiceIntent voice_controls_view(const VoiceSnapshot& snap, ui::Painter* paint) {
  VoiceIntent out = VoiceIntent::None;
  if (!snap.joined) {
    if (snap.leaving) {
      text_button("voice-join", kLeavingText, 11, kMicOffColour, kLeavingHover, paint, false);
    } else if (text_button("voice-join", kJoinText, 11, {220, 220, 220, 255}, kJoinHover, paint)) {
      out = VoiceIntent::Join;
    }
    ui::reserve({0, 0});
    return out;
  }
  if (text_button("voice-leave", kLeaveText, 9, {220, 220, 220, 255}, kLeaveHover, paint)) out = VoiceIntent::Leave;
  if (!snap.heard.empty()) {
    std::string who;
    for (const std::string& p : snap.heard) who += (who.empty() ? "" : "\n") + p;
    text_button("voice-speaking", fmt::format("\u25CF{}", snap.heard.size()), 10, kSpeakingColour, who, paint, false);
  }
  if (text_button("voice-mic", snap.mic_live ? kMicLiveText : kMicOffText, 11,
                  snap.mic_live ? kMicLiveColour : kMicOffColour, snap.status, paint)) {
    out = VoiceIntent::ToggleMic;
  }
  if (!snap.connected && snap.status.starts_with("comms.")) {
    text_button("voice-refusal", snap.status, 9, kRefusalColour, "", paint, false);
  }
  ui::reserve({0, 0});
  return out;
}

void apply_voice_intent(common::Comms& comms, VoiceIntent intent, std::string_view base_url, std::string_view bearer,
                        const VoiceBackends& backends) {
  switch (intent) {
    case VoiceIntent::None:
      return;
    case VoiceIntent::Join:
      return join(comms, base_url, bearer, backends);
    case VoiceIntent::Leave:
      return leave(comms);
    case VoiceIntent::ToggleMic: {
      const bool live = !comms.mic_live->load(std::memory_order_acquire);
      comms.mic_live->store(live, std::memory_order_release);
      comms.voice->with_lock([&](common::VoiceShared& s) {
        if (s.connected) s.status = std::string(live ? kInRoomLive : kInRoomMicOff);
      });
      return;
    }
  }
}

void draw_voice_controls(common::Comms& comms, std::string_view base_url, std::string_view bearer,
                         const VoiceBackends& backends, ui::Painter* paint) {
  const VoiceSnapshot snap = take_voice_snapshot(comms);
  apply_voice_intent(comms, voice_controls_view(snap, paint), base_url, bearer, backends);
}

}  // namespace vumo::gui::voice
