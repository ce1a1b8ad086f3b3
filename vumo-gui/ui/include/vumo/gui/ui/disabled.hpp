#pragma once
// Switching off every widget drawn inside a scope: they show dim and report
// no click, no edit and no pick while it lasts.

namespace vumo::gui::ui {

class Disabled {
 public:
  // `off` false: the scope changes nothing.
  explicit Disabled(bool off);
  ~Disabled();
  Disabled(const Disabled&) = delete;
  Disabled& operator=(const Disabled&) = delete;

 private:
  bool off_;
};

}  // namespace vumo::gui::ui
