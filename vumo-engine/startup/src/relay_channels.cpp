#include "api_families.hpp"

namespace vumo::engine::startup {

void install_relay_channels(ecs::Commands&, runtime::ApiContext&) {}

}  // namespace vumo::engine::startup
