// Cost of writing the board's snapshot.toml text (serialize_grid_snapshot)
// by board size. Every checkpoint writes the whole board, so this is the part
// of a checkpoint that grows with the board; the file write is not timed.
#include <benchmark/benchmark.h>

#include <string>

#include "vumo/core/grid_snapshot.hpp"

namespace {

using namespace vumo;

// n nodes of every kind the engine places (agents, loops, tables, belts,
// fetch and webhook loaders), a wire per two nodes, pipes, the side tables
// and a short trash, with texts that need escapes now and then.
core::GridSnapshot make_board(int n) {
  static const char* kTemplates[] = {nullptr, "builtin-loop", "builtin-table", "builtin-belt"};
  core::GridSnapshot s;
  for (int i = 0; i < n; ++i) {
    core::AgentNode a;
    a.id = "node-" + std::to_string(i);
    a.name = "node_" + std::to_string(i);
    a.gx = (i % 100) * 3;
    a.gy = (i / 100) * 3;
    a.width = 2;
    a.height = 2;
    a.system_prompt = "You are node " + std::to_string(i) + ".\nAnswer \"briefly\".";
    a.projects = {"/srv/project-" + std::to_string(i % 7)};
    a.created_by = "user-1";
    if (const char* t = kTemplates[i % 4]) a.template_id = std::string(t);
    if (i % 4 == 0) a.template_color = core::Rgb{10, 200, static_cast<uint8_t>(i % 256)};
    s.agents.push_back(std::move(a));
    const std::string& id = s.agents.back().id;
    s.agent_runtimes[id] = "tui";
    s.spawned_by[id] = "root";
    s.node_orientations[id] = core::Direction::Right;
    if (i % 4 == 1) s.loaders.push_back({id, 60000, "tick", core::Direction::Right, true, {}});
    if (i % 50 == 2) {
      s.http_fetch_loaders.push_back({id,
                                      core::HttpMethod::Post,
                                      "https://example.test/x",
                                      {{"Accept", "*/*"}},
                                      "{\"q\": 1}",
                                      5000,
                                      core::Direction::Down,
                                      true});
    }
    if (i % 50 == 3) {
      s.webhook_loaders.push_back({id, "/hook/" + id, "s3cret", {core::HttpMethod::Post}, core::Direction::Up, true});
    }
    if (i % 2 == 1) s.wires.push_back({s.agents[i - 1].id, id, std::string("Comms"), {}});
  }
  for (int i = 0; i < n / 10; ++i) {
    s.pipes.push_back({"pipe-" + std::to_string(i), i, -1, core::PipeDir::Left});
  }
  for (int i = 0; i < 5 && i < n; ++i) {
    core::TrashedNode t;
    t.deleted_at_epoch_ms = 1700000000000 + i;
    t.agent = s.agents[static_cast<size_t>(i)];
    t.wires = {s.wires.empty() ? core::WireSnapshot{"a", "b", {}, {}} : s.wires[0]};
    s.trash.push_back(std::move(t));
  }
  s.cam_x = 12.5f;
  s.cam_y = -3.25f;
  s.cam_zoom = 0.8f;
  s.last_seq = 123456;
  s.last_hash = std::string(64, 'f');
  return s;
}

void BM_SerializeGridSnapshot(benchmark::State& state) {
  const core::GridSnapshot board = make_board(static_cast<int>(state.range(0)));
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = core::serialize_grid_snapshot(board);
    if (!text.ok()) {
      state.SkipWithError(text.error().c_str());
      break;
    }
    bytes = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_SerializeGridSnapshot)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
