#include "vumo/gui/ui/key_taps.hpp"

#include <algorithm>

namespace vumo::gui::ui {

bool KeyTaps::is_button(const Input& input) { return !input.is_char && input.button >= 0; }

bool KeyTaps::allowed(const Input& input) const {
  // A button change has its frame to itself: what was typed before it has
  // reached its field, and nothing typed after it lands before the click.
  if (is_button(input)) return changed_.empty() && !typed_ && !clicked_at_;
  if (clicked_at_) return false;
  if (input.is_char) return !edited_;
  if (input.edits && typed_) return false;
  // Whatever went down or was typed before a modifier changed would be taken
  // with the new modifiers.
  if (input.modifier && (typed_ || pressed_)) return false;
  return std::find(changed_.begin(), changed_.end(), input.key) == changed_.end();
}

void KeyTaps::take(const Input& input) {
  if (input.is_char) {
    typed_ = true;
    return;
  }
  if (is_button(input)) {
    if (input.button < kButtons) buttons_[static_cast<size_t>(input.button)] = input.action != kRelease;
    clicked_at_ = Pointer{input.x, input.y};
    return;
  }
  changed_.push_back(input.key);
  edited_ = edited_ || input.edits;
  pressed_ = pressed_ || (!input.modifier && input.action != kRelease);
}

bool KeyTaps::pass_now(const Input& input) {
  // Once one input waits, every later one waits behind it.
  if (!waiting_.empty() || !allowed(input)) {
    waiting_.push_back(input);
    return false;
  }
  take(input);
  return true;
}

std::vector<KeyTaps::Input> KeyTaps::frame_read() {
  changed_.clear();
  typed_ = false;
  edited_ = false;
  pressed_ = false;
  clicked_at_.reset();
  std::vector<Input> out;
  while (!waiting_.empty() && allowed(waiting_.front())) {
    take(waiting_.front());
    out.push_back(waiting_.front());
    waiting_.pop_front();
  }
  return out;
}

}  // namespace vumo::gui::ui
