#include "vumo/gui/account/hosted_boxes.hpp"

namespace vumo::gui::account {

void HostedBoxes::set(std::vector<std::string> urls) {
  std::lock_guard lock(shared_->mu);
  shared_->urls = std::move(urls);
}

std::vector<std::string> HostedBoxes::get() const {
  std::lock_guard lock(shared_->mu);
  return shared_->urls;
}

}  // namespace vumo::gui::account
