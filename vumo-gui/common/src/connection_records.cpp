#include "vumo/gui/common/connection_records.hpp"

namespace vumo::gui::common {

const std::string& target_name(const ConnectTarget& target) {
  return std::visit([](const auto& t) -> const std::string& { return t.name; }, target);
}

bool target_attach_only(const ConnectTarget& target) {
  return std::visit([](const auto& t) { return t.attach_only; }, target);
}

bool ConnectRequest::offer(ConnectTarget t) {
  if (target) return false;
  target = std::move(t);
  return true;
}

std::optional<ConnectTarget> ConnectRequest::take() {
  std::optional<ConnectTarget> out = std::move(target);
  target.reset();
  return out;
}

void ReconnectState::on_dial(ecs::Entity new_client) {
  client = new_client;
  attempts = 1;
  connected = false;
  gave_up = false;
  deadline.reset();
}

}  // namespace vumo::gui::common
