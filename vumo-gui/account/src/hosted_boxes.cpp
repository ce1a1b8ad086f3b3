#include "vumo/gui/account/hosted_boxes.hpp"

#include <mutex>

namespace vumo::gui::account {
namespace {

struct Boxes {
  std::mutex mu;
  std::vector<std::string> urls;
};

Boxes& boxes() {
  static Boxes b;
  return b;
}

}  // namespace

void set_hosted_boxes(std::vector<std::string> urls) {
  Boxes& b = boxes();
  std::lock_guard lock(b.mu);
  b.urls = std::move(urls);
}

std::vector<std::string> hosted_boxes() {
  Boxes& b = boxes();
  std::lock_guard lock(b.mu);
  return b.urls;
}

}  // namespace vumo::gui::account
