// The one text field, driven through a headless frame as an operator would:
// the keyboard moved in, text typed, Enter pressed.
#include <gtest/gtest.h>

#include <imgui.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/headless_frame.hpp"
#include "vumo/gui/ui/layout.hpp"

namespace vumo::gui::ui {
namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// One field in a window of its own; the first frame asks for the keyboard
// (unless the case's options already place the caret), the later ones type.
struct Drive {
  HeadlessFrame frame{400, 300};
  std::string value;

  FieldReport run(const FieldOptions& options, const InputFrame& input = {}) {
    return frame.run(input, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(300, 200));
      ImGui::Begin("form", nullptr, ImGuiWindowFlags_NoDecoration);
      const FieldReport out = text_field("##field", value, options);
      ImGui::End();
      return out;
    });
  }

  // Focus, a settling frame, the typed text, then each key frame (pressed
  // and released); returns the report of every frame after the focus.
  std::vector<FieldReport> type(FieldOptions options, std::string_view text, std::vector<InputFrame> keys = {}) {
    FieldOptions focus = options;
    if (!options.place_caret) focus.focus = true;
    run(focus);
    options.place_caret.reset();
    std::vector<FieldReport> out{run(options)};
    out.push_back(run(options, InputFrame{.text = std::string(text)}));
    for (const InputFrame& key : keys) {
      out.push_back(run(options, key));
      out.push_back(run(options));
    }
    return out;
  }
};

InputFrame enter(bool shift = false) { return InputFrame{.keys_down = {ImGuiKey_Enter}, .shift = shift}; }

bool any_enter(const std::vector<FieldReport>& reports) {
  for (const FieldReport& r : reports)
    if (r.enter) return true;
  return false;
}
bool any_change(const std::vector<FieldReport>& reports) {
  for (const FieldReport& r : reports)
    if (r.changed) return true;
  return false;
}

TEST(GuiTextField, TypingAndEnterAcrossItsKinds) {
  struct Case {
    const char* what;
    FieldOptions options;
    std::string start;
    std::vector<InputFrame> keys;
    std::string want;
    bool changed, entered;
  };
  const std::vector<Case> cases{
      {"one line takes text and reports Enter", {}, "", {enter()}, "ab", true, true},
      {"a password field edits as any other", {.password = true}, "", {enter()}, "ab", true, true},
      {"read-only keeps its text", {.read_only = true}, "kept", {}, "kept", false, false},
      {"switched off reports nothing", {.enabled = false}, "", {enter()}, "", false, false},
      {"normalised as it is typed", {.normalise = upper}, "", {}, "AB", true, false},
      {"multi-line breaks the line on Enter", {.rows = 3}, "", {enter()}, "ab\n", true, false},
      {"Enter sends, the line feed is not inserted", {.rows = 3, .enter_sends = true}, "", {enter()}, "ab", true, true},
      {"Shift+Enter breaks the line when Enter sends",
       {.rows = 3, .enter_sends = true},
       "",
       {enter(true)},
       "ab\n",
       true,
       false},
  };
  for (const Case& c : cases) {
    Drive d;
    d.value = c.start;
    const auto reports = d.type(c.options, "ab", c.keys);
    EXPECT_EQ(d.value, c.want) << c.what;
    EXPECT_EQ(any_change(reports), c.changed) << c.what;
    EXPECT_EQ(any_enter(reports), c.entered) << c.what;
    if (!c.options.enabled) {
      for (const FieldReport& r : reports) EXPECT_FALSE(r.focused) << c.what;
    }
  }
}

TEST(GuiTextField, PlacedCaretTakesTheKeyboardAndIsReportedAsACharacterIndex) {
  // "é" is two bytes: the index counts characters, not bytes.
  Drive d;
  d.value = "\u00e9bcd";
  const auto reports = d.type({.rows = 4, .place_caret = 2}, "X");
  EXPECT_EQ(d.value, "\u00e9bXcd");
  ASSERT_TRUE(reports.back().focused);
  ASSERT_TRUE(reports.back().caret);
  EXPECT_EQ(*reports.back().caret, 3u);
}

TEST(GuiTextField, ClearEmptiesAFieldBeingEdited) {
  Drive d;
  d.type({.rows = 4}, "draft");
  ASSERT_EQ(d.value, "draft");
  d.run({.rows = 4, .clear = true});
  d.run({.rows = 4});
  EXPECT_EQ(d.value, "");
  d.run({.rows = 4}, InputFrame{.text = "n"});
  EXPECT_EQ(d.value, "n");  // the field's own copy was emptied too
}

// The drag field alone in a window, 200 points wide at (0, 0): one frame a call.
struct DragDrive {
  HeadlessFrame frame{400, 300};
  uint64_t value = 1000;
  bool changed = false;

  void run(const InputFrame& input = {}) {
    frame.run(input, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(300, 200));
      ImGui::Begin("form", nullptr, ImGuiWindowFlags_NoDecoration);
      changed = drag_u64("##drag", value, 250, 86'400'000, 0.25f, 200) || changed;
      ImGui::End();
    });
  }
};

TEST(GuiDragField, TypingAfterAPlainClickSetsTheValueAndADragDoesNot) {
  struct Case {
    const char* what;
    std::vector<InputFrame> gesture;  // after the pointer has come to rest over the field
    uint64_t typed_want;              // "5000" typed after it
  };
  const auto press = [](float x) { return at(x, 18, true); };
  const auto up = [](float x) { return at(x, 18, false); };
  const std::vector<Case> cases{
      {"single click", {press(60), up(60)}, 5000},
      {"double click", {press(60), up(60), press(60), up(60)}, 5000},
      // A drag of 60 points moves the value by 15 and leaves the keys alone.
      {"drag", {press(60), press(80), press(100), press(120), up(120)}, 1015},
  };
  for (const Case& c : cases) {
    DragDrive d;
    d.run();
    d.run(up(60));
    for (const InputFrame& in : c.gesture) d.run(in);
    d.run(up(60));
    d.run(InputFrame{.mouse_x = 60, .mouse_y = 18, .text = "5000"});
    d.run(InputFrame{.mouse_x = 60, .mouse_y = 18, .keys_down = {ImGuiKey_Enter}});
    d.run(up(60));
    EXPECT_EQ(d.value, c.typed_want) << c.what;
    EXPECT_TRUE(d.changed) << c.what;
  }
}

TEST(GuiPassingBlock, ANoteAboveAFieldKeepsItsRoomOnlyWhileTheFieldIsTypedInto) {
  HeadlessFrame frame{400, 300};
  std::string value;
  bool note = true;
  float field_top = 0;
  const auto run = [&](const InputFrame& in) {
    frame.run(in, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(300, 200));
      ImGui::Begin("form", nullptr, ImGuiWindowFlags_NoDecoration);
      passing_block("note", note, [] { ImGui::TextUnformatted("a note of one line"); });
      text_field("##field", value, {.width = 200});
      field_top = ImGui::GetItemRectMin().y;
      ImGui::Button("elsewhere");
      ImGui::End();
    });
  };
  run({});
  const float with_note = field_top;
  const float x = 50, y = with_note + 5;
  run(at(x, y));
  run(at(x, y, true));
  run(at(x, y));
  note = false;  // the typing takes the note away
  run(InputFrame{.mouse_x = x, .mouse_y = y, .text = "abc"});
  run(at(x, y));
  EXPECT_EQ(value, "abc");
  EXPECT_FLOAT_EQ(field_top, with_note) << "the field moved while it was typed into";
  // A click outside every field ends the typing: the room goes.
  run(at(250, 180));
  run(at(250, 180, true));
  run(at(250, 180));
  run(at(250, 180));
  EXPECT_LT(field_top, with_note);
  const float without = field_top;
  // Shown again it takes its room, and with nothing typed it gives it back.
  note = true;
  run({});
  EXPECT_FLOAT_EQ(field_top, with_note);
  note = false;
  run({});
  EXPECT_FLOAT_EQ(field_top, without);
}

}  // namespace
}  // namespace vumo::gui::ui
