#include "vumo/gui/connection/dial_status.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "vumo/ecs/time.hpp"
#include "vumo/gui/common/connection_records.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/gui/connection/reconnect.hpp"
#include "vumo/gui/connection/swarm_menu.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"

namespace vumo::gui::connection {
namespace {

int64_t whole_seconds(std::chrono::steady_clock::duration d) {
  return std::max<int64_t>(std::chrono::duration_cast<std::chrono::seconds>(d).count(), 0);
}

// When the next retry comes, on the frame clock: none while none waits.
std::optional<std::string> retry_line(const ecs::World& world) {
  const auto* s = world.get_resource<common::ReconnectState>();
  if (s == nullptr || !s->deadline || s->connected) return std::nullopt;
  const auto* time = world.get_resource<ecs::Time>();
  const auto now = time != nullptr ? time->elapsed : ecs::Time::Duration{0};
  const auto left = *s->deadline > now ? *s->deadline - now : ecs::Time::Duration{0};
  const int64_t in = (std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 999) / 1000;
  if (s->gave_up) return fmt::format("retrying every {} s \u2014 next try in {} s", kSteadyRetry.count(), in);
  return fmt::format("retrying in {} s", in);
}

}  // namespace

DialStatus dial_status(const ecs::World& world, std::chrono::steady_clock::time_point now) {
  DialStatus out;
  const auto* menu = world.get_resource<SwarmMenuState>();
  if (menu != nullptr && !menu->logins.empty()) {
    const LoginInFlight& login = menu->logins.back();
    out.swarm = login.name;
    out.signing_in = true;
    out.lines.push_back(
        fmt::format("signing in to '{}' at {}\u2026 {} s", login.name, login.url, whole_seconds(now - login.since)));
    return out;
  }
  const auto* reconnect = world.get_resource<common::ReconnectState>();
  out.gave_up = reconnect != nullptr && reconnect->gave_up && !reconnect->connected;
  const auto* sw = world.get_resource<SwarmSwitch>();
  if (sw != nullptr && sw->target && sw->phase != SwitchPhase::Idle && sw->phase != SwitchPhase::Connected) {
    out.swarm = common::target_name(*sw->target);
    out.lines.push_back(switch_banner(*sw, now));
    if (sw->phase != SwitchPhase::Failed && !sw->error.empty()) out.lines.push_back("last try: " + sw->error);
    // Dialled without the session its engine sign-in should have given.
    if (menu != nullptr) {
      auto failed = menu->login_failures.find(out.swarm);
      if (failed != menu->login_failures.end() && sw->error.find(failed->second) == std::string::npos) {
        out.lines.push_back("the sign-in to its engine failed: " + failed->second);
      }
    }
    const auto* watch = world.get_resource<RedialWatch>();
    if (sw->redial && watch != nullptr && watch->lost_at) {
      out.lines.push_back(fmt::format("the link was lost {} s ago", whole_seconds(now - *watch->lost_at)));
    }
    if (sw->phase == SwitchPhase::Failed) {
      if (auto next = retry_line(world)) out.lines.push_back(std::move(*next));
    }
    return out;
  }
  if (const auto* worker = world.get_resource<ConnectWorker>(); worker != nullptr && worker->in_flight) {
    out.swarm = *worker->in_flight;
    out.lines.push_back(fmt::format("connecting to '{}'\u2026 {} s", out.swarm, whole_seconds(now - worker->since)));
  }
  out.gave_up = false;
  return out;
}

}  // namespace vumo::gui::connection
