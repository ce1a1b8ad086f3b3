#pragma once
// How text typed into an agent's terminal on someone's behalf is cleaned, and
// so how a prompt reads once pasted: the desktop client cleans a prompt so
// before it pastes it, and the engine cleans a prompt it holds so before it
// looks for it in the agent's transcript. One rule, here, for both.
//
//   terminal_text("ls\r\x1b[2J", LineBreaks::Keep) == "ls\n[2J"
//
// ESC and every other C0 control, DEL and the C1 controls (U+0080..U+009F)
// are removed and invalid UTF-8 becomes U+FFFD, so the text can press no key
// and start no sequence. AsSpaces (dictation, a typed line): tab, line feed
// and carriage return each become a space. Keep (a framed paste): CR LF and a
// lone CR become LF, LF and tab stay. Cleaning twice changes nothing more.

#include <cstdint>
#include <string>
#include <string_view>

namespace vumo::core {

enum class LineBreaks : uint8_t { AsSpaces, Keep };

std::string terminal_text(std::string_view text, LineBreaks breaks);

}  // namespace vumo::core
