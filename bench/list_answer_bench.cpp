// GET /api/v1/agents on a board of 1,000 and 10,000 agents: what one request
// costs the API thread when it copies the published list and serialises it
// (BM_ListAnswerSerialised, the baseline), against putting the answer
// together from the text published with the list (BM_ListAnswerPublished);
// what the publishing costs the frame when a frame moved 50 agents
// (BM_ListPublishFiftyMoved) or none changed but the list was written again
// (BM_ListPublishUnchanged); and the edit and the answer after it together,
// the first answer on a list that changes between every two answers, when
// 50 agents moved (BM_ListFirstAnswerAfterFiftyMoved) or one was placed and
// one taken out (BM_ListFirstAnswerAfterOnePlaced). The whole text written
// for the first time, entries through a JSON tree or straight from their
// members, paired in one run: 10,000 agents (the first answer after start)
// and 5,000 wires (BM_ListWholeTextAgents, BM_ListWholeTextWires).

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

// The route's answer: the published list's text inside its object.
std::string answer_body(AgentsSnapshot& published) {
  auto value = published.read_with_text();
  std::string body = R"({"agents":)";
  body.reserve(body.size() + value->text().array.size() + 1);
  body += value->text().array;
  body += '}';
  return body;
}

void BM_ListAnswerSerialised(benchmark::State& state) {
  AgentsSnapshot published;
  published.replace(agents(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    std::vector<AgentInfo> list = *published.read();
    std::string body = vumo::runtime::api::write_json(nlohmann::json{{"agents", vumo::runtime::api::list_json(list)}});
    benchmark::DoNotOptimize(body);
  }
}

void BM_ListAnswerPublished(benchmark::State& state) {
  AgentsSnapshot published;
  published.replace(agents(static_cast<int>(state.range(0))));
  for (auto _ : state) {
    benchmark::DoNotOptimize(answer_body(published));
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

using vumo::runtime::api::ListMarks;

// Times the first answer after each edit `change(list, marks, round)` of a
// published list of state.range(0) agents, on a board that keeps changing,
// so every answer timed is a first one.
template <typename Change>
void time_first_answers(benchmark::State& state, Change change) {
  AgentsSnapshot published;
  published.replace(agents(static_cast<int>(state.range(0))));
  benchmark::DoNotOptimize(published.read_with_text()->text().array.size());
  int round = 0;
  for (auto _ : state) {
    ++round;
    published.edit([&](std::vector<AgentInfo>& list, ListMarks& marks) { change(list, marks, round); });
    benchmark::DoNotOptimize(answer_body(published));
  }
}

// The first answer after such a change: the edit, marked as the engine's
// publisher marks it, and the value's text written anew from the text of the
// list before it (only the moved entries serialised).
void BM_ListFirstAnswerAfterFiftyMoved(benchmark::State& state) {
  time_first_answers(state, [](std::vector<AgentInfo>& list, ListMarks& marks, int round) {
    for (size_t i = 0; i < 50; ++i) {
      list[i * 7 % list.size()].gx = round;
      marks.changed(i * 7 % list.size());
    }
  });
}

// The same after one agent placed in the middle of the list and one taken
// out: the list is put together anew, every other entry's text kept.
void BM_ListFirstAnswerAfterOnePlaced(benchmark::State& state) {
  time_first_answers(state, [](std::vector<AgentInfo>& list, ListMarks& marks, int round) {
    // One placed in the middle and the last one taken out, as the engine's
    // splice does it: a new array, each entry told where it was.
    const size_t at = list.size() / 2;
    AgentInfo placed = list[at];
    placed.name = "placed " + std::to_string(round);
    std::vector<AgentInfo> out;
    std::vector<uint32_t> from;
    out.reserve(list.size());
    from.reserve(list.size());
    for (size_t i = 0; i + 1 < list.size(); ++i) {
      if (i == at) {
        out.push_back(std::move(placed));
        from.push_back(ListMarks::kFresh);
      }
      out.push_back(std::move(list[i]));
      from.push_back(static_cast<uint32_t>(i));
    }
    list.swap(out);
    marks.rebuilt(std::move(from));
  });
}

void BM_ListPublishUnchanged(benchmark::State& state) {
  AgentsSnapshot published;
  published.replace(agents(static_cast<int>(state.range(0))));
  for (auto _ : state) published.edit([](std::vector<AgentInfo>&) {});
}

// The whole text of a list written for the first time (the first answer
// after start), each entry through a JSON tree (tree:1, the old way) or
// straight from its members (tree:0): 10,000 agents, or 5,000 wires.
template <class T>
void time_whole_text(benchmark::State& state, const std::vector<T>& list) {
  const bool tree = state.range(1) != 0;
  for (auto _ : state) {
    auto text = vumo::runtime::api::write_list_text(list.size(), [&](size_t i, std::string& out) {
      if (tree) {
        out += vumo::runtime::api::write_json(vumo::runtime::api::to_json_value(list[i]));
      } else {
        vumo::runtime::api::append_record_json(list[i], out);
      }
    });
    benchmark::DoNotOptimize(text.array.data());
  }
}

void BM_ListWholeTextAgents(benchmark::State& state) {
  time_whole_text(state, agents(static_cast<int>(state.range(0))));
}

void BM_ListWholeTextWires(benchmark::State& state) {
  std::vector<vumo::runtime::api::WireInfo> wires;
  for (int i = 0; i < state.range(0); ++i) {
    wires.push_back(
        {"agent-" + std::to_string(i), "agent-" + std::to_string((i + 1) % state.range(0)), "Comms", "", "api:bench"});
  }
  time_whole_text(state, wires);
}

BENCHMARK(BM_ListWholeTextAgents)
    ->ArgsProduct({{10000}, {1, 0}})
    ->ArgNames({"n", "tree"})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListWholeTextWires)->ArgsProduct({{5000}, {1, 0}})->ArgNames({"n", "tree"})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListAnswerSerialised)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListAnswerPublished)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListPublishFiftyMoved)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListFirstAnswerAfterFiftyMoved)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListFirstAnswerAfterOnePlaced)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListPublishUnchanged)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
