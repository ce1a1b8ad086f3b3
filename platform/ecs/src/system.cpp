#include "vumo/ecs/system.hpp"

#include <utility>

namespace vumo::ecs {

ConditionPtr not_(ConditionPtr cond) {
  return make_condition([cond = std::move(cond)](World& w) -> base::Result<bool> {
    auto r = cond->evaluate(w);
    if (!r) return std::move(r).take_error();
    return !*r;
  });
}

}  // namespace vumo::ecs
