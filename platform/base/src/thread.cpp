#include "vumo/base/thread.hpp"

#include <pthread.h>
#include <sched.h>

#include "vumo/base/utf8.hpp"

namespace vumo::base {

std::string kernel_thread_name(std::string_view role) { return std::string(utf8_cut_bytes(role, 15)); }

void set_current_thread_name(std::string_view role) {
  pthread_setname_np(pthread_self(), kernel_thread_name(role).c_str());
}

bool mark_current_thread_background() {
  sched_param param{};
  param.sched_priority = 0;
  return pthread_setschedparam(pthread_self(), SCHED_BATCH, &param) == 0;
}

}  // namespace vumo::base
