#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "vumo/gui/voice/audio_devices.hpp"

namespace vumo::gui::voice {

namespace {

void put_le(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

}  // namespace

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
