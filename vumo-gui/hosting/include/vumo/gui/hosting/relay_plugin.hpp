#pragma once
// The local socket relay in the ECS: the channel's receiving end and the two
// snapshot tables as resources, the listener started on a worker, and the
// per-frame systems that send queued requests up the link (only while there
// is one, so requests made offline go out in order once it returns), keep the
// snapshots in step with the board and hand the served path to the agent
// launcher.

#include <filesystem>
#include <memory>
#include <optional>

#include "vumo/ecs/app.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/hosting/socket_relay.hpp"

namespace vumo::gui::hosting {

struct RelayRx {
  base::Receiver<RelayCommand> rx;
};
struct RelayAgents {
  std::shared_ptr<RelayTable<RelayAgent>> table;
};
struct RelayResults {
  std::shared_ptr<RelayTable<RelayResult>> table;
};
struct RelayServed {
  std::shared_ptr<RelayServing> serving;
};

class SocketRelayPlugin final : public ecs::Plugin {
 public:
  // `path`: where to serve; the process's `engine_socket_path` when none.
  explicit SocketRelayPlugin(std::optional<std::filesystem::path> path = std::nullopt, RelayLimits limits = {})
      : path_(std::move(path)), limits_(std::move(limits)) {}
  void build(ecs::App& app) override;

 private:
  std::optional<std::filesystem::path> path_;
  RelayLimits limits_;
};

// Inserts the resources of `hub` without starting a listener (tests).
void insert_relay_resources(ecs::World& world, RelayHub& hub);

void drain_relay_sends_system(ecs::World& world);
void publish_relay_agents_system(ecs::World& world);
void publish_relay_results_system(ecs::World& world);
void adopt_relay_socket_path_system(ecs::World& world);

}  // namespace vumo::gui::hosting
