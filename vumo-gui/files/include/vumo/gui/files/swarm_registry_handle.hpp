#pragma once
// The registry file in the world: the one the program opened at start, which
// every system that reads or edits the address book (and every connect
// worker, through the connection's store) shares, with its one lock.
//
//   app.insert_resource(files::SwarmRegistryHandle{files::open_swarm_registry_file()});
//   ...
//   files::SwarmRegistry reg = files::load_swarm_registry(*files::swarm_registry_of(world));

#include <memory>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/files/swarm_registry.hpp"

namespace vumo::gui::files {

// World resource.
struct SwarmRegistryHandle {
  std::shared_ptr<SwarmRegistryFile> file;
};

// The world's registry file, never null. A world given none (or an empty
// handle) gets one opened from the environment now and keeps it, so what
// uses it later in that world shares it.
const std::shared_ptr<SwarmRegistryFile>& swarm_registry_of(ecs::World& world);

}  // namespace vumo::gui::files
