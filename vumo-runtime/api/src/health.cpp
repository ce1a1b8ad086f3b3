#include "vumo/runtime/api/health.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "vumo/base/unique_fd.hpp"
#include "vumo/sink/sink.hpp"

namespace vumo::runtime::api {

namespace {

std::string make_boot_id() {
  unsigned char bytes[16];
  base::UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  size_t got = 0;
  while (fd.valid() && got < sizeof bytes) {
    ssize_t n = ::read(fd.get(), bytes + got, sizeof bytes - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  if (got == sizeof bytes) {
    std::string out = "boot_";
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
  }
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  long long nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  if (nanos < 0) nanos = 0;
  return fmt::format("boot_{}_{}", nanos, ::getpid());
}

}  // namespace

const std::string& boot_id() {
  static const std::string id = make_boot_id();
  return id;
}

std::string render_metrics_text(std::string_view service, const EsWatchFigures& figures) {
  return sink::process_metrics_text(service) + render_es_topology_metrics(service, figures);
}

}  // namespace vumo::runtime::api
