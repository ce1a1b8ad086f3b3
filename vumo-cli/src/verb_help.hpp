#pragma once
// Per-verb help texts kept beside the reference text, one file per group of
// verbs; each gives the text for its verbs and nothing for any other word.

#include <string_view>

namespace vumo::cli {

// place, pipe, start, stop, loop, update, remove, list, read, write, ls,
// secret, msg, prompt, run, run-script, set-module, data, read-context,
// write-context, dev, restart, screenshot, webhook.
std::string_view board_verb_help(std::string_view verb);
// login, logout, sso, swarms, view, publish, freeze, destroy, email, tool.
std::string_view control_verb_help(std::string_view verb);

}  // namespace vumo::cli
