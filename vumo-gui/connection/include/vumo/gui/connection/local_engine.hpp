#pragma once
// Local engines: a local swarm's vumo-engine started by the client on two
// fixed loopback ports (its WebSocket listener and its HTTP API), found on
// disk, started with an environment of its own, waited for, and stopped.
//
//   auto ports = assign_local_ports(std::nullopt, std::nullopt, ports_of_other_swarms);
//   auto engine = spawn_local_engine("alpha", dir, ports->first, ports->second);
//   // ... a worker: wait_for_engine_http(http, addr, kEngineReadyLimit, true, stop)
//
// Promises:
//  - Ports are fixed per swarm (agents and the registry remember them): the
//    search never falls back to a port the system picks, and the two ports of
//    one swarm differ.
//  - The engine gets the child allow-list of the client plus its own data
//    directory and binds, never the client's keys, sessions or tokens. Its
//    standard output and error go to engine.log in its data directory, its
//    standard input is /dev/null, and it leads a process group of its own
//    with no signal blocked. It is sent SIGTERM when the client dies, so no
//    engine outlives the client that started it, not even a killed one.
//  - A LocalEngine owns its process: disposing of it sends SIGTERM to the
//    group (the engine flushes its event chain and closes its store), waits
//    at most 5 s, then SIGKILL, and reaps it.
//  - Folders the client creates for a swarm are 0700; config.toml is read
//    and written as the engine reads and writes it (its record and writer:
//    every other setting kept, the same quoting), atomically, 0600.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/gui/common/child_env.hpp"
#include "vumo/gui/common/http_client.hpp"
#include "vumo/net/net_helpers.hpp"

namespace vumo::gui::connection {

inline constexpr uint16_t kEnginePortLow = 5000, kEnginePortHigh = 5020;
inline constexpr uint16_t kHttpPortLow = 7777, kHttpPortHigh = 7797;
inline constexpr std::chrono::milliseconds kEngineProbeLimit{800};
inline constexpr std::chrono::milliseconds kEngineReadyLimit{20000};
inline constexpr std::chrono::milliseconds kEngineStopGrace{5000};

// The variable's value, trimmed, as a socket address; none when unset, not
// text or not an address.
std::optional<net::SocketAddr> env_socket_addr(const char* name);

// The preferred port first (it may lie outside the range), then low..=high:
// the first that is in neither list and can be bound on 127.0.0.1 now.
std::optional<uint16_t> find_free_port(uint16_t preferred, uint16_t low, uint16_t high,
                                       const std::vector<uint16_t>& avoid, const std::vector<uint16_t>& in_use);

// (engine address, HTTP address) from the hints (a hint that does not parse,
// or has port 0, is no hint), the pins VUMO_ENGINE_BIND / VUMO_WEBHOOK_BIND
// and the ports other swarms hold; or the refusal naming the range.
base::Result<std::pair<net::SocketAddr, net::SocketAddr>> assign_local_ports(
    const std::optional<std::string>& engine_hint, const std::optional<std::string>& http_hint,
    const std::vector<uint16_t>& in_use);

// VUMO_ENGINE_BIN, then beside the client's own program, then the build tree
// around it (../vumo-engine/vumo-engine, ../bin/vumo-engine); the refusal
// lists every candidate tried. `self` is the client's program (none: not
// known).
base::Result<std::filesystem::path> locate_engine_binary(const std::optional<std::filesystem::path>& self);

// `path` and its missing parents created 0700; folders that exist stay as
// they are.
base::Result<void> make_private_dirs(const std::filesystem::path& path);

// The environment a local engine is started with.
std::vector<std::string> local_engine_environment(const std::string& data_dir, const net::SocketAddr& engine_bind,
                                                  const net::SocketAddr& webhook_bind);

class LocalEngine {
 public:
  LocalEngine(std::string name, pid_t pid, net::SocketAddr engine_bind, net::SocketAddr webhook_bind);
  ~LocalEngine();
  LocalEngine(const LocalEngine&) = delete;
  LocalEngine& operator=(const LocalEngine&) = delete;

  const std::string& name() const { return name_; }
  pid_t pid() const { return pid_; }
  const net::SocketAddr& engine_bind() const { return engine_bind_; }
  const net::SocketAddr& webhook_bind() const { return webhook_bind_; }

  // Without blocking: whether the process has ended (it is reaped then).
  bool exited();
  // Asks the group to end (SIGTERM) once; false when it had ended already.
  bool terminate();
  // Waits until `deadline` for the end, then SIGKILL and reaps.
  void finish(std::chrono::steady_clock::time_point deadline);
  // terminate, then finish within `grace`.
  void stop(std::chrono::milliseconds grace = kEngineStopGrace);
  // The exit status once reaped (-signal when a signal ended it).
  std::optional<int> exit_status() const { return status_; }

 private:
  std::string name_;
  pid_t pid_ = -1;
  net::SocketAddr engine_bind_, webhook_bind_;
  bool signalled_ = false;
  std::optional<int> status_;
};

// Starts the engine of swarm `name`; prints the spawning line.
base::Result<std::unique_ptr<LocalEngine>> spawn_local_engine(const std::string& name, const std::string& data_dir,
                                                              const net::SocketAddr& engine_bind,
                                                              const net::SocketAddr& webhook_bind);
// The same with the executable given.
base::Result<std::unique_ptr<LocalEngine>> spawn_engine_binary(const std::filesystem::path& binary,
                                                               const std::string& name, const std::string& data_dir,
                                                               const net::SocketAddr& engine_bind,
                                                               const net::SocketAddr& webhook_bind);

// "800ms", "20s".
std::string duration_text(std::chrono::milliseconds d);

// Polls GET http://{addr}/healthz every 150 ms until `limit`: success once
// it says the engine is up ("ok", or degraded: core::health_answer_says_up)
// with `need_ok`, or answers at all without; else
// "engine HTTP at {} did not come up within {}: {}" with the last error.
base::Result<void> wait_for_engine_http(common::HttpClient& http, const net::SocketAddr& addr,
                                        std::chrono::milliseconds limit, bool need_ok, std::stop_token stop = {});

// Writes both binds into {data_dir}/config.toml, keeping every other
// setting; a file the engine could not read is refused and left untouched.
base::Result<void> persist_local_binds(const std::string& data_dir, const net::SocketAddr& engine_bind,
                                       const net::SocketAddr& webhook_bind);

// World resource: the engines this client started, in start order. Records
// stay while the client runs (an exited one too); disposing of the resource
// stops every engine, all in parallel, within one grace period.
struct LocalEngines {
  LocalEngines() = default;
  ~LocalEngines();
  LocalEngines(LocalEngines&&) = default;
  LocalEngines& operator=(LocalEngines&&) = default;

  std::vector<std::shared_ptr<LocalEngine>> engines;
};

// Stops every engine of `engines` within `grace` in total.
void stop_local_engines(std::vector<std::shared_ptr<LocalEngine>>& engines,
                        std::chrono::milliseconds grace = kEngineStopGrace);

}  // namespace vumo::gui::connection
