#pragma once
// The operator's audio on its way out: each 20 ms frame is encoded with
// libopus (48 kHz mono, voice-over-IP) into one packet and written as one
// frame of the track "opus", 50 frames to a group, timestamps in steps of
// 20 ms. The decoder for the other direction lives here too, so both ends
// of the codec read the same.
//
//   auto pub = MicPublisher::create();            // "opus_encoder_create: ..." on failure
//   pub->publish(frame, writer);                   // writer: the relay track, or a test's record

#include <opus/opus.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/gui/voice/audio_format.hpp"

namespace vumo::gui::voice {

// Where the encoded frames go: one group after another, frames in order.
class TrackWriter {
 public:
  virtual ~TrackWriter() = default;
  // Ends the current group (if any) and starts group `sequence`.
  virtual base::Result<void> start_group(uint64_t sequence) = 0;
  virtual base::Result<void> write_frame(uint64_t timestamp_ms, std::string payload) = 0;
  virtual void end_group() = 0;
};

// "{function}: {libopus's description of code}".
std::string opus_error_text(std::string_view function, int code);

class MicPublisher {
 public:
  static base::Result<MicPublisher> create();
  MicPublisher(MicPublisher&&) noexcept = default;
  MicPublisher& operator=(MicPublisher&&) noexcept = default;

  // Encodes and writes one frame; failures are logged "[comms] ..." and the
  // loop goes on.
  void publish(std::span<const float, kFrameSamples> frame, TrackWriter& writer);
  // Closes the current group.
  void finish(TrackWriter& writer);
  uint64_t counter() const { return counter_; }

 private:
  struct EncoderFree {
    void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
  };
  explicit MicPublisher(OpusEncoder* enc) : encoder_(enc) {}
  void begin_group(TrackWriter& writer);

  std::unique_ptr<OpusEncoder, EncoderFree> encoder_;
  std::vector<unsigned char> packet_ = std::vector<unsigned char>(4000);
  uint64_t counter_ = 0;
  uint64_t next_sequence_ = 0;
  bool has_group_ = false;
};

class VoiceDecoder {
 public:
  static base::Result<VoiceDecoder> create();
  VoiceDecoder(VoiceDecoder&&) noexcept = default;
  VoiceDecoder& operator=(VoiceDecoder&&) noexcept = default;
  // The decoded samples (at most 960); an empty packet yields libopus's
  // concealment of a lost one.
  base::Result<std::span<const float>> decode(std::string_view packet);

 private:
  struct DecoderFree {
    void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
  };
  explicit VoiceDecoder(OpusDecoder* dec) : decoder_(dec) {}
  std::unique_ptr<OpusDecoder, DecoderFree> decoder_;
  std::vector<float> pcm_ = std::vector<float>(kFrameSamples);
};

}  // namespace vumo::gui::voice
