#include "vumo/runtime/api/relay_records.hpp"

#include <string>

namespace vumo::runtime::api {

std::string email_to_domain(std::string_view address) {
  const auto at = address.rfind('@');
  if (at == std::string_view::npos || at + 1 == address.size()) return "invalid";
  return std::string(address.substr(at + 1));
}

}  // namespace vumo::runtime::api
