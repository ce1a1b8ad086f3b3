#include "vumo/gui/common/open_url.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "vumo/gui/common/child_env.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/common/workers.hpp"

namespace vumo::gui::common {
namespace {

std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::optional<std::string> open_url_refusal(std::string_view url) {
  auto parts = url_parts(url);
  if (!parts) {
    const size_t colon = url.find(':');
    const std::string_view scheme = colon == std::string_view::npos ? std::string_view("unreadable") : url.substr(0, colon);
    return fmt::format("could not open the browser: refusing {} URL", scheme);
  }
  if (parts->scheme == "https" || (parts->scheme == "http" && is_loopback_host(parts->host))) return std::nullopt;
  return fmt::format("could not open the browser: refusing {} URL", parts->scheme);
}

base::Result<void> open_url(std::string_view url) {
  if (auto refusal = open_url_refusal(url)) return base::Err("{}", *refusal);
  std::vector<std::string> argv = {"xdg-open", std::string(url)};
  std::vector<std::string> env = child_environment();
  auto argv_c = c_strings(argv);
  auto env_c = c_strings(env);

  // The client keeps its shutdown signals blocked; the browser must not inherit that.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, "xdg-open", nullptr, &attr, argv_c.data(), env_c.data());
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return base::Err("could not open the browser: {}", std::strerror(rc));

  spawn_worker("gui-open-url", [pid](std::stop_token stop) {
    // xdg-open hands the page over and ends; a launcher that lingers is left
    // to the process's end once the client stops.
    while (!stop.stop_requested()) {
      const pid_t done = ::waitpid(pid, nullptr, WNOHANG);
      if (done == pid || (done < 0 && errno != EINTR)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  return base::Ok();
}

}  // namespace vumo::gui::common
