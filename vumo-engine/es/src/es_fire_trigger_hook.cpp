#include "vumo/engine/es/es_fire_trigger_hook.hpp"

#include <optional>
#include <string>

#include "vumo/engine/commands/cmd_dispatch.hpp"
#include "vumo/engine/es/es_drive.hpp"
#include "vumo/engine/es/es_topology.hpp"

namespace vumo::engine::es {

void install_fire_trigger_hook(ecs::World& w) {
  w.insert_resource(
      commands::FireTriggerHooks{[](ecs::World& world, const std::string& node_id) -> std::optional<std::string> {
        const auto* loops = world.get_resource<RecognizedLoops>();
        if (loops == nullptr) return std::nullopt;
        return unrecognized_fire_reason(*loops, node_id);
      }});
}

}  // namespace vumo::engine::es
