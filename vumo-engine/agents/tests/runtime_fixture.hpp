#pragma once
// A world with a journaled chain in a scratch folder (on a file whose faults
// a test plans in chain_faults), a small board (a1 "Planner" -> a2 "Coder"
// by a Comms wire, a context node c1, a cloud agent k1 "Cloudy"), the
// server's client links and a capturing log.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "vumo/core/event_chain.hpp"
#include "vumo/core/faulty_chain_file.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/board/graph_queries.hpp"
#include "vumo/engine/agents/agents_plugin.hpp"
#include "vumo/engine/agents/prompt_routing.hpp"
#include "vumo/engine/agents/runtime_resources.hpp"

namespace vumo::engine::agents::testing {

inline core::AgentNode node(std::string id, std::string name, std::optional<std::string> tmpl = std::nullopt) {
  core::AgentNode n;
  n.id = std::move(id);
  n.name = std::move(name);
  n.template_id = std::move(tmpl);
  return n;
}

class RuntimeWorld {
 public:
  RuntimeWorld() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / fmt::format("vumo-runtime-{}{}", rd(), rd());
    std::filesystem::create_directories(dir_);
    auto chain = board::open_board_chain(dir_ / "events.jsonl", std::make_unique<core::FaultyChainFile>(chain_faults));
    EXPECT_TRUE(chain.ok()) << chain.error();
    world.insert_resource(std::move(*chain));
    board::EngineSnapshot snap;
    snap.board.agents = {node("a1", "Planner"), node("a2", "Coder"), node("c1", "Notes", "builtin-context"),
                         node("k1", "Cloudy")};
    snap.board.agent_runtimes = {{"k1", "Cloud"}, {"a1", "tui"}, {"a2", "tui"}};
    snap.board.wires = {core::WireSnapshot{"a1", "a2", std::string("Comms"), std::nullopt}};
    world.insert_resource(std::move(snap));
    world.insert_resource(ClientLinks{});
    world.insert_resource(runtime::principals::CapRegistry{});
    world.insert_resource(EngineLog{[this](LogLevel, std::string_view line) { log.emplace_back(line); }});
    install_agents(world);
  }
  ~RuntimeWorld() {
    world.remove_resource<board::Chain>();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  board::EngineSnapshot& snap() { return *world.get_resource<board::EngineSnapshot>(); }
  ClientLinks& links() { return *world.get_resource<ClientLinks>(); }
  HeldPrompts& held() { return *world.get_resource<HeldPrompts>(); }
  runtime::wires::HeldLoad& held_load() { return *world.get_resource<runtime::wires::HeldLoad>(); }
  HostRegistry& hosts() { return *world.get_resource<HostRegistry>(); }
  runtime::principals::CapRegistry& caps() { return *world.get_resource<runtime::principals::CapRegistry>(); }

  // Routes one prompt with the board's Comms wires.
  runtime::wires::ApiPromptReply route(PromptInput in) {
    comms_ = board::comms_edges(snap().board);
    RouteContext ctx{world.get_resource<board::Chain>(),
                     *world.get_resource<CorrLineage>(),
                     held(),
                     nullptr,
                     hosts(),
                     &caps(),
                     comms_,
                     snap().board,
                     &links(),
                     lines,
                     [this](LogLevel, std::string_view line) { log.emplace_back(line); },
                     world.get_resource<runtime::wires::HeldLoad>()};
    return route_prompt(ctx, std::move(in));
  }

  // The chain's events as written to events.jsonl, after a flush.
  std::vector<nlohmann::json> events() {
    world.get_resource<board::Chain>()->with_log([](core::ChainLog& l) { return core::flush_chain(l); });
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ / "events.jsonl");
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) out.push_back(nlohmann::json::parse(line));
    }
    return out;
  }
  std::vector<nlohmann::json> events_of_kind(const std::string& kind) {
    std::vector<nlohmann::json> out;
    for (auto& e : events()) {
      if (e["kind"] == kind) out.push_back(e);
    }
    return out;
  }
  bool logged(std::string_view line) const { return std::find(log.begin(), log.end(), line) != log.end(); }

  const std::filesystem::path& dir() const { return dir_; }

  std::shared_ptr<core::ChainFaults> chain_faults = std::make_shared<core::ChainFaults>();
  ecs::World world;
  std::vector<std::string> lines;  // REJECT/ROUTE/BUDGET lines
  std::vector<std::string> log;    // everything logged

 private:
  std::filesystem::path dir_;
  board::CommsPairs comms_;
};

inline PromptInput prompt(std::string from, std::string to, std::string body, bool open) {
  PromptInput in;
  in.from = std::move(from);
  in.to = std::move(to);
  in.body = std::move(body);
  in.open = open;
  return in;
}

}  // namespace vumo::engine::agents::testing
