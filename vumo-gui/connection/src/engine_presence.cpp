#include "vumo/gui/connection/engine_presence.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "vumo/core/private_file.hpp"
#include "vumo/gui/connection/local_engine.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"
#include "vumo/gui/connection/targets.hpp"
#include "vumo/gui/connection/text.hpp"

namespace vumo::gui::connection {
namespace {

namespace fs = std::filesystem;

std::optional<int64_t> number_of(std::string_view text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The pid of the flock on (dev, inode) in /proc/locks; none when the table
// holds none, an error when the table cannot be read.
base::Result<std::optional<pid_t>> flock_owner(dev_t dev, ino_t inode) {
  std::ifstream table("/proc/locks");
  if (!table) return base::Err("cannot read /proc/locks");
  for (std::string line; std::getline(table, line);) {
    std::istringstream words(line);
    std::string id, kind, mode, type, pid, where;
    words >> id >> kind;
    if (kind == "->") continue;  // a waiter, not a holder
    words >> mode >> type >> pid >> where;
    if (kind != "FLOCK") continue;
    unsigned major_no = 0, minor_no = 0;
    unsigned long ino = 0;
    if (std::sscanf(where.c_str(), "%x:%x:%lu", &major_no, &minor_no, &ino) != 3) continue;
    if (ino != inode || major_no != major(dev) || minor_no != minor(dev)) continue;
    const auto holder = number_of(pid);
    return std::optional<pid_t>(holder && *holder > 0 ? static_cast<pid_t>(*holder) : 0);
  }
  return std::optional<pid_t>();
}

}  // namespace

bool process_alive(int64_t pid) {
  if (pid <= 0 || pid > INT32_MAX) return false;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::optional<core::EngineListen> live_engine_listen(const fs::path& data_dir, common::HttpClient& http,
                                                     std::chrono::milliseconds limit, std::stop_token stop) {
  auto text = core::read_text_file(core::engine_listen_path(data_dir));
  if (!text) return std::nullopt;
  auto listen = core::parse_engine_listen(*text);
  if (!listen || !process_alive(listen->pid)) return std::nullopt;
  common::HttpRequest req;
  req.url = fmt::format("http://{}/healthz", trim(listen->webhook_bind));
  auto answer = http.request(req, common::HttpLimits(limit, 64, std::move(stop)));
  if (!answer || !core::health_answer_says_up(answer->status, answer->body)) return std::nullopt;
  return std::move(*listen);
}

std::optional<pid_t> chain_lock_holder(const fs::path& data_dir) {
  const fs::path lock = data_dir / "events.jsonl.lock";
  struct stat st {};
  if (::stat(lock.c_str(), &st) != 0) return std::nullopt;  // a holder keeps the file while it holds it
  if (auto owner = flock_owner(st.st_dev, st.st_ino)) return *owner;
  // Without the lock table: the pid the holder wrote, when that one lives.
  auto text = core::read_text_file(lock);
  auto pid = text ? number_of(trim(*text)) : std::nullopt;
  if (pid && process_alive(*pid)) return static_cast<pid_t>(*pid);
  return std::nullopt;
}

FolderEngine inspect_engine_folder(const fs::path& data_dir, common::HttpClient& http, std::chrono::milliseconds limit,
                                   std::stop_token stop) {
  FolderEngine found;
  found.listen = live_engine_listen(data_dir, http, limit, std::move(stop));
  found.lock_holder = chain_lock_holder(data_dir);
  return found;
}

std::string holder_text(pid_t pid) { return pid > 0 ? fmt::format("pid {}", pid) : "a process"; }

bool local_entry_answers(const files::SwarmEntry& entry, common::HttpClient& http, std::chrono::milliseconds limit) {
  auto target = connect_request_for_entry(entry);
  const auto* local = target ? std::get_if<common::LocalTarget>(&*target) : nullptr;
  if (local == nullptr) return false;
  const fs::path dir = local->data_dir ? *local->data_dir : new_local_data_dir(local->name);
  if (live_engine_listen(dir, http, limit)) return true;
  if (!chain_lock_holder(dir)) return false;
  auto addr = net::parse_socket_addr(webhook_host(*local));
  return addr && wait_for_engine_http(http, *addr, limit, false).ok();
}

}  // namespace vumo::gui::connection
