// GET /api/v1/agents on a board of 1,000 and 10,000 agents: what one request
// costs the API thread when it copies the published list and serialises it
// (BM_ListAnswerSerialised, the baseline), against putting the answer
// together from the text published with the list (BM_ListAnswerPublished);
// and what the publishing costs the frame when a frame moved 50 agents
// (BM_ListPublishFiftyMoved) or none changed but the list was written again
// (BM_ListPublishUnchanged).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "vumo/runtime/api/api_context.hpp"

namespace {

using vumo::runtime::api::AgentInfo;
using vumo::runtime::api::AgentsSnapshot;

std::vector<AgentInfo> agents(int n) {
  std::vector<AgentInfo> out;
  out.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    AgentInfo a;
    a.id = "01JAGENT" + std::to_string(100000 + i);
    a.name = "agent " + std::to_string(i);
    a.kind = i % 2 ? "Cloud" : "Tui";
    a.status = "Idle";
    a.gx = i % 100 * 3;
    a.gy = i / 100 * 3;
    if (i % 2) a.model = "claude-sonnet";
    if (i % 3) a.slug = "slug-" + std::to_string(i);
    out.push_back(std::move(a));
  }
  return out;
}

void BM_ListAnswerSerialised(benchmark::State& state) {
  AgentsSnapshot published;
  published.replace(agents(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    std::vector<AgentInfo> list = *published.read();
    std::string body =
        vumo::runtime::api::write_json(nlohmann::json{{"agents", vumo::runtime::api::list_json(list)}});
    benchmark::DoNotOptimize(body);
  }
}

void BM_ListAnswerPublished(benchmark::State& state) {
  AgentsSnapshot published;
  published.replace(agents(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    auto value = published.read_with_text();
    std::string body = R"({"agents":)";
    body += value->text().array;
    body += '}';
    benchmark::DoNotOptimize(body);
  }
}

void BM_ListPublishFiftyMoved(benchmark::State& state) {
  AgentsSnapshot published;
  published.replace(agents(static_cast<int>(state.range(0))));
  int round = 0;
  for (auto _ : state) {
    ++round;
    published.edit([round](std::vector<AgentInfo>& list) {
      for (size_t i = 0; i < 50; ++i) list[i * 7 % list.size()].gx = round;
    });
  }
}

// The first answer after such a change writes the value's text, reusing the
// unchanged entries' texts: the cost the request pays instead of the frame.
void BM_ListFirstAnswerAfterFiftyMoved(benchmark::State& state) {
  AgentsSnapshot published;
  published.replace(agents(static_cast<int>(state.range(0))));
  benchmark::DoNotOptimize(published.read_with_text()->text().array.size());
  int round = 0;
  for (auto _ : state) {
    ++round;
    published.edit([round](std::vector<AgentInfo>& list) {
      for (size_t i = 0; i < 50; ++i) list[i * 7 % list.size()].gx = round;
    });
    benchmark::DoNotOptimize(published.read_with_text()->text().array.size());
  }
}

void BM_ListPublishUnchanged(benchmark::State& state) {
  AgentsSnapshot published;
  published.replace(agents(static_cast<int>(state.range(0))));
  for (auto _ : state) published.edit([](std::vector<AgentInfo>&) {});
}

BENCHMARK(BM_ListAnswerSerialised)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListAnswerPublished)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListPublishFiftyMoved)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListFirstAnswerAfterFiftyMoved)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListPublishUnchanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
