#include "vumo/engine/common/systems_not_built.hpp"

namespace vumo::engine {

const std::set<std::string>& systems_not_built_yet() {
  static const std::set<std::string> names = {};
  return names;
}

}  // namespace vumo::engine
