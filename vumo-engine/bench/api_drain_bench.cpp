// The API drains' share of a frame on a 1,000-node board with a journaled
// chain: every drain and runtime sync run once, then the frame's commit,
// idle, and again with 50 wire requests and 50 data-write notices waiting. The counter "ratio" is the
// loaded frame's time over the same run's idle frame.

#include <benchmark/benchmark.h>

#include "bench_board.hpp"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vumo/base/oneshot.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/node_spawn.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/engine/commands/frame_commit.hpp"
#include "vumo/engine/agents/agents_plugin.hpp"
#include "vumo/engine/agents/api_drain_resources.hpp"
#include "vumo/engine/drains/api_drains.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"

namespace {

namespace rt = vumo::engine::agents;
namespace drains = vumo::engine::drains;
namespace board = vumo::engine::board;
using Clock = std::chrono::steady_clock;

constexpr int kNodes = 1000;
constexpr int kBurst = 50;

void frame(vumo::ecs::World& w) {
  static constexpr void (*kSystems[])(vumo::ecs::World&) = {drains::sync_runtime_agent_markers,
                                                            drains::sync_runtime_triggers,
                                                            drains::sync_runtime_prompt_loaders,
                                                            drains::sync_runtime_scripts,
                                                            drains::sync_runtime_wires,
                                                            drains::stamp_trigger_fire,
                                                            drains::drain_api_wires,
                                                            drains::drain_place_requests,
                                                            drains::drain_agent_control_requests,
                                                            drains::drain_breakglass,
                                                            drains::drain_data_writes,
                                                            drains::drain_data_denials,
                                                            drains::drain_secret_audits,
                                                            drains::drain_engine_queue,
                                                            drains::drain_event_sink,
                                                            drains::drain_email_sends,
                                                            drains::drain_endpoint_serves,
                                                            vumo::engine::commands::commit_frame};
  for (auto* s : kSystems) s(w);
  w.flush();
  w.set_last_run(w.change_tick());
  w.increment_change_tick();
}

void BM_ApiDrainFrame(benchmark::State& state) {
  const std::filesystem::path dir = vumo::bench::make_temp_dir("vumo-drain-bench");
  vumo::ecs::World w;
  w.insert_resource(vumo::engine::EngineLog{[](vumo::engine::LogLevel, std::string_view) {}});
  board::EngineSnapshot es;
  for (int i = 0; i < kNodes; ++i) {
    vumo::core::AgentNode n;
    n.id = fmt::format("n{}", i);
    n.name = fmt::format("node {}", i);
    n.gx = (i % 40) * 3;
    n.gy = (i / 40) * 3;
    n.width = n.height = 2;
    if (i % 2) n.template_id = "builtin-context";
    es.board.agents.push_back(std::move(n));
  }
  board::spawn_board(w, es.board);
  es.path = dir / "snapshot.toml";
  w.insert_resource(std::move(es));
  auto chain = board::open_board_chain(dir / "events.jsonl");
  if (!chain) {
    state.SkipWithError(chain.error().c_str());
    return;
  }
  w.insert_resource(std::move(*chain));
  w.insert_resource(vumo::engine::commands::ClientLinks{});
  w.get_resource<vumo::engine::commands::ClientLinks>()->links.push_back(
      vumo::engine::commands::ClientLink{vumo::engine::commands::PeerId{1}});
  rt::install_agents(w);
  vumo::engine::commands::install_frame_commit(w);
  auto [wire_tx, wire_rx] = vumo::base::make_channel<vumo::runtime::api::ApiWireRequest>();
  auto [write_tx, write_rx] = vumo::base::make_channel<vumo::runtime::wires::DataWriteNotice>();
  w.insert_resource(vumo::runtime::api::ApiWireRx{std::move(wire_rx)});
  w.insert_resource(rt::DataWriteRx{std::move(write_rx)});
  frame(w);

  double idle_total = 0, loaded_total = 0;
  bool unwire = false;
  for (auto _ : state) {
    auto t0 = Clock::now();
    frame(w);
    auto t1 = Clock::now();
    for (int i = 0; i < kBurst; ++i) {
      // Pairs of agents (even ids), drawn and removed in turn.
      auto [reply, ignored] = vumo::base::make_reply<vumo::runtime::api::ApiWireReply>();
      wire_tx.send(
          {fmt::format("n{}", 4 * i), fmt::format("n{}", 4 * i + 2), std::nullopt, std::move(reply), unwire, false});
      vumo::runtime::wires::DataWriteNotice n;
      n.key = fmt::format("bench/{}", i);
      n.digest = std::string(64, '0');
      n.by = "api:bench";
      n.correlation_id = fmt::format("c{}", i);
      n.size = 10;
      write_tx.send(std::move(n));
    }
    auto t2 = Clock::now();
    frame(w);
    auto t3 = Clock::now();
    unwire = !unwire;
    const double idle = std::chrono::duration<double>(t1 - t0).count();
    const double loaded = std::chrono::duration<double>(t3 - t2).count();
    idle_total += idle;
    loaded_total += loaded;
    state.SetIterationTime(loaded);
  }
  state.counters["idle_us"] = benchmark::Counter(idle_total * 1e6 / static_cast<double>(state.iterations()));
  state.counters["ratio"] = benchmark::Counter(idle_total > 0 ? loaded_total / idle_total : 0);
  w.remove_resource<board::Chain>();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BM_ApiDrainFrame)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
