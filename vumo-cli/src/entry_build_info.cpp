#include <fmt/format.h>

#include "vumo/cli/entry.hpp"

#ifndef VUMO_CLI_BUILD_HASH
#define VUMO_CLI_BUILD_HASH "000000000000"
#endif
#ifndef VUMO_CLI_BUILD_TIME
#define VUMO_CLI_BUILD_TIME "1970-01-01T00:00:00Z"
#endif

namespace vumo::cli {

std::string build_info() { return fmt::format("{} ({})", VUMO_CLI_BUILD_HASH, VUMO_CLI_BUILD_TIME); }

}  // namespace vumo::cli
