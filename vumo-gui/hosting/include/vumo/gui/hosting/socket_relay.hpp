#pragma once
// The client's local socket, engine.sock: `vumo-cli` and the hosted agents
// send one JSON request per line and read one "OK …" / "ERR …" text reply per
// request. The relay changes nothing itself: a request becomes a
// `RelayCommand` on a channel that the frame turns into a `Cmd` on the link,
// or is answered from two snapshots the frame keeps (the board's agents, the
// script results).
//
// Only this user may talk to it: the socket lives in a private folder
// (0700, ours, no link), is bound owner-only, and every peer's uid is checked.
// A request line is capped, every read has a deadline and at most a fixed
// number of connections are served at once, so no peer holds the client's
// memory or all of its threads.
//
//   RelayHub hub = make_relay_hub();               // tables and channel ends
//   spawn_worker("gui-relay", [..](stop) { run_socket_relay_listener(path, hub.shared, {}, stop); });
//   answer_relay_line(R"({"type":"list"})", hub.shared);  // "OK 0\n"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vumo/base/channel.hpp"
#include "vumo/base/unique_fd.hpp"

namespace vumo::gui::hosting {

namespace relay {
struct Send {
  std::string from, to, content;
};
struct Run {
  std::string from, script, input;
};
struct SetScriptModule {
  std::string id, wasm_b64;
};
struct RunScript {
  std::string id, input;
};
struct PlaceFromTemplate {
  std::string template_id, id;
  int32_t gx = 0, gy = 0;
};
}  // namespace relay
using RelayCommand =
    std::variant<relay::Send, relay::Run, relay::SetScriptModule, relay::RunScript, relay::PlaceFromTemplate>;

struct RelayAgent {
  std::string id, name, status;  // status: the AgentStatus display name
  bool operator==(const RelayAgent&) const = default;
};
struct RelayResult {
  std::string id, output;
  uint64_t seq = 0;  // 0: never ran
  bool ok = false;
  bool operator==(const RelayResult&) const = default;
};

// Rows the frame writes and handler threads read, sorted by id. The frame
// compares under the read lock and takes the write lock only on a change.
template <class Row>
class RelayTable {
 public:
  std::vector<Row> snapshot() const {
    std::shared_lock lock(mu_);
    return rows_;
  }
  // Sorts `rows` by id and stores them when they differ; true when stored.
  bool publish(std::vector<Row> rows);

 private:
  mutable std::shared_mutex mu_;
  std::vector<Row> rows_;
};
extern template class RelayTable<RelayAgent>;
extern template class RelayTable<RelayResult>;

// Where the listener stands, for the frame: the path it serves, once it does.
class RelayServing {
 public:
  void set(std::string path) {
    std::lock_guard lock(mu_);
    path_ = std::move(path);
  }
  std::optional<std::string> path() const {
    std::lock_guard lock(mu_);
    return path_;
  }

 private:
  mutable std::mutex mu_;
  std::optional<std::string> path_;
};

using RelayLineFn = std::function<void(std::string_view)>;

// What the listener and every handler share.
struct RelayShared {
  base::Sender<RelayCommand> tx;
  std::shared_ptr<RelayTable<RelayAgent>> agents = std::make_shared<RelayTable<RelayAgent>>();
  std::shared_ptr<RelayTable<RelayResult>> results = std::make_shared<RelayTable<RelayResult>>();
  std::shared_ptr<RelayServing> serving = std::make_shared<RelayServing>();
  RelayLineFn err;                        // standard error
  std::function<std::string()> fresh_id;  // ids of placed nodes
};

struct RelayHub {
  RelayShared shared;
  base::Receiver<RelayCommand> rx;
};
// A fresh channel and empty tables; `err` gets the standard-error lines.
RelayHub make_relay_hub(RelayLineFn err);

// The private runtime folder the socket lives in.
std::filesystem::path socket_dir();
// VUMO_SOCKET when set to valid text, else engine.sock in `socket_dir`.
std::filesystem::path engine_socket_path();

// The reply to one request line ("\n"-terminated); nothing for a blank line.
std::optional<std::string> answer_relay_line(std::string_view line, const RelayShared& relay);

struct BindOutcome {
  enum class Kind { Listening, Occupied, Failed };
  Kind kind = Kind::Failed;
  base::UniqueFd fd;  // Listening: the listening socket
  std::string error;  // Failed: why
};
// Claims `path`: a private folder (created 0700 when missing), a stale
// socket of ours replaced, anything else at the path left alone.
BindOutcome bind_socket_listener(const std::filesystem::path& path);

struct RelayLimits {
  size_t max_line = size_t{16} << 20;
  size_t max_connections = 64;
  std::chrono::milliseconds read_deadline{30000};
  // The uid on the other end of a connection; SO_PEERCRED unless replaced.
  std::function<std::optional<uid_t>(int fd)> peer_uid;
};

// Serves one accepted connection until its end, an error, the line cap, the
// read deadline or `stop`.
void serve_relay_connection(base::UniqueFd fd, const RelayShared& relay, const RelayLimits& limits,
                            std::stop_token stop);

// The listener's thread body: claims `path`, says so on standard error and
// serves connections (each on a worker of its own) until `stop`; then closes
// the socket and removes the path when it is still the one it bound.
void run_socket_relay_listener(std::filesystem::path path, RelayShared relay, RelayLimits limits, std::stop_token stop);

}  // namespace vumo::gui::hosting
