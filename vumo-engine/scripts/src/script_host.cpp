#include "vumo/engine/scripts/script_host.hpp"

namespace vumo::engine::scripts {

void provide_script_systems(SystemTable& table) {
  table.provide_fn("install_script_runtime", [](ecs::World& w) {
    install_script_command_hooks(w);
    install_script_runtime(w);
  });
  table.provide_fn("engine_script_system", engine_script_system);
  table.provide_fn("drain_script_results", drain_script_results);
  table.provide_fn("drain_script_requests", drain_script_requests);
}

}  // namespace vumo::engine::scripts
