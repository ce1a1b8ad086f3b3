#include "vumo/gui/common/runtime_dir.hpp"

namespace vumo::gui::common {

base::Result<std::filesystem::path> private_runtime_dir() { return ensure_private_dir(private_runtime_path()); }

}  // namespace vumo::gui::common
