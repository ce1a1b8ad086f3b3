#include "vumo/gui/account/access_token.hpp"

#include <mutex>

namespace vumo::gui::account {
namespace {

struct Holder {
  std::mutex mu;
  std::optional<std::string> token;
  bool poisoned = false;
};

Holder& holder() {
  static Holder* h = new Holder();  // read by workers that may outlive static destruction
  return *h;
}

}  // namespace

std::optional<std::string> current_access_token() {
  Holder& h = holder();
  std::lock_guard lock(h.mu);
  if (h.poisoned) return std::nullopt;
  try {
    return h.token;
  } catch (...) {
    h.poisoned = true;
    return std::nullopt;
  }
}

void set_current_access_token(std::optional<std::string> token) {
  Holder& h = holder();
  std::lock_guard lock(h.mu);
  if (h.poisoned) return;
  h.token = std::move(token);  // a move: it cannot fail half-way
}

}  // namespace vumo::gui::account
