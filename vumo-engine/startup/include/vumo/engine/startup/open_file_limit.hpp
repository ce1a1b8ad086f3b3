#pragma once
// Every client link, HTTP connection and agent event stream holds a file
// descriptor; the usual soft limit of 1,024 would cap them long before the
// machine does.

#include "vumo/base/result.hpp"

namespace vumo::engine::startup {

// Raises the soft open-file limit to the hard limit; the limit now in force.
base::Result<unsigned long> raise_open_file_limit();
// The soft open-file limit in force.
base::Result<unsigned long> open_file_limit();

}  // namespace vumo::engine::startup
