#pragma once
// The board as the side panel reads it: views over the replicated
// components in the world, never copies. A node is an entity with NodeId,
// NodeName, GridPos, GridSize and NodeStyle; what its kind has besides
// (SystemPrompt, DocText, TriggerConfig, ToolConfig, ...) is read from the
// entity when an inspector asks for it.
//
//   BoardView board(world);                     // this frame's board
//   if (auto node = board.node("n1")) {
//     const auto* doc = node->get<protocol::DocText>();      // none: the node has no document
//     uint64_t n = node->value_or<protocol::RecordCount>(0);
//   }
//
// Views are made each frame and are valid while the world and the entity
// are; a component inserted or removed later shows in the same view. A
// BoardView indexes the ids where NodeId keeps them: no node entity is
// spawned or despawned while one is in use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vumo/ecs/world.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::panels {

using NodeKind = protocol::ProtocolNodeKind;

class BoardNode {
 public:
  // None unless `e` carries the five node components.
  static std::optional<BoardNode> of(const ecs::World& world, ecs::Entity e);

  const std::string& id() const { return get<protocol::NodeId>()->value; }
  const std::string& name() const { return get<protocol::NodeName>()->value; }
  int32_t gx() const { return get<protocol::GridPos>()->x; }
  int32_t gy() const { return get<protocol::GridPos>()->y; }
  int32_t w() const { return get<protocol::GridSize>()->width; }
  int32_t h() const { return get<protocol::GridSize>()->height; }
  const protocol::NodeStyle& style() const { return *get<protocol::NodeStyle>(); }
  // NodeKindTag's value; Agent when the node has none.
  NodeKind kind() const;
  // TriggerEnabled's value; enabled when the node has none.
  bool trigger_enabled() const;

  // The node's component; none when it has none.
  template <class C>
  const C* get() const {
    return world_->get<C>(entity_);
  }
  // A one-value component's value, or none.
  template <class C>
  std::optional<decltype(C::value)> value() const {
    if (const C* c = get<C>()) return c->value;
    return std::nullopt;
  }
  template <class C>
  decltype(C::value) value_or(decltype(C::value) fallback) const {
    if (const C* c = get<C>()) return c->value;
    return fallback;
  }
  // A component that is its own value (AgentStatus, ToolConfig, ...), or none.
  template <class C>
  std::optional<C> copy() const {
    if (const C* c = get<C>()) return *c;
    return std::nullopt;
  }

  ecs::Entity entity() const { return entity_; }

 private:
  BoardNode(const ecs::World& world, ecs::Entity e) : world_(&world), entity_(e) {}
  const ecs::World* world_;
  ecs::Entity entity_;
};

// A wire entity's ends (its WireLink's texts) and kind (Comms when it has
// no WireKind).
struct BoardWire {
  std::string_view from_id, to_id;
  protocol::WireKind kind = protocol::WireKind::Comms;
};

// Every node and wire of one frame, in query order, with the nodes found by
// id (the first node with an id, as the board shows it).
class BoardView {
 public:
  explicit BoardView(ecs::World& world);
  std::optional<BoardNode> node(std::string_view id) const;
  const std::vector<BoardNode>& nodes() const { return nodes_; }
  const std::vector<BoardWire>& wires() const { return wires_; }

 private:
  std::vector<BoardNode> nodes_;
  std::vector<BoardWire> wires_;
  std::unordered_map<std::string_view, size_t> by_id_;
};

// The names at the other end of every wire touching `id`, in wire order (a
// node wired twice is named twice); ends not on the board are skipped.
std::vector<std::string> wired_node_names(const BoardView& board, std::string_view id);

}  // namespace vumo::gui::panels
