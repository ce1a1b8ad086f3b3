#include "vumo/gui/common/connection_records.hpp"

#include <mutex>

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

namespace {
std::mutex& mismatch_mu() {
  static std::mutex mu;
  return mu;
}
std::optional<std::string>& mismatch_slot() {
  static std::optional<std::string> slot;
  return slot;
}
}  // namespace

void note_protocol_mismatch(std::string text) {
  std::lock_guard lock(mismatch_mu());
  mismatch_slot() = std::move(text);
}

std::optional<std::string> take_protocol_mismatch() {
  std::lock_guard lock(mismatch_mu());
  std::optional<std::string> out = std::move(mismatch_slot());
  mismatch_slot().reset();
  return out;
}

}  // namespace vumo::gui::common
