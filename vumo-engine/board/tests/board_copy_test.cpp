#include "board_copy.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "board_test_support.hpp"

namespace vumo::engine::board {
namespace {

const auto agent = testing::test_agent;

using Change = std::pair<const char*, std::function<void(core::GridSnapshot&)>>;

// Each change happens to the live board; the copy is then made into a board
// that is one, two or three changes behind (as the writer's spare boards
// are), and must equal the live board while the live board stays as it was.
const std::vector<Change>& changes() {
  static const std::vector<Change> kChanges = {
      {"spawn many",
       [](auto& b) {
         for (int i = 0; i < 30; ++i) b.agents.push_back(agent("n" + std::to_string(i), i));
       }},
      {"side tables for each",
       [](auto& b) {
         for (const auto& a : b.agents) {
           b.agent_runtimes[a.id] = "tui";
           b.node_creator[a.id] = "01HZZZPRINCIPALFORTHISNODE" + a.id;
           b.node_orientations[a.id] = core::Direction::Left;
         }
       }},
      {"move", [](auto& b) { b.agents[7].gx = 400; }},
      {"rename", [](auto& b) { b.agents[3].name = std::string(200, 'r'); }},
      {"status and options",
       [](auto& b) {
         b.agents[5].last_status = "working";
         b.agents[5].doc_text = "notes";
         b.agents[5].template_id.reset();
         b.agents[6].projects = {"p1"};
       }},
      {"one side entry",
       [](auto& b) {
         b.agent_runtimes["n4"] = "cloud";
         b.agent_models["n4"] = "model";
       }},
      {"despawn from the middle",
       [](auto& b) {
         b.agents.erase(b.agents.begin() + 10);
         b.agent_runtimes.erase("n10");
         b.node_creator.erase("n10");
       }},
      {"wires, pipes, loaders",
       [](auto& b) {
         b.wires.push_back({"n1", "n2", std::nullopt, std::nullopt});
         b.pipes.push_back({"p1", 1, 1, core::PipeDir::Up});
         b.loaders.push_back({});
         b.webhook_bind = "127.0.0.1:9";
       }},
      {"trash and camera",
       [](auto& b) {
         core::TrashedNode t;
         t.agent = agent("gone", 1);
         b.trash.push_back(t);
         b.cam_zoom = 2.5f;
       }},
      {"stamp and break keys",
       [](auto& b) {
         b.last_seq = 42;
         b.last_hash = std::string(64, 'a');
         b.unapplied_from = 40;
       }},
      {"despawn most",
       [](auto& b) {
         b.agents.resize(3);
         b.wires.clear();
         b.agent_runtimes.clear();
       }},
      {"empty", [](auto& b) { b = core::GridSnapshot{}; }},
      {"spawn again", [](auto& b) { b.agents.push_back(agent("late", 9)); }},
  };
  return kChanges;
}

TEST(BoardCopy, EqualsTheBoardWhateverTheTargetHeld) {
  for (size_t behind : {1u, 2u, 3u}) {
    core::GridSnapshot live;
    std::vector<core::GridSnapshot> older;  // the live board after each change
    for (const auto& [name, change] : changes()) {
      change(live);
      const core::GridSnapshot before = live;
      core::GridSnapshot target = older.size() >= behind ? older[older.size() - behind] : core::GridSnapshot{};
      copy_board_into(target, live);
      EXPECT_EQ(target, live) << name << ", " << behind << " behind";
      EXPECT_EQ(live, before) << name << ": the board itself changed";
      older.push_back(live);
    }
  }
}

TEST(BoardCopy, IntoItselfChangesNothing) {
  core::GridSnapshot live;
  for (const auto& [name, change] : changes()) {
    if (std::string(name) == "empty") break;
    change(live);
  }
  const core::GridSnapshot before = live;
  copy_board_into(live, live);
  EXPECT_EQ(live, before);
}

}  // namespace
}  // namespace vumo::engine::board
