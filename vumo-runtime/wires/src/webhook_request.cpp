#include "vumo/runtime/wires/webhook_request.hpp"

#include <algorithm>
#include <array>

namespace vumo::runtime::wires {

bool is_credential_header(std::string_view lower_name) {
  static constexpr std::array<std::string_view, 4> kCredentials = {"x-vumo-secret", "authorization",
                                                                   "proxy-authorization", "cookie"};
  return std::find(kCredentials.begin(), kCredentials.end(), lower_name) != kCredentials.end();
}

}  // namespace vumo::runtime::wires
