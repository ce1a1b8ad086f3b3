#include "vumo/gui/common/connection_records.hpp"

#include <utility>

#include "vumo/ecs/world.hpp"

#include "vumo/gui/common/env_text.hpp"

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

bool login_gate_waiting() {
  // The first one present opens the gate; the later ones are not read.
  for (const char* name : {"VUMO_CONNECT_URL", "VUMO_ENGINE_BIND", "VUMO_SESSION_TOKEN", "VUMO_SKIP_LOGIN"}) {
    if (env_text(name)) return false;
  }
  return true;
}

void note_protocol_mismatch(ecs::World& world, std::string text) {
  world.init_resource<ProtocolMismatch>().text = std::move(text);
}

std::optional<std::string> take_protocol_mismatch(ecs::World& world) {
  auto* slot = world.get_resource<ProtocolMismatch>();
  if (slot == nullptr) return std::nullopt;
  return std::exchange(slot->text, std::nullopt);
}

}  // namespace vumo::gui::common
