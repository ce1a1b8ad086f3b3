#pragma once
// The one entity of a view, or none when there are none or several: the
// client acts only on an unambiguous link, cursor or predicted avatar.

#include <optional>
#include <tuple>

#include "vumo/ecs/world.hpp"

namespace vumo::gui::common {

template <class View>
std::optional<ecs::Entity> single_entity(View view) {
  std::optional<ecs::Entity> one;
  size_t n = 0;
  for (auto row : view) {
    one = std::get<0>(row);
    ++n;
  }
  if (n != 1) return std::nullopt;
  return one;
}

}  // namespace vumo::gui::common
