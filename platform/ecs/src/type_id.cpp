#include "vumo/ecs/type_id.hpp"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <memory>

namespace vumo::ecs {

namespace detail {
TypeId next_type_id() {
  static std::atomic<TypeId> next{0};
  return next++;
}
}  // namespace detail

std::string demangle(const std::type_info& info) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(info.name(), nullptr, nullptr, &status), std::free);
  return (status == 0 && name) ? std::string(name.get()) : std::string(info.name());
}

}  // namespace vumo::ecs
