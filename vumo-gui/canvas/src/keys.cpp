#include "vumo/gui/canvas/keys.hpp"

#include <algorithm>

#include "vumo/gui/terminals/term_input.hpp"

namespace vumo::gui::canvas {
namespace {

namespace tk = terminals::key;

constexpr float kKeyPan = 8.0f;
constexpr float kKeyZoomStep = 0.1f, kKeyZoomMin = 0.2f, kKeyZoomMax = 4.0f;

bool held_any(const std::set<int>& held, int a, int b) { return held.count(a) != 0 || held.count(b) != 0; }

}  // namespace

std::optional<size_t> slot_of_key(int key) {
  if (key <= 0 || key > 127) return std::nullopt;
  const size_t at = kSlotKeys.find(static_cast<char>(key));
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::string slot_key_label(size_t slot) { return slot < kSlotKeys.size() ? std::string(1, kSlotKeys[slot]) : ""; }

void track_held_keys(const std::vector<ui::KeyEvent>& events, std::set<int>& held) {
  for (const auto& ev : events) {
    const auto* k = std::get_if<ui::KeyPress>(&ev);
    if (k == nullptr) continue;
    if (k->pressed)
      held.insert(k->key);
    else
      held.erase(k->key);
  }
}

KeyFrame key_frame(const std::vector<ui::KeyEvent>& events, const std::set<int>& held) {
  KeyFrame f;
  f.held = held;
  for (const auto& ev : events) {
    if (const auto* k = std::get_if<ui::KeyPress>(&ev); k != nullptr && k->pressed) f.presses.push_back(*k);
    if (const auto* p = std::get_if<ui::Paste>(&ev)) f.paste_event = p->text;
    if (std::holds_alternative<ui::CopyCommand>(ev)) f.copy_event = true;
  }
  return f;
}

void keep_window_keys(KeyFrame& keys) {
  std::erase_if(keys.presses, [](const ui::KeyPress& k) {
    if (k.ctrl || k.command || k.alt) return true;
    return !(k.key == key::GraveAccent || (k.key == key::Slash && k.shift) || k.key == tk::Escape);
  });
  keys.held.clear();
  keys.copy_event = false;
  keys.paste_event.reset();
}

CanvasKeys read_canvas_keys(const KeyFrame& keys, bool avatar_mode, Cam& cam, UiState& ui,
                            terminals::Clipboard& clipboard) {
  CanvasKeys out;
  const bool up = held_any(keys.held, key::letter('W'), tk::Up);
  const bool down = held_any(keys.held, key::letter('S'), tk::Down);
  const bool left = held_any(keys.held, key::letter('A'), tk::Left);
  const bool right = held_any(keys.held, key::letter('D'), tk::Right);
  if (avatar_mode) {
    out.avatar_y = (down ? 1.0f : 0.0f) - (up ? 1.0f : 0.0f);
    out.avatar_x = (right ? 1.0f : 0.0f) - (left ? 1.0f : 0.0f);
    out.fire = keys.held.count(key::Space) != 0;
  } else {
    cam.pan_y += (up ? kKeyPan : 0.0f) - (down ? kKeyPan : 0.0f);
    cam.pan_x += (left ? kKeyPan : 0.0f) - (right ? kKeyPan : 0.0f);
  }
  out.copy = keys.copy_event;
  out.paste_text = keys.paste_event;
  bool paste_chord = false;
  for (const auto& k : keys.presses) {
    const bool ctrl = k.ctrl || k.command;
    if (ctrl) {
      switch (k.key) {
        case 'Z':
          (k.shift ? out.redo : out.undo) = true;
          break;
        case 'C':
          out.copy = true;
          break;
        case 'V':
          paste_chord = true;
          break;
        case 'B':
          out.save_blueprint = true;
          break;
        case 'L':
          out.library = true;
          break;
        case 'J':
          out.view_switch = true;
          break;
        default:
          break;
      }
      continue;
    }
    if (const auto slot = slot_of_key(k.key)) {
      if (ui.slot.slot == *slot)
        ui.slot.open = !ui.slot.open;
      else
        ui.slot = PaletteSlot{true, *slot};
      continue;
    }
    switch (k.key) {
      case key::Equal:  // Plus is Shift+Equal
      case key::KeypadAdd:
        cam.zoom = std::min(cam.zoom + kKeyZoomStep, kKeyZoomMax);
        break;
      case key::Minus:
      case key::KeypadSubtract:
        cam.zoom = std::max(cam.zoom - kKeyZoomStep, kKeyZoomMin);
        break;
      case 'R':
        out.rotate = true;
        break;
      case key::GraveAccent:
        out.toggle_log = true;
        break;
      case 'M':
        out.toggle_minimap = true;
        break;
      case key::Slash:
        if (k.shift) out.toggle_help = true;
        break;
      case 'Q':
        out.clear = true;
        break;
      case tk::Escape:
        out.escape = true;
        ui.slot.open = false;
        ui.materialize.reset();
        ui.wire_from.reset();
        ui.marquee.reset();
        ui.pending_stamp.reset();
        break;
      case tk::Enter:
      case tk::KeypadEnter:
        out.confirm = true;
        break;
      case tk::Delete:
      case tk::Backspace:
        out.del = true;
        break;
      default:
        break;
    }
  }
  if (paste_chord && !out.paste_text) out.paste_text = clipboard.text();
  return out;
}

}  // namespace vumo::gui::canvas
