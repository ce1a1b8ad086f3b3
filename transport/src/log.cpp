#include "vumo/transport/log.hpp"

#include <string>

namespace vumo::transport {

const base::Log& default_log() {
  static const base::Log kDefault = base::Log().with_tag(std::string(kLogTag));
  return kDefault;
}

base::Log transport_log(const base::Log& log) { return log.with_tag(std::string(kLogTag)); }

}  // namespace vumo::transport
