#include "vumo/engine/runtime/es_drive_system.hpp"

#include <utility>
#include <vector>

#include "vumo/engine/es/es_drive.hpp"
#include "vumo/engine/runtime/script_grants.hpp"
#include "vumo/engine/runtime/script_host.hpp"

namespace vumo::engine::runtime {

namespace {

std::vector<es::ScriptFire> take_script_fires(ecs::World& w) {
  std::vector<es::ScriptFire> out;
  auto* host = w.get_resource<ScriptHost>();
  if (host == nullptr || !host->runtime) return out;
  for (auto& r : take_script_fire_requests(*host->runtime)) {
    out.push_back({std::move(r.from), std::move(r.loop_id), std::move(r.payload)});
  }
  return out;
}

const es::DriveLinks& drive_links() {
  static const es::DriveLinks links{wired_loop_ids, take_script_fires};
  return links;
}

}  // namespace

void es_drive(ecs::World& w) { es::es_drive_frame(w, drive_links()); }

void provide_es_drive_system(SystemTable& table) { table.provide_fn("es_drive", es_drive); }

}  // namespace vumo::engine::runtime
