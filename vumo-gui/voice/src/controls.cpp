#include "vumo/gui/voice/controls.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <stop_token>

#include "vumo/base/log.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/ui/placement.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/voice/session.hpp"
#include "vumo/gui/voice/status_texts.hpp"

namespace vumo::gui::voice {

namespace {

constexpr auto kHeardWindow = std::chrono::seconds(1);

constexpr float kItemGap = 6;

// One text of the row, painted and sensed like a button.
struct RowItem {
  std::string_view id;
  std::string text;
  float size;
  ui::Rgba8 colour;
  std::string hover;
  VoiceIntent on_click = VoiceIntent::None;  // None: not clickable
};

// What the row holds for a snapshot, left to right; the view paints it and
// the width is measured from it, so the two cannot disagree.
std::vector<RowItem> row_items(const VoiceSnapshot& snap) {
  std::vector<RowItem> out;
  if (!snap.joined) {
    if (snap.leaving) {
      out.push_back({"voice-join", std::string(kLeavingText), 11, theme::kMicOff, std::string(kLeavingHover)});
    } else {
      out.push_back(
          {"voice-join", std::string(kJoinText), 11, theme::kMicPlain, std::string(kJoinHover), VoiceIntent::Join});
    }
    return out;
  }
  out.push_back(
      {"voice-leave", std::string(kLeaveText), 9, theme::kMicPlain, std::string(kLeaveHover), VoiceIntent::Leave});
  if (!snap.heard.empty()) {
    std::string who;
    for (const std::string& p : snap.heard) who += (who.empty() ? "" : "\n") + p;
    out.push_back({"voice-speaking", fmt::format("\u25CF{}", snap.heard.size()), 10, theme::kOkSoft, who});
  }
  out.push_back({"voice-mic", std::string(snap.mic_live ? kMicLiveText : kMicOffText), 11,
                 snap.mic_live ? theme::kMicLive : theme::kMicOff, snap.status, VoiceIntent::ToggleMic});
  if (!snap.connected && snap.status.starts_with("comms.")) {
    out.push_back({"voice-refusal", snap.status, 9, theme::kRefusal, ""});
  }
  return out;
}

ui::Vec2 item_extent(const RowItem& item) { return ui::text_size(ui::FontFace::Sans, item.size, item.text); }

void leave(Comms& comms) {
  comms.in_room->store(false, std::memory_order_release);
  comms.mic_live->store(false, std::memory_order_release);
  if (comms.run) {
    comms.run->stop->store(true, std::memory_order_release);
    comms.run->cancel.request_stop();
  }
  comms.joined = false;
  comms.voice->with_lock([](VoiceShared& s) {
    s.status = std::string(kVoiceOffStatus);
    s.connected = false;
    s.speakers.clear();
  });
}

void join(Comms& comms, std::string_view base_url, std::string_view bearer, const VoiceBackends& backends) {
  if (comms.run && !comms.run->ended->load(std::memory_order_acquire)) return;  // still leaving
  comms.joined = true;
  comms.in_room->store(true, std::memory_order_release);
  set_comms_status(*comms.voice, std::string(kDialingText));
  comms.run.emplace();
  CommsIoArgs args{std::string(base_url), std::string(bearer), comms.voice,   comms.mic_live,
                   comms.in_room,         comms.run->stop,     backends.http, backends.audio};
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

VoiceSnapshot take_voice_snapshot(Comms& comms, std::chrono::steady_clock::time_point now) {
  VoiceSnapshot out;
  if (comms.run && comms.run->ended->load(std::memory_order_acquire)) comms.run.reset();
  out.joined = comms.joined;
  out.leaving = !comms.joined && comms.run.has_value();
  out.mic_live = comms.mic_live->load(std::memory_order_acquire);
  comms.voice->with_lock([&](VoiceShared& s) {
    std::erase_if(s.speakers, [&](const auto& e) { return now - e.second >= kHeardWindow; });
    out.status = s.status;
    out.connected = s.connected;
    for (const auto& [who, when] : s.speakers) out.heard.push_back(who);
  });
  return out;
}

VoiceIntent voice_controls_view(const VoiceSnapshot& snap, ui::Painter* paint) {
  VoiceIntent out = VoiceIntent::None;
  const ui::Vec2 start = ui::cursor_pos();
  const std::vector<RowItem> items = row_items(snap);
  float height = 0;
  for (const RowItem& item : items) height = std::max(height, item_extent(item).y);
  float x = start.x;
  for (const RowItem& item : items) {
    // Smaller texts sit in the middle of the row's height, not at its top.
    const ui::Vec2 extent = item_extent(item), at{x, start.y + (height - extent.y) / 2};
    ui::paint_with(paint,
                   [&](ui::Painter& p) { p.text_styled(at, item.colour, item.text, ui::FontFace::Sans, item.size); });
    const ui::RegionInput region = ui::interact_region(item.id, at, {at.x + extent.x, at.y + extent.y});
    if (!item.hover.empty()) ui::hover_tooltip(item.hover);
    if (region.clicked && item.on_click != VoiceIntent::None) out = item.on_click;
    x += extent.x + kItemGap;
  }
  ui::set_cursor_pos(start);
  ui::reserve({std::max(x - start.x - kItemGap, 0.0f), height});
  return out;
}

float voice_controls_width(const VoiceSnapshot& snap) {
  float width = 0;
  for (const RowItem& item : row_items(snap)) width += (width > 0 ? kItemGap : 0) + item_extent(item).x;
  return width;
}

namespace {

// A test switch's number within [lo, hi] from its text; none when unset or
// empty, and none with a line on standard error when it is no such number.
std::optional<double> switch_number(const char* name, const std::optional<std::string>& text, double lo, double hi,
                                    std::string_view meaning, std::string_view otherwise) {
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(text->c_str(), &end);
  if (*end != '\0' || !(v >= lo && v <= hi)) {
    base::write_stderr_line(fmt::format("[comms] {}={} is no {}; {}", name, *text, meaning, otherwise));
    return std::nullopt;
  }
  return v;
}

}  // namespace

VoiceBackends client_voice_backends() {
  VoiceBackends out;
  const std::optional<double> hz = switch_number("VUMO_VOICE_FAKE_TONE", common::env_text("VUMO_VOICE_FAKE_TONE"), 1,
                                                 20000, "tone in Hz", "the sound card serves");
  if (!hz) return out;
  FakeAudioOptions devices;
  devices.tone_hz = *hz;
  devices.keep_played = false;
  if (auto speech = switch_number("VUMO_VOICE_FAKE_SPEECH_SECONDS", common::env_text("VUMO_VOICE_FAKE_SPEECH_SECONDS"),
                                  0, 290, "number of seconds", "the tone plays without pause"))
    devices.input_samples = tone_then_silence(*hz, *speech, devices.input->sample_rate);
  out.audio = std::make_shared<FakeAudioHost>(devices);
  return out;
}

void apply_voice_intent(Comms& comms, VoiceIntent intent, std::string_view base_url, std::string_view bearer,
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
      comms.voice->with_lock([&](VoiceShared& s) {
        if (s.connected) s.status = std::string(live ? kInRoomLive : kInRoomMicOff);
      });
      return;
    }
  }
}

}  // namespace vumo::gui::voice
