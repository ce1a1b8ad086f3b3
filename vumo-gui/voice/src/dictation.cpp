#include "vumo/gui/voice/dictation.hpp"

#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "vumo/base/utf8.hpp"
#include "vumo/gui/common/control_text.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/common/workers.hpp"

namespace vumo::gui::voice {
namespace {

// The recording of one clip, on a worker of the client's registry.
void capture_thread(base::Sender<DictationResult> results, base::Receiver<DictationStop> stop, std::string key,
                    std::string node_id, std::shared_ptr<DictationMeter> meter, DictationCaptureSetup setup) {
  auto text = run_dictation_capture(stop, key, meter, setup);
  meter->finished.store(true, std::memory_order_release);
  if (text) {
    (void)results.send(DictationTranscript{std::move(node_id), std::move(*text)});
  } else {
    (void)results.send(DictationFailed{text.error()});
  }
}

// One character is white space when trimming leaves nothing of it.
bool white(std::string_view character) { return base::utf8_trim(character).empty(); }

// Byte lengths of the last and the first character of a non-empty text.
size_t char_bytes_at_end(std::string_view s) {
  size_t n = 1;
  while (n < s.size() && n < 4 && (static_cast<unsigned char>(s[s.size() - n]) & 0xC0) == 0x80) ++n;
  return n;
}

size_t char_bytes_at_start(std::string_view s) {
  size_t n = 1;
  while (n < s.size() && n < 4 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) ++n;
  return n;
}

}  // namespace

void toggle_dictation(SttPanel& panel, const std::string& node_id) {
  if (const auto* rec = std::get_if<DictationRecording>(&panel.state)) {
    if (rec->node_id != node_id) return;
    if (panel.stop_tx) (void)panel.stop_tx->send(DictationStop{});
    panel.stop_tx.reset();
    panel.state = DictationTranscribing{node_id};
    return;
  }
  if (!std::holds_alternative<DictationIdle>(panel.state)) return;
  auto key = stt_api_key();
  if (!key) {
    panel.status = std::string(kNoSttKey);
    return;
  }
  panel.status.reset();
  panel.pending.reset();
  if (!panel.audio) panel.audio = portaudio_host();
  auto [stop_tx, stop_rx] = base::make_channel<DictationStop>();
  auto meter = std::make_shared<DictationMeter>();
  DictationCaptureSetup setup{
      .host = panel.audio, .base_url = stt_base_url(), .timeout = kTranscribeTimeout, .on_clip = panel.clip_tap};
  // The worker's function is copied, so the one-owner stop receiver rides in a shared box.
  auto stop = std::make_shared<base::Receiver<DictationStop>>(std::move(stop_rx));
  common::spawn_worker("gui-dictation", [results = panel.results.tx, stop, key = std::move(*key), node_id, meter,
                                         setup = std::move(setup)](std::stop_token) mutable {
    capture_thread(std::move(results), std::move(*stop), std::move(key), node_id, meter, std::move(setup));
  });
  panel.meter = std::move(meter);
  panel.stop_tx = std::move(stop_tx);
  panel.state = DictationRecording{node_id, SteadyClock::now()};
}

void poll_dictation(SttPanel& panel) {
  if (const auto* rec = std::get_if<DictationRecording>(&panel.state);
      rec != nullptr && panel.meter->finished.load(std::memory_order_acquire)) {
    panel.stop_tx.reset();
    panel.state = DictationTranscribing{rec->node_id};
  }
  while (auto result = panel.results.rx->try_recv()) {
    panel.state = DictationIdle{};
    panel.stop_tx.reset();
    if (auto* failed = std::get_if<DictationFailed>(&*result)) {
      // The device may have gone or been taken: the next ask checks again.
      panel.mic.stale = true;
      panel.status = std::move(failed->error);
      continue;
    }
    auto& done = std::get<DictationTranscript>(*result);
    // Outside text: nothing in it may steer the editor it lands in.
    const std::string cleaned = common::strip_controls(done.text, true);
    std::string text(base::utf8_trim(cleaned));
    if (text.empty()) {
      panel.status = std::string(kNothingTranscribed);
    } else {
      panel.pending = std::pair{std::move(done.node_id), std::move(text)};
    }
  }
}

std::optional<std::string> take_dictation_transcript(SttPanel& panel, const std::string& node_id) {
  if (!panel.pending) return std::nullopt;
  auto [owner, text] = std::move(*panel.pending);
  panel.pending.reset();
  if (owner == node_id) {
    // The length only: what was said stays out of the log.
    std::fputs(fmt::format("[JAXO] stt: transcript placed in node {} ({} bytes)\n", owner, text.size()).c_str(),
               stderr);
    return text;
  }
  panel.status = std::string(kTranscriptDiscarded);
  std::fputs(fmt::format("[JAXO] stt: dropped transcript for deselected node {}\n", owner).c_str(), stderr);
  return std::nullopt;
}

const std::string* dictation_node(const SttPanel& panel) {
  if (const auto* r = std::get_if<DictationRecording>(&panel.state)) return &r->node_id;
  if (const auto* t = std::get_if<DictationTranscribing>(&panel.state)) return &t->node_id;
  return nullptr;
}

std::pair<std::string, size_t> insert_at_caret(std::string_view text, size_t caret, std::string_view insertion) {
  const std::string_view t = base::utf8_trim(insertion);
  const size_t k = std::min(caret, base::utf8_count(text));
  if (t.empty()) return {std::string(text), k};
  const std::string_view before = base::utf8_cut_chars(text, k);
  const std::string_view after = text.substr(before.size());
  const bool lead = !before.empty() && !white(before.substr(before.size() - char_bytes_at_end(before)));
  const bool trail = !after.empty() && !white(after.substr(0, char_bytes_at_start(after)));
  std::string middle = std::string(lead ? " " : "") + std::string(t) + (trail ? " " : "");
  const size_t caret_after = k + base::utf8_count(middle);
  return {std::string(before) + middle + std::string(after), caret_after};
}

std::optional<std::string> stt_api_key() {
  auto raw = common::env_text(kSttKeyVar);
  if (!raw) return std::nullopt;
  std::string key(base::utf8_trim(*raw));
  if (key.empty()) return std::nullopt;
  return key;
}

std::string stt_base_url() {
  auto raw = common::env_text(kSttBaseUrlVar);
  if (!raw) return std::string(kSttDefaultBaseUrl);
  std::string url(base::utf8_trim(*raw));
  return url.empty() ? std::string(kSttDefaultBaseUrl) : url;
}

const MicAccess& mic_access(SttPanel& panel, SteadyClock::time_point now) {
  return mic_access(panel.mic, panel.audio, dictation_node(panel) == nullptr, now);
}

}  // namespace vumo::gui::voice
