#pragma once
// The HTTP fetch runtime: one polling task per enabled fetch node and one-off
// manual fetches, all on the single thread "vumo-http-fetch" driving
// libcurl's multi interface, and the two systems that join them to the board.
//
//   world.insert_resource(HttpFetchRegistry(fetch_policy_from_env(hosted)));
//   registry.start_fetch_task(node, spec);   // requests at once, then every period
//   // each frame: http_fetch_lifecycle_system, then http_fetch_drain_system
//
// Promises:
//   - a polling task requests at once, then once per period (at least 50 ms);
//     ticks missed while a request is outstanding are skipped, never piled up;
//   - stopping a task never waits: a body it still produces is discarded;
//   - every log line and result is handed over through channels that the
//     ECS thread empties without waiting;
//   - the thread is stopped and joined when the registry is destroyed.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "vumo/base/channel.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/runtime/outbound/fetch_client.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"

namespace vumo::runtime::wires {

// What a task was started with; a change of any field restarts the task.
struct FetchSpec {
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  uint64_t interval_ms = 0;
  protocol::HttpMethod method = protocol::HttpMethod::Get;
  bool operator==(const FetchSpec&) const = default;
};
FetchSpec fetch_spec_of(const trigger_kind::HttpFetch& fetch);

// The URL's host when it parses as an absolute URL with one; else the URL,
// cut to 60 characters and "…".
std::string fetch_url_label(std::string_view url);
// max(interval, 50 ms).
uint64_t fetch_period_ms(uint64_t interval_ms);

struct ManualFetchResult {
  std::string corr;
  std::string by;
  std::string body;
  ecs::Entity node;
};

class HttpFetchRegistry {
 public:
  // Starts the fetch thread; private addresses are allowed.
  HttpFetchRegistry();
  explicit HttpFetchRegistry(outbound::FetchPolicy policy);
  ~HttpFetchRegistry();
  HttpFetchRegistry(HttpFetchRegistry&&) noexcept;
  HttpFetchRegistry& operator=(HttpFetchRegistry&&) noexcept;

  void start_fetch_task(ecs::Entity node, FetchSpec spec);
  void stop_fetch_task(ecs::Entity node);
  void fire_manual_fetch(ecs::Entity node, FetchSpec spec, std::string corr, std::string by);

  // The spec of the node's running task, or null.
  const FetchSpec* task_spec(ecs::Entity node) const;
  std::vector<ecs::Entity> task_nodes() const;

  std::vector<std::string> take_log_lines();
  std::vector<ManualFetchResult> take_manual_results();
  // The bodies each task delivered since the last call, by node.
  std::vector<std::pair<ecs::Entity, std::vector<std::string>>> take_bodies();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

void http_fetch_lifecycle_system(ecs::World& w);
void http_fetch_drain_system(ecs::World& w);

}  // namespace vumo::runtime::wires
