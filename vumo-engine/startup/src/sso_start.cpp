#include "api_families.hpp"

namespace vumo::engine::startup {

std::shared_ptr<const runtime::SsoVerifier> settle_sso(const EnvLookup&, const core::VumoConfig*, const EngineLog&) {
  return nullptr;
}

}  // namespace vumo::engine::startup
