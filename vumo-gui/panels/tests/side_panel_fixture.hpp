#pragma once
// A board of replicated node entities and a pointer frame for the side
// panel's tests.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/gui/panels/side_panel_model.hpp"
#include "vumo/gui/ui/input_frame.hpp"

namespace vumo::gui::panels {

using ui::at;

// The board as the engine replicates it: node entities with NodeId,
// NodeName, GridPos, GridSize, NodeStyle and NodeKindTag, wire entities with
// WireLink. Tests add components to a node by its id between frames.
struct TestBoard {
  ecs::World world;

  // 1×1 at (0, 0) unless `pos` and `size` say otherwise.
  ecs::Entity add(std::string id, std::string name, NodeKind kind = NodeKind::Agent, protocol::GridPos pos = {},
                  protocol::GridSize size = {1, 1}) {
    return world.spawn(protocol::NodeId{std::move(id)}, protocol::NodeName{std::move(name)}, pos, size,
                       protocol::NodeStyle{}, protocol::NodeKindTag{kind});
  }
  // With WireKind when `kind` is given.
  ecs::Entity wire(std::string from, std::string to, std::optional<protocol::WireKind> kind = std::nullopt) {
    const auto e = world.spawn(protocol::WireLink{std::move(from), std::move(to)});
    if (kind) world.insert(e, *kind);
    return e;
  }
  // The first node entity with `id`; null when there is none.
  ecs::Entity entity(std::string_view id) {
    for (auto [e, node_id] : world.view<const protocol::NodeId>())
      if (node_id.value == id) return e;
    return ecs::Entity::null();
  }
  // Sets (or replaces) components of the node `id`.
  template <class... Cs>
  void set(std::string_view id, Cs... components) {
    world.insert(entity(id), std::move(components)...);
  }
  void remove(std::string_view id) { world.despawn(entity(id)); }
  void clear_wires() {
    std::vector<ecs::Entity> wires;
    for (auto [e, link] : world.view<const protocol::WireLink>()) wires.push_back(e);
    for (const auto e : wires) world.despawn(e);
  }

  std::optional<BoardNode> find(std::string_view id) { return BoardView(world).node(id); }
  // The node `id`, which must be on the board.
  BoardNode node(std::string_view id) { return *find(id); }
  NodeLookup lookup() {
    return [this](std::string_view id) { return find(id); };
  }
  std::function<bool(std::string_view)> on_board() {
    return [this](std::string_view id) { return find(id).has_value(); };
  }
};

}  // namespace vumo::gui::panels
