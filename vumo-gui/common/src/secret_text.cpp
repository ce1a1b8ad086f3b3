#include "vumo/gui/common/secret_text.hpp"

namespace vumo::gui::common {

void wipe_secret(std::string& value) {
  // Through a volatile pointer, so the stores are not dropped as dead.
  volatile char* bytes = value.data();
  for (size_t i = 0; i < value.size(); ++i) bytes[i] = '\0';
  value.clear();
}

}  // namespace vumo::gui::common
