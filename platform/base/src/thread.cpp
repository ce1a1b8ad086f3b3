#include "vumo/base/thread.hpp"

#include <pthread.h>

#include "vumo/base/utf8.hpp"

namespace vumo::base {

std::string kernel_thread_name(std::string_view role) {
  return std::string(utf8_cut_bytes(role, 15));
}

void set_current_thread_name(std::string_view role) {
  pthread_setname_np(pthread_self(), kernel_thread_name(role).c_str());
}

}  // namespace vumo::base
