#pragma once
// A world for the agent and lab steps of the drive: a chain in a temporary
// folder, a log that keeps its lines, the inbound prompt channel, turn edges
// queued by hand, and frames run one at a time.
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vumo/base/channel.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/es/es_drive.hpp"
#include "vumo/runtime/wires/prompt_requests.hpp"
#include "vumo/runtime/wires/wire_runtime.hpp"

namespace vumo::engine::es::test {

class MachineRig {
 public:
  MachineRig() {
    static int counter = 0;
    dir_ = std::filesystem::temp_directory_path() /
           ("es_machines_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(dir_);
    w.insert_resource(board::open_board_chain(dir_ / "events.jsonl").value());
    w.insert_resource(EngineLog{[this](LogLevel, std::string_view line) { log.emplace_back(line); }});
    links.take_turn_edges = [this](ecs::World&) {
      std::vector<DriveTurnEdge> out(edges.begin(), edges.end());
      edges.clear();
      return out;
    };
  }
  ~MachineRig() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  MachineRig(const MachineRig&) = delete;
  MachineRig& operator=(const MachineRig&) = delete;

  ecs::Entity place(const std::string& id, protocol::ProtocolNodeKind kind, int32_t x, int32_t y,
                    std::optional<protocol::Direction> facing = std::nullopt) {
    ecs::Entity e =
        w.spawn(protocol::NodeId{id}, protocol::NodeKindTag{kind}, protocol::GridPos{x, y}, protocol::GridSize{1, 1});
    if (facing) w.insert(e, protocol::Orientation{*facing});
    return e;
  }
  ecs::Entity loop(const std::string& id, int32_t x, int32_t y,
                   protocol::TriggerConfig config = protocol::trigger::Timer{1000, "tick"}) {
    ecs::Entity e = place(id, protocol::ProtocolNodeKind::Loop, x, y);
    w.insert(e, std::move(config), protocol::TriggerEnabled{true});
    return e;
  }
  // A fire as a trigger makes it: a timer's carries no payload, a webhook's
  // carries the request.
  void fire(const std::string& loop_id, std::optional<std::string> payload = std::nullopt) {
    w.init_resource<runtime::wires::TriggerFired>().entries.push_back({loop_id, std::move(payload), false});
  }
  // Opens the inbound prompt channel; the receiving end stays with the rig.
  void open_prompts() {
    auto [tx, rx] = base::make_channel<runtime::wires::InboundPrompt>();
    w.insert_resource(runtime::wires::InboundChannel{std::move(tx)});
    prompts.emplace(std::move(rx));
  }
  std::vector<runtime::wires::InboundPrompt> sent() {
    return prompts ? prompts->drain() : std::vector<runtime::wires::InboundPrompt>{};
  }

  std::vector<std::string> frame() {
    const size_t before = log.size();
    es_drive_frame(w, links);
    return {log.begin() + static_cast<ptrdiff_t>(before), log.end()};
  }
  std::vector<std::string> frames(int n) {
    std::vector<std::string> all;
    for (int i = 0; i < n; ++i) {
      auto lines = frame();
      all.insert(all.end(), lines.begin(), lines.end());
    }
    return all;
  }
  core::es::EsEngine& engine() { return *w.get_resource<DriveState>()->engine; }

  ecs::World w;
  DriveLinks links;
  std::vector<std::string> log;
  std::deque<DriveTurnEdge> edges;
  std::optional<base::Receiver<runtime::wires::InboundPrompt>> prompts;

 private:
  std::filesystem::path dir_;
};

inline size_t count_with(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [&part](const std::string& l) { return l.find(part) != std::string::npos; }));
}

}  // namespace vumo::engine::es::test
