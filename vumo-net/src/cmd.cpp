#include "vumo/net/cmd.hpp"

namespace vumo::net {

std::string_view cmd_name(const Cmd& c) {
  return std::visit([](const auto& alt) { return std::decay_t<decltype(alt)>::kName; }, c);
}

std::optional<CmdClass> cmd_class(const Cmd& c) {
  return std::visit([](const auto& alt) { return std::decay_t<decltype(alt)>::kClass; }, c);
}

}  // namespace vumo::net
