#include "vumo/gui/ui/key_taps.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_stdlib.h>

#include <set>
#include <string>

#include "vumo/gui/ui/headless_frame.hpp"

namespace vumo::gui::ui {
namespace {

constexpr int kPress = 1, kRelease = 0;  // GLFW's values
constexpr int kLeft = 263, kEnter = 257, kBackspace = 259, kCtrl = 341, kShift = 340, kA = 65, kG = 71, kX = 88;

bool edits(int key) { return key == kLeft || key == kEnter || key == kBackspace; }
bool modifier(int key) { return key == kCtrl || key == kShift; }
KeyTaps::Input down(int key) { return {false, key, key + 1000, kPress, 0, edits(key), 0, modifier(key)}; }
KeyTaps::Input up(int key) { return {false, key, key + 1000, kRelease, 0, edits(key), 0, modifier(key)}; }
KeyTaps::Input ch(char c) { return {true, 0, 0, 0, 0, false, static_cast<unsigned>(c), false}; }

std::string name(const KeyTaps::Input& in) {
  if (in.is_char) return std::string(1, static_cast<char>(in.codepoint)) + " ";
  return std::to_string(in.key) + (in.action == kPress ? "+ " : "- ");
}

// What each frame sees: the inputs passed at once before the first frame,
// then those each frame_read hands out.
std::vector<std::string> frames_of(const std::vector<KeyTaps::Input>& inputs, int frames) {
  KeyTaps taps;
  std::vector<std::string> out(1);
  for (const auto& in : inputs)
    if (taps.pass_now(in)) out[0] += name(in);
  for (int f = 1; f < frames; ++f) {
    out.emplace_back();
    for (const auto& in : taps.frame_read()) {
      out.back() += name(in);
      if (!in.is_char) {
        EXPECT_EQ(in.scancode, in.key + 1000) << "a kept change keeps its scan code";
      }
    }
  }
  EXPECT_FALSE(taps.keeping());
  return out;
}

TEST(KeyTaps, InputReachesTheFramesInOrderWithNothingLost) {
  struct Case {
    const char* what;
    std::vector<KeyTaps::Input> inputs;  // all within one frame
    std::vector<std::string> frames;
  };
  const std::vector<Case> cases = {
      {"a tap", {down(kLeft), up(kLeft)}, {"263+ ", "263- ", ""}},
      {"three taps of one key", {down(kLeft), up(kLeft), down(kLeft), up(kLeft), down(kLeft), up(kLeft)},
       {"263+ ", "263- ", "263+ ", "263- ", "263+ ", "263- ", ""}},
      {"a chord: Ctrl+A", {down(kCtrl), down(kA), up(kA), up(kCtrl)}, {"341+ 65+ ", "65- 341- ", ""}},
      {"Ctrl let go while A is down", {down(kCtrl), down(kA), up(kCtrl), up(kA)}, {"341+ 65+ ", "341- 65- ", ""}},
      {"a letter typed before Ctrl+A", {down(kX), ch('x'), up(kX), down(kCtrl), down(kA), up(kA), up(kCtrl)},
       {"88+ x ", "88- 341+ 65+ ", "65- 341- ", ""}},
      {"an arrow before Ctrl", {down(kLeft), down(kCtrl), up(kLeft)}, {"263+ ", "341+ 263- ", ""}},
      {"a later key waits behind an earlier one", {down(kA), up(kA), down(kLeft)}, {"65+ ", "65- 263+ ", ""}},
      {"text, Enter, text", {ch('a'), ch('b'), down(kEnter), up(kEnter), ch('c')},
       {"a b ", "257+ ", "257- ", "c ", ""}},
      {"a letter goes along with its text", {down(kA), ch('a'), up(kA), down(kG), ch('g')},
       {"65+ a ", "65- 71+ g ", ""}},
      {"a capital", {down(kShift), down(kG), ch('G'), up(kG), up(kShift)}, {"340+ 71+ G ", "71- 340- ", ""}},
      {"an arrow after text", {ch('x'), down(kLeft), up(kLeft)}, {"x ", "263+ ", "263- ", ""}},
      {"a held key", {down(kCtrl)}, {"341+ ", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(frames_of(c.inputs, static_cast<int>(c.frames.size())), c.frames) << c.what;
}

TEST(KeyTaps, AKeyHeldAcrossAFrameIsLetGoAtOnce) {
  KeyTaps taps;
  EXPECT_TRUE(taps.pass_now(down(kCtrl)));
  EXPECT_TRUE(taps.frame_read().empty());
  EXPECT_TRUE(taps.pass_now(up(kCtrl)));
  EXPECT_TRUE(taps.pass_now(down(kA))) << "distinct keys share a frame";
}

// ImGui's GLFW backend as far as keys go: held keys by GLFW code, the
// modifiers read from them, characters queued; frames run while the taps
// keep input back.
class TypedField {
 public:
  // The field takes the keyboard (a request, then a frame to act on it)
  // before anything is typed.
  TypedField() {
    frame();
    frame();
  }
  std::string type(const std::vector<KeyTaps::Input>& inputs, bool through_taps) {
    for (const auto& in : inputs)
      if (!through_taps || taps_.pass_now(in)) apply(in);
    frame();
    for (int f = 0; f < 200 && taps_.keeping(); ++f) {
      for (const auto& in : taps_.frame_read()) apply(in);
      frame();
    }
    return text_;
  }

 private:
  void apply(const KeyTaps::Input& in) {
    if (in.is_char) {
      chars_ += static_cast<char>(in.codepoint);
    } else if (in.action == kPress) {
      down_.insert(in.key);
    } else {
      down_.erase(in.key);
    }
  }
  void frame() {
    InputFrame input;
    for (int key : down_) {
      if (key == kLeft) input.keys_down.push_back(ImGuiKey_LeftArrow);
      if (key == kEnter) input.keys_down.push_back(ImGuiKey_Enter);
      if (key == kBackspace) input.keys_down.push_back(ImGuiKey_Backspace);
      if (key == kA) input.keys_down.push_back(ImGuiKey_A);
    }
    input.ctrl = down_.count(kCtrl) > 0;
    input.shift = down_.count(kShift) > 0;
    input.text = std::exchange(chars_, {});
    frame_.run(input, [&] {
      ImGui::Begin("form");
      if (first_) ImGui::SetKeyboardFocusHere();
      first_ = false;
      ImGui::InputText("##name", &text_);
      ImGui::End();
    });
  }
  HeadlessFrame frame_;
  KeyTaps taps_;
  std::set<int> down_;
  std::string chars_, text_ = "Alpha";
  bool first_ = true;
};

std::vector<KeyTaps::Input> tap(int key) { return {down(key), up(key)}; }
std::vector<KeyTaps::Input> letter(char c) {
  const bool capital = c >= 'A' && c <= 'Z';
  const int key = capital ? c : c - 'a' + 'A';
  std::vector<KeyTaps::Input> out;
  if (capital) out.push_back(down(kShift));
  for (const auto& in : {down(key), ch(c), up(key)}) out.push_back(in);
  if (capital) out.push_back(up(kShift));
  return out;
}
std::vector<KeyTaps::Input> keys(std::initializer_list<std::vector<KeyTaps::Input>> parts) {
  std::vector<KeyTaps::Input> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(KeyTaps, AFieldGetsWhatWasTypedWithinOneSlowFrame) {
  // Everything reaches the window before the next frame runs, as on a busy
  // machine: select all, type over, take one letter back, move left, insert.
  const auto typed = keys({{down(kCtrl), down(kA), up(kA), up(kCtrl)}, letter('Z'), letter('u'), letter('x'),
                           tap(kBackspace), letter('u'), tap(kLeft), letter('l')});
  EXPECT_EQ(TypedField().type(typed, true), "Zulu");
  EXPECT_NE(TypedField().type(typed, false), "Zulu") << "without the taps ImGui loses or reorders keys";
}

}  // namespace
}  // namespace vumo::gui::ui
