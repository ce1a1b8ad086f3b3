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
       {.rows = 3, .enter_sends = true}, "", {enter(true)}, "ab\n", true, false},
  };
  for (const Case& c : cases) {
    Drive d;
    d.value = c.start;
    const auto reports = d.type(c.options, "ab", c.keys);
    EXPECT_EQ(d.value, c.want) << c.what;
    EXPECT_EQ(any_change(reports), c.changed) << c.what;
    EXPECT_EQ(any_enter(reports), c.entered) << c.what;
    if (!c.options.enabled)
      for (const FieldReport& r : reports) EXPECT_FALSE(r.focused) << c.what;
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

}  // namespace
}  // namespace vumo::gui::ui
