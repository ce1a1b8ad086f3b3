#include "vumo/gui/voice/publish.hpp"
#include "vumo/base/log.hpp"

#include <fmt/format.h>

#include <cstdio>

namespace vumo::gui::voice {

namespace {

// Timestamps at or past 2^62 ms are never written.
constexpr uint64_t kTimestampLimit = uint64_t{1} << 62;

}  // namespace

std::string opus_error_text(std::string_view function, int code) {
  return fmt::format("{}: {}", function, opus_strerror(code));
}

base::Result<MicPublisher> MicPublisher::create() {
  int err = OPUS_OK;
  OpusEncoder* enc = opus_encoder_create(static_cast<opus_int32>(kVoiceRate), 1, OPUS_APPLICATION_VOIP, &err);
  if (err != OPUS_OK || enc == nullptr) return base::Err(opus_error_text("opus_encoder_create", err));
  return MicPublisher(enc);
}

void MicPublisher::begin_group(TrackWriter& writer) {
  if (auto started = writer.start_group(next_sequence_++); !started) {
    base::write_stderr_line(fmt::format("[comms] group append failed: {}", started.error()));
    has_group_ = false;
    return;
  }
  has_group_ = true;
}

void MicPublisher::publish(std::span<const float, kFrameSamples> frame, TrackWriter& writer) {
  const opus_int32 n = opus_encode_float(encoder_.get(), frame.data(), static_cast<int>(kFrameSamples), packet_.data(),
                                         static_cast<opus_int32>(packet_.size()));
  if (n < 0) {
    base::write_stderr_line(fmt::format("[comms] opus encode failed: {}", opus_error_text("opus_encode_float", n)));
    return;
  }
  if (counter_ % kFramesPerGroup == 0) begin_group(writer);
  if (!has_group_) {
    ++counter_;
    return;
  }
  if (counter_ >= kTimestampLimit / kFrameMs) return;  // the timestamp would not fit: dropped, counter kept
  const uint64_t ts = counter_ * kFrameMs;
  std::string payload(reinterpret_cast<const char*>(packet_.data()), static_cast<size_t>(n));
  if (auto wrote = writer.write_frame(ts, std::move(payload)); !wrote) begin_group(writer);
  ++counter_;
}

void MicPublisher::finish(TrackWriter& writer) {
  if (has_group_) writer.end_group();
  has_group_ = false;
}

base::Result<VoiceDecoder> VoiceDecoder::create() {
  int err = OPUS_OK;
  OpusDecoder* dec = opus_decoder_create(static_cast<opus_int32>(kVoiceRate), 1, &err);
  if (err != OPUS_OK || dec == nullptr) return base::Err(opus_error_text("opus_decoder_create", err));
  return VoiceDecoder(dec);
}

base::Result<std::span<const float>> VoiceDecoder::decode(std::string_view packet) {
  const auto* data = packet.empty() ? nullptr : reinterpret_cast<const unsigned char*>(packet.data());
  const int n = opus_decode_float(decoder_.get(), data, static_cast<opus_int32>(packet.size()), pcm_.data(),
                                  static_cast<int>(kFrameSamples), 0);
  if (n < 0) return base::Err(opus_error_text("opus_decode_float", n));
  return std::span<const float>(pcm_.data(), static_cast<size_t>(n));
}

}  // namespace vumo::gui::voice
