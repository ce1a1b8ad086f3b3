#include "vumo/gui/account/access_token.hpp"

namespace vumo::gui::account {

std::optional<std::string> AccessToken::get() const {
  Holder& h = *holder_;
  std::lock_guard lock(h.mu);
  if (h.poisoned) return std::nullopt;
  try {
    return h.token;
  } catch (...) {
    h.poisoned = true;
    return std::nullopt;
  }
}

void AccessToken::set(std::optional<std::string> token) {
  Holder& h = *holder_;
  std::lock_guard lock(h.mu);
  if (h.poisoned) return;
  h.token = std::move(token);  // a move: it cannot fail half-way
}

}  // namespace vumo::gui::account
