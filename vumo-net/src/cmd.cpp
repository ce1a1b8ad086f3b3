#include "vumo/net/cmd.hpp"

namespace vumo::net {

std::string_view cmd_name(const Cmd& c) {
  return std::visit([](const auto& alt) { return std::decay_t<decltype(alt)>::kName; }, c);
}

}  // namespace vumo::net
