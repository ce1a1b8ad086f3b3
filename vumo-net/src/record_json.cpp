#include "vumo/net/record_json.hpp"

#include <fmt/format.h>

namespace vumo::net {

base::Result<TaggedValue> split_tagged(const Json& v) {
  if (v.is_string()) return TaggedValue{v.get<std::string>(), std::nullopt};
  if (v.is_object()) {
    if (v.size() != 1) return base::Err(invalid_value("map", "map with a single key"));
    auto it = v.begin();
    return TaggedValue{it.key(), it.value()};
  }
  return base::Err(invalid_type(describe_json(v), "string or map"));
}

}  // namespace vumo::net
