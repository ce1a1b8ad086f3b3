#pragma once
// Writing JSON text by hand where building a value tree per call costs more
// than the text: the string literal exactly as nlohmann's dump() writes it,
// so a hand-written text and a dumped one are the same bytes.
//
//   std::string out = "{\"path\":";
//   if (!append_json_string(out, path)) out += nlohmann::json(path).dump(-1, ' ', false, replace);
//
// Promises: for valid UTF-8 the literal is dump()'s with ensure_ascii off:
// quote, backslash, \b, \f, \n, \r and \t escaped, the other bytes below
// 0x20 as \u00xx (lower-case hex), everything else as it stands. For text
// that is not valid UTF-8 it appends nothing and answers false.

#include <string>
#include <string_view>

namespace vumo::base {

bool append_json_string(std::string& out, std::string_view utf8);

}  // namespace vumo::base
