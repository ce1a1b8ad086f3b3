#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "vumo/gui/voice/audio_devices.hpp"

namespace vumo::gui::voice {

namespace {

uint32_t le(std::string_view b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

void put_le(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

base::Result<WavAudio> read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::Err("cannot open {}", path);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "WAVE") != 0) {
    return base::Err("{} is not a WAV file", path);
  }
  uint16_t format = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string_view id(b.data() + at, 4);
    const uint32_t size = le(b, at + 4, 4);
    const size_t body = at + 8;
    if (size > b.size() - body) return base::Err("{}: chunk runs past the end", path);
    if (id == "fmt " && size >= 16) {
      format = static_cast<uint16_t>(le(b, body, 2));
      channels = static_cast<uint16_t>(le(b, body + 2, 2));
      rate = le(b, body + 4, 4);
      bits = static_cast<uint16_t>(le(b, body + 14, 2));
    } else if (id == "data") {
      const bool pcm16 = format == 1 && bits == 16;
      const bool float32 = format == 3 && bits == 32;
      if (channels == 0 || rate == 0 || !(pcm16 || float32)) {
        return base::Err("{}: only 16-bit PCM and 32-bit float WAV files are read", path);
      }
      const size_t frame = static_cast<size_t>(channels) * bits / 8;
      WavAudio out{rate, {}};
      for (size_t i = body; i + frame <= body + size; i += frame) {
        if (pcm16) {
          out.mono.push_back(static_cast<float>(static_cast<int16_t>(le(b, i, 2))) / 32768.0f);
        } else {
          const uint32_t raw = le(b, i, 4);
          float f;
          std::memcpy(&f, &raw, sizeof f);
          out.mono.push_back(f);
        }
      }
      return out;
    }
    at = body + size + (size & 1);
  }
  return base::Err("{}: no audio data", path);
}

base::Result<void> write_wav(const std::string& path, uint32_t sample_rate, std::span<const float> mono) {
  std::string out = "RIFF";
  const auto data_bytes = static_cast<uint32_t>(mono.size() * 2);
  put_le(out, 36 + data_bytes, 4);
  out += "WAVEfmt ";
  put_le(out, 16, 4);
  put_le(out, 1, 2);  // PCM
  put_le(out, 1, 2);  // mono
  put_le(out, sample_rate, 4);
  put_le(out, sample_rate * 2, 4);
  put_le(out, 2, 2);
  put_le(out, 16, 2);
  out += "data";
  put_le(out, data_bytes, 4);
  for (float f : mono) {
    const auto s = static_cast<int16_t>(std::lround(std::clamp(f, -1.0f, 1.0f) * 32767.0f));
    put_le(out, static_cast<uint16_t>(s), 2);
  }
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  if (!file.write(out.data(), static_cast<std::streamsize>(out.size()))) return base::Err("cannot write {}", path);
  return {};
}

}  // namespace vumo::gui::voice
