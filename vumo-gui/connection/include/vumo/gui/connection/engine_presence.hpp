#pragma once
// Whose engine holds a local swarm's data folder, and where it listens, as
// the folder itself tells: the engine's listen file (the addresses it is
// bound to, real ports included) and the lock of its event chain. A port
// that answers says nothing about which folder its engine serves; these do.
//
//   auto found = inspect_engine_folder(dir, http, 1s, stop);   // a worker's
//   if (found.listen) dial(found.listen->webhook_bind);
//   else if (found.lock_holder) refuse_to_start(*found.lock_holder);
//
// The calls block (a file read, one /healthz request) and run on workers.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

#include "vumo/core/engine_listen.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/gui/files/swarm_registry.hpp"

namespace vumo::gui::connection {

inline constexpr std::chrono::milliseconds kListenCheckLimit{1000};

// Whether `pid` names a process that runs now (another user's included).
bool process_alive(int64_t pid);

// The live listen file of `data_dir`; none when it is missing, does not
// parse, its pid is not a live process, or GET http://{webhook_bind}/healthz
// does not answer "ok" within `limit`.
std::optional<core::EngineListen> live_engine_listen(const std::filesystem::path& data_dir, common::HttpClient& http,
                                                     std::chrono::milliseconds limit = kListenCheckLimit,
                                                     std::stop_token stop = {});

// The process holding the event chain lock of `data_dir` (events.jsonl.lock)
// right now: its pid, 0 when it holds the lock but its pid cannot be told,
// none when nobody holds it. The lock is looked at, never taken, so an
// engine starting at the same moment is not turned away.
std::optional<pid_t> chain_lock_holder(const std::filesystem::path& data_dir);

struct FolderEngine {
  std::optional<core::EngineListen> listen;  // a live engine's addresses
  std::optional<pid_t> lock_holder;          // its chain lock's holder
  bool held() const { return listen.has_value() || lock_holder.has_value(); }
};
FolderEngine inspect_engine_folder(const std::filesystem::path& data_dir, common::HttpClient& http,
                                   std::chrono::milliseconds limit = kListenCheckLimit, std::stop_token stop = {});

// "pid 4242", or "a process" when the holder's pid is not known.
std::string holder_text(pid_t pid);

// Whether the engine of the local registry entry runs and answers: its data
// folder's live listen file, else, while some process holds the folder's
// chain lock, an answer at the swarm's HTTP address within `limit`. An
// engine on that port that holds no lock there serves another folder, and
// does not count.
bool local_entry_answers(const files::SwarmEntry& entry, common::HttpClient& http, std::chrono::milliseconds limit);

}  // namespace vumo::gui::connection
