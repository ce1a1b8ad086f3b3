#pragma once
// Dense per-type ids and readable type names.
//
// Every C++ type used as a component, resource or event gets a small id the
// first time it is named; the world indexes its storages by it. Ids are
// process-wide and stable for the life of the process (not across runs).

#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>

namespace vumo::ecs {

using TypeId = uint32_t;

namespace detail {
TypeId next_type_id();
}  // namespace detail

template <class T>
TypeId type_id() {
  static const TypeId id = detail::next_type_id();
  return id;
}

// The demangled name of a type ("vumo::engine::EngineServerPlugin").
std::string demangle(const std::type_info& info);

template <class T>
const std::string& type_name() {
  static const std::string name = demangle(typeid(T));
  return name;
}

}  // namespace vumo::ecs
