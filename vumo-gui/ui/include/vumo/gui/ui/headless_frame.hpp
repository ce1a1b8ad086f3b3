#pragma once
// ImGui without a platform or renderer backend, for the rooms' UI tests: a
// context of its own with a display size, a 1/64 s frame time and the font
// bank built into the atlas (no GL texture). Each frame feeds an InputFrame,
// runs the draw function between NewFrame and Render and hands back what
// the draw function returned (its intents).
//
//   ui::HeadlessFrame frame;
//   auto intent = frame.run(ui::InputFrame{.mouse_x = 40, .mouse_y = 12, .mouse_down = {true}},
//                           [&] { return draw_banner(snapshot); });

#include <utility>

#include "vumo/gui/ui/font_bank.hpp"
#include "vumo/gui/ui/input_frame.hpp"

struct ImGuiContext;
struct ImDrawData;

namespace vumo::gui::ui {

class HeadlessFrame {
 public:
  explicit HeadlessFrame(float width = 1280, float height = 800, FontBankOptions fonts = {});
  ~HeadlessFrame();
  HeadlessFrame(const HeadlessFrame&) = delete;
  HeadlessFrame& operator=(const HeadlessFrame&) = delete;

  template <class Draw>
  auto run(const InputFrame& input, Draw&& draw) {
    begin(input);
    if constexpr (std::is_void_v<decltype(draw())>) {
      draw();
      end();
    } else {
      auto result = draw();
      end();
      return result;
    }
  }

  const FontBank& fonts() const { return fonts_; }
  // What the last frame rendered.
  ImDrawData* draw_data() const;
  ImGuiContext* context() const { return ctx_; }
  // Tells ImGui the backend shows pointer shapes, as the client's does:
  // only then do window edges drag.
  void show_pointer_shapes();
  // Whether the last frame drew the window (or area) named `name`.
  bool window_drawn(const char* name) const;

 private:
  void begin(const InputFrame& input);
  void end();

  ImGuiContext* ctx_ = nullptr;
  ImGuiContext* previous_ = nullptr;
  FontBank fonts_;
};

}  // namespace vumo::gui::ui
