// The headless agent host: it picks one agent, optionally waits for a start
// file, starts the agent and then keeps hosting it (streaming its terminal,
// delivering its prompts, serving the local socket) until the process is
// stopped from outside. It writes no exit message.
#include <unistd.h>

#include <fmt/format.h>

#include "board_view.hpp"
#include "hosted_view.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/selfcheck/agent_probes.hpp"
#include "vumo/gui/selfcheck/frame.hpp"
#include "vumo/gui/selfcheck/modes.hpp"

namespace vumo::gui::selfcheck {
namespace {

namespace c = net::cmd;

// The agent named by id or name, the first in query order; else the
// smallest id.
std::optional<std::string> host_target(ecs::World& world, const std::optional<std::string>& target) {
  if (!target) return smallest_id<pc::NodeName, pc::AgentStatus>(world);
  for (auto [e, id, name, status] : world.view<const pc::NodeId, const pc::NodeName, const pc::AgentStatus>())
    if (id.value == *target || name.value == *target) return id.value;
  return std::nullopt;
}

void headless_host_driver(ecs::World& world) {
  auto* d = world.get_resource<HostDriver>();
  const auto link = command_link(world);
  if (d == nullptr || !link) return;
  using S = HostDriver::State;
  switch (d->state) {
    case S::PickTarget: {
      const auto id = host_target(world, d->target);
      if (!id) return;
      say(fmt::format("[NET] HOST-TARGET {}", *id));
      if (d->no_start) {
        say("[NET] HOST-PASSIVE (VUMO_HOST_NO_START=1 \u2014 never starting)");
        d->state = S::Done;
        return;
      }
      d->agent = *id;
      d->state = S::Gate;
      return;
    }
    case S::Gate:
      if (d->start_file) {
        if (!start_gate_open(*d->start_file)) {
          if (!d->gate_noted && ::access(d->start_file->c_str(), F_OK) == 0) {
            // Something stands there that is no file of ours: say so once.
            d->gate_noted = true;
            warn_stderr(
                fmt::format("[gui] {} is not a regular file or folder of yours; the gate stays shut", *d->start_file));
          }
          return;
        }
        say(fmt::format("[NET] HOST-GATE OPEN ({})", *d->start_file));
      }
      send_cmd(world, *link, c::StartAgent{d->agent});
      say(fmt::format("[NET] sent StartAgent {}", d->agent));
      d->state = S::AwaitReady;
      return;
    case S::AwaitReady:
      if (!session_ready(world.get_resource<hosting::Sessions>(), d->agent)) return;
      say(fmt::format("[NET] HOST-READY {}", d->agent));
      d->state = S::Done;
      return;
    case S::Done:
      return;
  }
}

}  // namespace

HostDriver host_driver_from_env() {
  HostDriver d;
  d.target = common::env_text("VUMO_HOST_AGENT");
  d.start_file = common::env_text("VUMO_HOST_START_FILE");
  d.no_start = env_setting("VUMO_HOST_NO_START") == "1";
  return d;
}

void install_host(ecs::App& app) {
  if (!app.world().has_resource<HostDriver>()) app.insert_resource(host_driver_from_env());
  app.add_system(ecs::Update, "headless_host_driver", headless_host_driver);
}

}  // namespace vumo::gui::selfcheck
