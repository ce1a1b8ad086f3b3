#pragma once
// What the drivers read of the agents this client hosts: whether a session
// is up, and its terminal's text as the client's own screen model holds it.

#include <optional>
#include <string>
#include <string_view>

#include "vumo/gui/hosting/sessions.hpp"

namespace vumo::gui::selfcheck {

// A session of `id` whose program was started and still runs.
inline bool session_ready(const hosting::Sessions* sessions, std::string_view id) {
  const auto* s = sessions != nullptr ? sessions->find(id) : nullptr;
  return s != nullptr && s->started && s->shared.alive->load();
}

// The scrollback and screen rows of the session's terminal, taken under its
// lock; none without a session.
inline std::optional<std::string> hosted_text(const hosting::Sessions* sessions, std::string_view id) {
  const auto* s = sessions != nullptr ? sessions->find(id) : nullptr;
  if (s == nullptr) return std::nullopt;
  return s->shared.screen->lock()->terminal_text_snapshot();
}

// The text with its line feeds removed holds `probe`: a row break may fall
// inside it.
inline bool hosted_text_holds(const hosting::Sessions* sessions, std::string_view id, std::string_view probe) {
  auto text = hosted_text(sessions, id);
  if (!text) return false;
  std::erase(*text, '\n');
  return text->find(probe) != std::string::npos;
}

}  // namespace vumo::gui::selfcheck
