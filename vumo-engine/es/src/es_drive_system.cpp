#include "vumo/engine/es/es_drive_system.hpp"

#include <utility>

namespace vumo::engine::es {

void provide_es_drive_system(SystemTable& table, DriveLinks links) {
  table.provide_fn("es_drive", [links = std::move(links)](ecs::World& w) { es_drive_frame(w, links); });
}

}  // namespace vumo::engine::es
