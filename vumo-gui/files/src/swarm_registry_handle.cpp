#include "vumo/gui/files/swarm_registry_handle.hpp"

namespace vumo::gui::files {

const std::shared_ptr<SwarmRegistryFile>& swarm_registry_of(ecs::World& world) {
  auto& handle = world.init_resource<SwarmRegistryHandle>();
  if (!handle.file) handle.file = open_swarm_registry_file();
  return handle.file;
}

}  // namespace vumo::gui::files
