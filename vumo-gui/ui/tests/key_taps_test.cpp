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
KeyTaps::Input button(int action, float x = 0, float y = 0, int which = 0) {
  KeyTaps::Input in;
  in.action = action;
  in.button = which;
  in.x = x;
  in.y = y;
  return in;
}
KeyTaps::Input press(float x = 0, float y = 0) { return button(kPress, x, y); }
KeyTaps::Input release(float x = 0, float y = 0) { return button(kRelease, x, y); }

std::string name(const KeyTaps::Input& in) {
  if (in.is_char) return std::string(1, static_cast<char>(in.codepoint)) + " ";
  if (in.button >= 0) return "b" + std::to_string(in.button) + (in.action == kPress ? "+ " : "- ");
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
      if (!in.is_char && in.button < 0) {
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
      {"three taps of one key",
       {down(kLeft), up(kLeft), down(kLeft), up(kLeft), down(kLeft), up(kLeft)},
       {"263+ ", "263- ", "263+ ", "263- ", "263+ ", "263- ", ""}},
      {"a chord: Ctrl+A", {down(kCtrl), down(kA), up(kA), up(kCtrl)}, {"341+ 65+ ", "65- 341- ", ""}},
      {"Ctrl let go while A is down", {down(kCtrl), down(kA), up(kCtrl), up(kA)}, {"341+ 65+ ", "341- 65- ", ""}},
      {"a letter typed before Ctrl+A",
       {down(kX), ch('x'), up(kX), down(kCtrl), down(kA), up(kA), up(kCtrl)},
       {"88+ x ", "88- 341+ 65+ ", "65- 341- ", ""}},
      {"an arrow before Ctrl", {down(kLeft), down(kCtrl), up(kLeft)}, {"263+ ", "341+ 263- ", ""}},
      {"a later key waits behind an earlier one", {down(kA), up(kA), down(kLeft)}, {"65+ ", "65- 263+ ", ""}},
      {"text, Enter, text",
       {ch('a'), ch('b'), down(kEnter), up(kEnter), ch('c')},
       {"a b ", "257+ ", "257- ", "c ", ""}},
      {"a letter goes along with its text",
       {down(kA), ch('a'), up(kA), down(kG), ch('g')},
       {"65+ a ", "65- 71+ g ", ""}},
      {"a capital", {down(kShift), down(kG), ch('G'), up(kG), up(kShift)}, {"340+ 71+ G ", "71- 340- ", ""}},
      {"an arrow after text", {ch('x'), down(kLeft), up(kLeft)}, {"x ", "263+ ", "263- ", ""}},
      {"a held key", {down(kCtrl)}, {"341+ ", ""}},
      {"a click waits behind the keys before it, the keys after it behind the click",
       {down(kA), ch('a'), up(kA), press(), release(), down(kG), ch('g'), up(kG)},
       {"65+ a ", "65- ", "b0+ ", "b0- ", "71+ g ", "71- ", ""}},
      {"a click alone has its press and release a frame each", {press(), release()}, {"b0+ ", "b0- ", ""}},
      {"two buttons change a frame apart",
       {press(), button(kPress, 0, 0, 1), release(), button(kRelease, 0, 0, 1)},
       {"b0+ ", "b1+ ", "b0- ", "b1- ", ""}},
      {"a modifier held for a click goes first",
       {down(kShift), press(), release(), up(kShift)},
       {"340+ ", "b0+ ", "b0- ", "340- ", ""}},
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
  const auto typed = keys({{down(kCtrl), down(kA), up(kA), up(kCtrl)},
                           letter('Z'),
                           letter('u'),
                           letter('x'),
                           tap(kBackspace),
                           letter('u'),
                           tap(kLeft),
                           letter('l')});
  EXPECT_EQ(TypedField().type(typed, true), "Zulu");
  EXPECT_NE(TypedField().type(typed, false), "Zulu") << "without the taps ImGui loses or reorders keys";
}

// Inputs as the window receives them: each at its time (ms) from the start.
struct Timed {
  double ms = 0;
  KeyTaps::Input in;
};

// A key typed as a typing tool does: pressed, its character, let go at once;
// Shift around the characters that need it.
void type_text(std::vector<Timed>& out, double& ms, const std::string& text, double per_key_ms) {
  for (char c : text) {
    const bool shifted = c == '@' || (c >= 'A' && c <= 'Z');
    int key = c;
    if (c >= 'a' && c <= 'z') key = c - 'a' + 'A';
    if (c == '@') key = '2';
    if (shifted) out.push_back({ms, down(kShift)});
    for (const auto& in : {down(key), ch(c), up(key)}) out.push_back({ms, in});
    if (shifted) out.push_back({ms, up(kShift)});
    ms += per_key_ms;
  }
}

// The sign-in form's shape: two fields one above the other; the first has
// the keyboard when typing starts. Frames run every 1/64 s between the
// inputs, as the client's do; the fake backend keeps characters and held
// keys as ImGui's GLFW backend does.
class TwoFields {
 public:
  TwoFields() {
    frame();
    frame();
  }
  // Where a click lands on the second field.
  ImVec2 second() const { return ImVec2((second_min_.x + second_max_.x) / 2, (second_min_.y + second_max_.y) / 2); }
  // Runs the inputs and then frames until nothing is kept back. With
  // `clicks_queued` false a button reaches ImGui the moment it changes (and a
  // press shorter than a frame is held for one), while keys go through the
  // taps: the client before pointer buttons joined the queue.
  std::pair<std::string, std::string> run(const std::vector<Timed>& inputs, bool clicks_queued) {
    constexpr double kFrameMs = 1000.0 / 64;
    double next_frame = kFrameMs;
    size_t i = 0;
    for (int f = 0; f < 2000 && (i < inputs.size() || taps_.keeping()); ++f, next_frame += kFrameMs) {
      for (; i < inputs.size() && inputs[i].ms < next_frame; ++i) {
        const auto& in = inputs[i].in;
        if (in.button >= 0 && !clicks_queued) {
          pointer_ = ImVec2(in.x, in.y);
          held_ = in.action == kPress;
          just_pressed_ = just_pressed_ || held_;
          continue;
        }
        if (in.button >= 0) pointer_ = ImVec2(in.x, in.y);  // the pointer went there to click
        if (taps_.pass_now(in)) apply(in);
      }
      frame(clicks_queued);
      for (const auto& in : taps_.frame_read()) apply(in);
    }
    EXPECT_FALSE(taps_.keeping());
    frame(clicks_queued);
    frame(clicks_queued);
    return {first_text_, second_text_};
  }

 private:
  void apply(const KeyTaps::Input& in) {
    if (in.button >= 0) return;  // read from the taps at the frame
    if (in.is_char) {
      chars_ += static_cast<char>(in.codepoint);
    } else if (in.action == kPress) {
      down_.insert(in.key);
    } else {
      down_.erase(in.key);
    }
  }
  void frame(bool clicks_queued = true) {
    InputFrame input;
    input.mouse_x = pointer_.x;
    input.mouse_y = pointer_.y;
    if (clicks_queued) {
      input.mouse_down[0] = taps_.buttons()[0];
      if (auto at = taps_.clicked_at()) {
        input.mouse_x = at->x;
        input.mouse_y = at->y;
      }
    } else {
      input.mouse_down[0] = just_pressed_ || held_;
      just_pressed_ = false;
    }
    input.shift = down_.count(kShift) > 0;
    input.text = std::exchange(chars_, {});
    frame_.run(input, [&] {
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 200));
      ImGui::Begin("sign in", nullptr, ImGuiWindowFlags_NoDecoration);
      if (first_frame_) ImGui::SetKeyboardFocusHere();
      first_frame_ = false;
      ImGui::InputText("##email", &first_text_);
      ImGui::InputText("##password", &second_text_);
      second_min_ = ImGui::GetItemRectMin();
      second_max_ = ImGui::GetItemRectMax();
      ImGui::End();
    });
  }
  HeadlessFrame frame_;
  KeyTaps taps_;
  std::set<int> down_;
  std::string chars_, first_text_, second_text_;
  ImVec2 pointer_{390, 190}, second_min_, second_max_;
  bool first_frame_ = true, held_ = false, just_pressed_ = false;
};

TEST(KeyTaps, TextTypedBeforeAClickStaysInItsFieldAndAfterItGoesToTheFieldClicked) {
  const std::string email = "fast.typist@example.com", password = "correct horse battery";
  // 0 ms a key: everything lands within one frame, as behind a slow frame.
  for (double per_key : {12.5, 10.0, 25.0, 0.0}) {
    TwoFields form;
    const ImVec2 at = form.second();
    std::vector<Timed> inputs;
    double ms = 0;
    type_text(inputs, ms, email, per_key);
    inputs.push_back({ms, press(at.x, at.y)});
    inputs.push_back({ms, release(at.x, at.y)});
    type_text(inputs, ms, password, per_key);
    EXPECT_EQ(form.run(inputs, true), std::make_pair(email, password)) << per_key << " ms a key";
  }
  TwoFields form;
  const ImVec2 at = form.second();
  std::vector<Timed> inputs;
  double ms = 0;
  type_text(inputs, ms, email, 12.5);
  inputs.push_back({ms, press(at.x, at.y)});
  inputs.push_back({ms, release(at.x, at.y)});
  type_text(inputs, ms, password, 12.5);
  EXPECT_NE(form.run(inputs, false).first, email) << "a click that does not wait its turn takes the last letters along";
}

TEST(KeyTaps, AClickHeldBackLandsWhereItWasMade) {
  KeyTaps taps;
  EXPECT_TRUE(taps.pass_now(down(kA)));
  EXPECT_FALSE(taps.pass_now(up(kA)));
  EXPECT_FALSE(taps.pass_now(press(120, 40)));
  EXPECT_FALSE(taps.buttons()[0]);
  EXPECT_FALSE(taps.clicked_at());
  (void)taps.frame_read();  // A let go
  EXPECT_FALSE(taps.buttons()[0]);
  (void)taps.frame_read();  // the press
  ASSERT_TRUE(taps.clicked_at());
  EXPECT_EQ(taps.clicked_at()->x, 120);
  EXPECT_EQ(taps.clicked_at()->y, 40);
  EXPECT_TRUE(taps.buttons()[0]);
  EXPECT_FALSE(taps.keeping());
  (void)taps.frame_read();
  EXPECT_FALSE(taps.clicked_at()) << "the frames after read the pointer as it is";
  EXPECT_TRUE(taps.buttons()[0]) << "the button stays down until its release comes";
}

}  // namespace
}  // namespace vumo::gui::ui
