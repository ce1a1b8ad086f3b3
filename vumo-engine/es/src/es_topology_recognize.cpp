#include "vumo/engine/es/es_topology.hpp"

namespace vumo::engine::es {

void es_topology_recognize(ecs::World& w, ecs::Local<TopologyChangeCheck> check) {
  install_es_topology(w);
  if (!topology_changed(w, *check)) return;
  const core::es::RecognizedTopology& t = recognize_placed_board(w);
  auto& published = *w.get_resource<PublishedTopology>();
  published.atoms = t.atoms;
  published.diagnostics = t.diagnostics;
  ++published.publications;
  check->ran = true;
}

void provide_es_topology_systems(SystemTable& table) {
  table.provide_fn("es_topology_recognize", es_topology_recognize);
  table.provide_fn("es_topology_watch", es_topology_watch);
}

}  // namespace vumo::engine::es
