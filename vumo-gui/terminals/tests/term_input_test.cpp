#include <gtest/gtest.h>

#include "term_test_support.hpp"
#include "vumo/gui/terminals/term_input.hpp"

namespace vumo::gui::terminals {
namespace {

TermKey press(int k, bool ctrl = false, bool shift = false, bool alt = false, bool command = false) {
  TermKey e;
  e.key = k;
  e.ctrl = ctrl;
  e.shift = shift;
  e.alt = alt;
  e.command = command;
  return e;
}

struct Focused : RecordedTerminal {
  TermUi term_ui;
  MemoryClipboard clipboard;
  Focused() { term_ui.focused = true; }
  void type(const std::vector<TermInputEvent>& events) { forward_terminal_input(events, &shared, term_ui, clipboard); }
};

TEST(GuiTerminalInput, KeysAndTextReachTheProgramAsATerminalSendsThem) {
  struct Case {
    std::vector<TermInputEvent> events;
    std::string bytes;
  };
  TermKey released = press(key::Enter);
  released.pressed = false;
  TermKey repeated = press('A', true);
  repeated.repeat = true;
  const Case cases[] = {
      {{TermText{U"l"}, TermText{U"s"}, press(key::Enter)}, "ls\r"},
      {{press(key::Tab, false, true)}, "\x1b[Z"},
      {{press(key::Enter, false, true)}, "\n"},
      {{press('C', true)}, "\x03"},
      {{press('C', true, true)}, ""},  // the copy command
      {{press(key::Up, true, true)}, ""},
      {{press('A', true, false, true)}, "\x01"},
      {{press(key::Up, false, false, true)}, ""},
      {{press(key::Left, false, false, true), press(key::Backspace, false, false, true),
        press('F', false, false, true)},
       "\x1b[1;3D\x1b\x7f\x1b"
       "f"},
      {{press(key::Up), press(key::Home), press(key::PageDown), press(key::Delete), press(key::Escape)},
       "\x1b[A\x1b[H\x1b[6~\x1b[3~\x1b"},
      {{press(key::F1), press(key::F1 + 4), press(key::F1 + 9), press(key::F12)}, "\x1bOP\x1b[15~\x1b[21~\x1b[24~"},
      {{press(key::Backspace), press('H', true), press(key::Backspace, true), press('Z', true)}, "\x7f\x08\x08\x1a"},
      {{press('I', true), press('M', true), press('V', true), press('Y', true), press(' ')}, ""},
      {{press(key::Right, true), press(key::Home, false, true)}, "\x1b[1;5C\x1b[1;2H"},
      {{press('A', false, false, false, true), released, repeated}, "\x01"},
      {{TermText{U"\U0001F680"}}, "\xf0\x9f\x9a\x80"},
      {{TermText{U"h\u00e9"}, TermText{std::u32string(1, char32_t(0xD800))}}, "h\xc3\xa9\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    Focused t;
    t.type(c.events);
    EXPECT_EQ(*t.written, c.bytes) << c.bytes;
  }
}

TEST(GuiTerminalInput, CopyAndPasteChords) {
  Focused t;
  t.feed("hello   ");
  {
    auto s = t.shared.screen->lock();
    s->selection_anchor = CellPos{0, 0};
    s->selection_head = CellPos{0, 7};
  }
  t.type({press('C', true, true)});
  EXPECT_EQ(t.clipboard.held, "hello");
  EXPECT_EQ(*t.written, "");
  EXPECT_FALSE(t.shared.screen->lock()->selection_anchor);

  t.clipboard.held = "pasted text\n";
  t.shared.screen->lock()->scroll_offset = 3;
  t.shared.screen->lock()->selection_anchor = CellPos{0, 1};
  t.shared.screen->lock()->selection_head = CellPos{0, 2};
  t.type({press('V', true, true)});
  EXPECT_EQ(*t.written, "pasted text\n");
  EXPECT_EQ(t.shared.screen->lock()->scroll_offset, 0u);
  EXPECT_TRUE(t.shared.screen->lock()->selection_anchor);  // a paste keeps the selection
  t.type({TermText{U"x"}});
  EXPECT_FALSE(t.shared.screen->lock()->selection_anchor);  // typing clears it
}

TEST(GuiTerminalInput, OnlyAFocusedStartedTerminalGetsInput) {
  Focused t;
  t.term_ui.agent = "a";
  forward_terminal_input({TermText{U"x"}}, nullptr, t.term_ui, t.clipboard);
  EXPECT_FALSE(t.term_ui.focused);
  EXPECT_EQ(t.term_ui.agent, "a");  // the panel's to clear
  forward_terminal_input({TermText{U"x"}}, &t.shared, t.term_ui, t.clipboard);
  EXPECT_EQ(*t.written, "");  // keys go nowhere until the terminal is clicked again
}

TEST(GuiTerminalInput, DroppedFilesAreDescribed) {
  struct Case {
    std::string name;
    std::string contents;
    std::optional<std::pair<std::string, std::string>> want;
  };
  const Case cases[] = {
      {"/tmp/notes/a.txt", "hello \xc3\xa9", std::pair<std::string, std::string>{"a.txt", "hello \xc3\xa9"}},
      {"/tmp/notes/", "x", std::pair<std::string, std::string>{"dropped-file", "x"}},
      {"C:\\docs\\ b.md ", "", std::pair<std::string, std::string>{"b.md", ""}},
      {"x.bin", std::string("\x00\xff\x01\x02\x03\x04\x05\x06\x07\x08", 10),
       std::pair<std::string, std::string>{"x.bin", "<binary file x.bin, 10 bytes>"}},
      {"big.txt", std::string(2 * 1024 * 1024, 'a'), std::nullopt},
      {"edge.txt", std::string(1024 * 1024, 'a'),
       std::pair<std::string, std::string>{"edge.txt", std::string(1024 * 1024, 'a')}},
  };
  for (const Case& c : cases) {
    const auto got = describe_dropped_file(c.name, c.contents);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->name, c.want->first);
      EXPECT_EQ(got->text, c.want->second);
    }
  }
}

}  // namespace
}  // namespace vumo::gui::terminals
