#pragma once
// Entity handles: an index into the world's slots plus the generation of that
// slot. Despawning bumps the slot's generation, so an old handle to a reused
// slot no longer matches and every world operation treats it as dead.

#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <limits>

namespace vumo::ecs {

struct Entity {
  uint32_t index = std::numeric_limits<uint32_t>::max();
  uint32_t generation = 0;

  static constexpr Entity null() { return Entity{}; }
  constexpr bool is_null() const { return index == std::numeric_limits<uint32_t>::max(); }
  // Packs index and generation into one value (stable map key, log id).
  constexpr uint64_t to_bits() const { return (uint64_t{generation} << 32) | index; }
  static constexpr Entity from_bits(uint64_t bits) {
    return Entity{static_cast<uint32_t>(bits), static_cast<uint32_t>(bits >> 32)};
  }

  friend constexpr auto operator<=>(const Entity&, const Entity&) = default;
};

}  // namespace vumo::ecs

template <>
struct std::hash<vumo::ecs::Entity> {
  size_t operator()(const vumo::ecs::Entity& e) const noexcept { return std::hash<uint64_t>{}(e.to_bits()); }
};

// Written as "{index}v{generation}", e.g. "12v3".
template <>
struct fmt::formatter<vumo::ecs::Entity> : fmt::formatter<std::string_view> {
  template <class Ctx>
  auto format(const vumo::ecs::Entity& e, Ctx& ctx) const {
    if (e.is_null()) return fmt::format_to(ctx.out(), "null");
    return fmt::format_to(ctx.out(), "{}v{}", e.index, e.generation);
  }
};
