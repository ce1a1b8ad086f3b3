#include "vumo/gui/terminals/term_input.hpp"

#include <fmt/format.h>

#include <span>

#include "vumo/base/utf8.hpp"

namespace vumo::gui::terminals {
namespace {

struct KeyBytes {
  int key;
  std::string_view bytes;
};

constexpr KeyBytes kPlain[] = {
    {key::Up, "\x1b[A"},       {key::Down, "\x1b[B"},      {key::Right, "\x1b[C"},    {key::Left, "\x1b[D"},
    {key::Home, "\x1b[H"},     {key::End, "\x1b[F"},       {key::Insert, "\x1b[2~"},  {key::Delete, "\x1b[3~"},
    {key::PageUp, "\x1b[5~"},  {key::PageDown, "\x1b[6~"}, {key::Escape, "\x1b"},     {key::Tab, "\t"},
    {key::Backspace, "\x7f"},  {key::Enter, "\r"},         {key::KeypadEnter, "\r"},  {key::F1, "\x1bOP"},
    {key::F1 + 1, "\x1bOQ"},   {key::F1 + 2, "\x1bOR"},    {key::F1 + 3, "\x1bOS"},   {key::F1 + 4, "\x1b[15~"},
    {key::F1 + 5, "\x1b[17~"}, {key::F1 + 6, "\x1b[18~"},  {key::F1 + 7, "\x1b[19~"}, {key::F1 + 8, "\x1b[20~"},
    {key::F1 + 9, "\x1b[21~"}, {key::F1 + 10, "\x1b[23~"}, {key::F12, "\x1b[24~"},
};
constexpr KeyBytes kShift[] = {
    {key::Up, "\x1b[1;2A"},   {key::Down, "\x1b[1;2B"}, {key::Right, "\x1b[1;2C"},
    {key::Left, "\x1b[1;2D"}, {key::Home, "\x1b[1;2H"}, {key::End, "\x1b[1;2F"},
    {key::Tab, "\x1b[Z"},     {key::Enter, "\n"},       {key::KeypadEnter, "\n"},
};
constexpr KeyBytes kAlt[] = {
    {key::Left, "\x1b[1;3D"},
    {key::Right, "\x1b[1;3C"},
    {key::Backspace, "\x1b\x7f"},
    {'B',
     "\x1b"
     "b"},
    {'D',
     "\x1b"
     "d"},
    {'F',
     "\x1b"
     "f"},
};
constexpr KeyBytes kCtrl[] = {
    {key::Up, "\x1b[1;5A"},
    {key::Down, "\x1b[1;5B"},
    {key::Right, "\x1b[1;5C"},
    {key::Left, "\x1b[1;5D"},
    {key::Backspace, "\x08"},
    {'H', "\x08"},
    {'A', "\x01"},
    {'B', "\x02"},
    {'C', "\x03"},
    {'D', "\x04"},
    {'E', "\x05"},
    {'F', "\x06"},
    {'G', "\x07"},
    {'K', "\x0b"},
    {'L', "\x0c"},
    {'N', "\x0e"},
    {'P', "\x10"},
    {'R', "\x12"},
    {'T', "\x14"},
    {'U', "\x15"},
    {'W', "\x17"},
    {'Z', "\x1a"},
};

std::string_view look_up(std::span<const KeyBytes> table, int k) {
  for (const auto& e : table) {
    if (e.key == k) return e.bytes;
  }
  return {};
}

std::string utf8_of(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) {
    const bool scalar = c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    base::utf8_append(out, scalar ? c : U'\uFFFD');
  }
  return out;
}

}  // namespace

std::string encode_key(const TermKey& k) {
  if (!k.pressed || k.command) return {};
  if (k.ctrl) return k.shift ? std::string() : std::string(look_up(kCtrl, k.key));
  if (k.shift) return std::string(look_up(kShift, k.key));
  if (k.alt) return std::string(look_up(kAlt, k.key));
  return std::string(look_up(kPlain, k.key));
}

std::vector<TermInputEvent> with_linux_chords(const std::vector<TermInputEvent>& events, Clipboard& clipboard) {
  std::vector<TermInputEvent> out;
  out.reserve(events.size());
  for (const auto& e : events) {
    const auto* k = std::get_if<TermKey>(&e);
    if (k != nullptr && k->pressed && k->ctrl && k->shift && !k->alt && !k->command) {
      if (k->key == 'C') {
        out.emplace_back(TermCopy{});
        continue;
      }
      if (k->key == 'V') {
        if (!k->repeat) {
          if (auto text = clipboard.text()) out.emplace_back(TermPaste{std::move(*text)});
        }
        continue;
      }
    }
    out.push_back(e);
  }
  return out;
}

void write_terminal_input(TerminalShared& shared, std::string_view bytes) {
  {
    auto screen = shared.screen->lock();
    screen->scroll_offset = 0;
    screen->selection_anchor.reset();
    screen->selection_head.reset();
  }
  auto writer = shared.writer->lock();
  if (*writer) {
    (void)(*writer)->write(bytes);
    (void)(*writer)->flush();
  }
}

void encode_terminal_input(const std::vector<TermInputEvent>& events, TerminalShared& shared) {
  for (const auto& e : events) {
    std::string bytes;
    if (const auto* t = std::get_if<TermText>(&e)) {
      bytes = utf8_of(t->text);
    } else if (const auto* k = std::get_if<TermKey>(&e)) {
      bytes = encode_key(*k);
    }
    if (!bytes.empty()) write_terminal_input(shared, bytes);
  }
}

void forward_terminal_input(const std::vector<TermInputEvent>& raw, TerminalShared* selected, TermUi& term_ui,
                            Clipboard& clipboard) {
  if (selected == nullptr) {
    term_ui.focused = false;
    return;
  }
  if (!term_ui.focused) return;
  const std::vector<TermInputEvent> events = with_linux_chords(raw, clipboard);
  for (const auto& e : events) {
    if (std::holds_alternative<TermCopy>(e)) {
      auto screen = selected->screen->lock();
      if (auto text = selection_text(*screen)) {
        (void)clipboard.set_text(*text);
        screen->selection_anchor.reset();
        screen->selection_head.reset();
      }
      break;
    }
  }
  for (const auto& e : events) {
    if (const auto* paste = std::get_if<TermPaste>(&e)) {
      {
        auto writer = selected->writer->lock();
        if (*writer) {
          (void)(*writer)->write(paste->text);
          (void)(*writer)->flush();
        }
      }
      selected->screen->lock()->scroll_offset = 0;
      break;
    }
  }
  encode_terminal_input(events, *selected);
}

std::optional<DroppedFileText> describe_dropped_file(std::string_view name, std::string_view contents) {
  if (contents.size() > kMaxDroppedFileBytes) return std::nullopt;
  const size_t cut = name.find_last_of("/\\");
  const std::string_view leaf = base::utf8_trim(cut == std::string_view::npos ? name : name.substr(cut + 1));
  DroppedFileText out;
  out.name = leaf.empty() ? "dropped-file" : std::string(leaf);
  out.text = base::utf8_valid(contents) ? std::string(contents)
                                        : fmt::format("<binary file {}, {} bytes>", out.name, contents.size());
  return out;
}

}  // namespace vumo::gui::terminals
