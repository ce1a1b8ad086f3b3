// A reconcile run of cloud bodies with 50 cloud agents, each wired to a Tool
// and a Vault holding three secrets, with an instant spawner: the run reads
// every agent's grants from the store and checks every body. The counter
// "ratio" is that run's time over the same run's idle frame (the same board
// with every agent a terminal agent, so nothing is read or checked).

#include <benchmark/benchmark.h>

#include "bench_board.hpp"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/engine/cloud/cloud_bodies.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"
#include "vumo/engine/store/store_handle.hpp"
#include "vumo/engine/store/vault.hpp"
#include "vumo/runtime/principals/cap.hpp"

namespace {

namespace cloud = vumo::engine::cloud;
namespace board = vumo::engine::board;
namespace protocol = vumo::protocol;
using Clock = std::chrono::steady_clock;

constexpr int kAgents = 50;

class LiveHandle final : public cloud::BodyHandle {
 public:
  bool is_alive() override { return true; }
  void kill() override {}
  std::optional<uint32_t> pid() const override { return std::nullopt; }
};
class InstantSpawner final : public cloud::BodySpawner {
 public:
  vumo::base::Result<std::unique_ptr<cloud::BodyHandle>> spawn(const cloud::BodySpec&) override {
    return std::unique_ptr<cloud::BodyHandle>(std::make_unique<LiveHandle>());
  }
};

vumo::core::AgentNode node(std::string id, std::string name, std::optional<std::string> tmpl) {
  vumo::core::AgentNode n;
  n.id = std::move(id);
  n.name = std::move(name);
  n.template_id = std::move(tmpl);
  return n;
}

void BM_CloudReconcile(benchmark::State& state) {
  const std::filesystem::path dir = vumo::bench::make_temp_dir("vumo-cloud-bench");
  vumo::ecs::World w;
  w.insert_resource(vumo::engine::EngineLog{[](vumo::engine::LogLevel, std::string_view) {}});
  std::array<uint8_t, 32> key{};
  key.fill(7);
  const auto key_copy = key;
  auto store = vumo::engine::store::open_store(dir, key, [](vumo::engine::LogLevel, std::string_view) {});
  if (!store) {
    state.SkipWithError(store.error().c_str());
    return;
  }
  board::EngineSnapshot es;
  std::vector<vumo::ecs::Entity> agents;
  for (int i = 0; i < kAgents; ++i) {
    const std::string id = fmt::format("cl{}", i);
    es.board.agents.push_back(node(id, id, std::nullopt));
    auto tool = node(fmt::format("t{}", i), fmt::format("tool {}", i), "builtin-tool");
    tool.capability = "net";
    tool.tool_env_var = "MAIL_TOKEN";
    es.board.agents.push_back(tool);
    const std::string vault = fmt::format("vault {}", i);
    es.board.agents.push_back(node(fmt::format("v{}", i), vault, "builtin-vault"));
    es.board.wires.push_back({id, fmt::format("t{}", i), std::nullopt, std::nullopt});
    es.board.wires.push_back({fmt::format("t{}", i), fmt::format("v{}", i), std::nullopt, std::nullopt});
    es.board.wires.push_back({fmt::format("v{}", i), id, std::nullopt, std::nullopt});
    for (const char* name : {"MAIL_TOKEN", "API_KEY_A", "API_KEY_B"}) {
      const std::string value = fmt::format("{}-{}", name, i);
      (void)vumo::engine::store::write_secret_body(store->db(), vumo::engine::store::VaultKey(key_copy),
                                                   board::canonical_name(vault), name,
                                                   vumo::base::Bytes(value.begin(), value.end()), "bench");
    }
    agents.push_back(w.spawn(protocol::NodeId{id}, protocol::AgentKind::Cloud, protocol::SystemPrompt{"prompt"},
                             protocol::Projects{{"p"}}, protocol::InjectedContext{}));
  }
  w.insert_resource(std::move(es));
  w.insert_resource(std::move(*store));
  w.insert_resource(vumo::runtime::principals::CapRegistry{});
  cloud::CloudBodies bodies(std::make_unique<InstantSpawner>(), std::make_unique<cloud::InlineBodyWorker>());
  bodies.bind_address = [](const vumo::ecs::World&) { return std::optional<std::string>("127.0.0.1:1"); };
  w.insert_resource(std::move(bodies));
  cloud::ReconcileState loaded_state, idle_state;
  auto run = [&](cloud::ReconcileState& s) {
    cloud::reconcile_cloud_bodies(w, vumo::ecs::Local<cloud::ReconcileState>(&s));
  };
  auto set_kind = [&](protocol::AgentKind k) {
    for (auto e : agents) *w.get_mut<protocol::AgentKind>(e) = k;
  };
  run(loaded_state);  // every body started

  double idle_total = 0, loaded_total = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    run(loaded_state);
    auto t1 = Clock::now();
    // The idle frame: no cloud agents, no bodies.
    state.PauseTiming();
    set_kind(protocol::AgentKind::Tui);
    run(idle_state);
    state.ResumeTiming();
    auto t2 = Clock::now();
    run(idle_state);
    auto t3 = Clock::now();
    state.PauseTiming();
    set_kind(protocol::AgentKind::Cloud);
    run(loaded_state);
    state.ResumeTiming();
    const double loaded = std::chrono::duration<double>(t1 - t0).count();
    loaded_total += loaded;
    idle_total += std::chrono::duration<double>(t3 - t2).count();
    state.SetIterationTime(loaded);
  }
  state.counters["idle_us"] = benchmark::Counter(idle_total * 1e6 / static_cast<double>(state.iterations()));
  state.counters["ratio"] = benchmark::Counter(idle_total > 0 ? loaded_total / idle_total : 0);
  w.remove_resource<cloud::CloudBodies>();
  w.remove_resource<vumo::engine::store::StoreHandle>();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_CloudReconcile)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(20);

}  // namespace
BENCHMARK_MAIN();
