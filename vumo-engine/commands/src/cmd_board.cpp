#include "vumo/engine/commands/cmd_board.hpp"

#include <chrono>

namespace vumo::engine::commands {

uint64_t unix_now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  return ms.count() < 0 ? 0 : static_cast<uint64_t>(ms.count());
}

std::string clip_text(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  size_t cut = max_bytes;
  // Step back over continuation bytes so the cut lands on a character start.
  while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut));
}

protocol::PipeDirTag pipe_tag_of(core::PipeDir d) { return static_cast<protocol::PipeDirTag>(static_cast<uint8_t>(d)); }
core::PipeDir pipe_dir_of(protocol::PipeDirTag d) { return static_cast<core::PipeDir>(static_cast<uint8_t>(d)); }

std::string_view pipe_arrow(protocol::PipeDirTag d) {
  switch (d) {
    case protocol::PipeDirTag::Right:
      return "\u25B6";
    case protocol::PipeDirTag::Left:
      return "\u25C0";
    case protocol::PipeDirTag::Up:
      return "\u25B2";
    case protocol::PipeDirTag::Down:
      return "\u25BC";
  }
  return "\u25B6";
}

}  // namespace vumo::engine::commands
