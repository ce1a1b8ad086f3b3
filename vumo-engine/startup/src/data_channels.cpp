#include "api_families.hpp"

namespace vumo::engine::startup {

void install_data_channels(ecs::Commands&, std::optional<runtime::DataPart>&, std::optional<runtime::SecretPart>&) {}

}  // namespace vumo::engine::startup
