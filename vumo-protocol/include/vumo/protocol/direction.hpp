#pragma once
// The way a node faces on the board. Shared by the snapshot records, swarm
// files and the replicated orientation of a node, which carries the index.
// The order is fixed: Up 0, Down 1, Left 2, Right 3 (unlike PipeDir).
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vumo::protocol {

enum class Direction : uint8_t { Up = 0, Down = 1, Left = 2, Right = 3 };

inline constexpr std::array<std::string_view, 4> kDirectionNames = {"Up", "Down", "Left", "Right"};

inline std::string_view direction_name(Direction d) { return kDirectionNames[static_cast<size_t>(d)]; }

// Exact, case-sensitive match of a variant name.
inline std::optional<Direction> direction_from_name(std::string_view name) {
  for (size_t i = 0; i < kDirectionNames.size(); ++i)
    if (kDirectionNames[i] == name) return static_cast<Direction>(i);
  return std::nullopt;
}

}  // namespace vumo::protocol
