// libFuzzer target: swarm files on arbitrary text, stamped onto a board.
//
//   <board>\0<swarm file JSON>
//
// The board is binary: the requested anchor (two little-endian 32-bit
// numbers), then up to eight occupied rectangles of four such numbers each.
//
// Promises checked: a file that reads writes, and what is written reads back
// to the same file and the same text; a stamp gives every agent a fresh id
// (new to the board, the file and the stamp), moves all of them by one
// offset, keeps them inside the 32-bit grid and clear of the board, and
// carries every wire over to the new ids.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.hpp"
#include "vumo/core/swarm_file_json.hpp"
#include "vumo/protocol/swarm_file.hpp"

namespace {

using namespace vumo;
using fuzz::check;
using protocol::GridRect;

int32_t take_i32(std::string_view& s) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && !s.empty(); ++i) {
    v |= uint32_t{static_cast<uint8_t>(s.front())} << (8 * i);
    s.remove_prefix(1);
  }
  return static_cast<int32_t>(v);
}

void stamp(const protocol::SwarmFile& file, std::string_view board, const std::string& text) {
  const int32_t ax = take_i32(board);
  const int32_t ay = take_i32(board);
  std::vector<GridRect> occupied;
  while (board.size() >= 16 && occupied.size() < 8) {
    GridRect r;
    r.x = take_i32(board);
    r.y = take_i32(board);
    r.w = take_i32(board);
    r.h = take_i32(board);
    occupied.push_back(r);
  }
  // The board already holds "n1", so the first id minted collides.
  const std::set<std::string> existing = {"n1"};
  auto counter = std::make_shared<int>(0);
  protocol::StampIdGenerator next_id = [counter]() -> base::Result<std::string> {
    return "n" + std::to_string(++*counter);
  };
  auto plan = protocol::stamp_swarm_file(file, ax, ay, occupied, existing, next_id);
  if (!plan) return;
  check(protocol::validate_swarm_file(file).ok(), "only a valid file stamps", text);
  check(plan->agents.size() == file.agents.size() && plan->wires.size() == file.wires.size(),
        "a stamp places every agent and wire", text);
  std::set<std::string> own;
  for (const auto& a : file.agents) own.insert(a.id);
  std::set<std::string> fresh;
  const int64_t dx = file.agents.empty() ? 0 : int64_t{plan->agents[0].gx} - file.agents[0].gx;
  const int64_t dy = file.agents.empty() ? 0 : int64_t{plan->agents[0].gy} - file.agents[0].gy;
  for (size_t i = 0; i < file.agents.size(); ++i) {
    const auto& was = file.agents[i];
    const auto& now = plan->agents[i];
    check(!existing.count(now.id) && !own.count(now.id) && fresh.insert(now.id).second,
          "every stamped id is fresh", text);
    check(plan->id_map.at(was.id) == now.id, "the id map names the new id", text);
    check(int64_t{now.gx} - was.gx == dx && int64_t{now.gy} - was.gy == dy, "all agents move by one offset", text);
    const GridRect placed{now.gx, now.gy, now.width, now.height};
    for (const GridRect& r : occupied) {
      check(!protocol::grid_rects_overlap(placed, r), "a stamped agent is clear of the board", text);
    }
  }
  for (size_t i = 0; i < file.wires.size(); ++i) {
    check(plan->wires[i].from == plan->id_map.at(file.wires[i].from) &&
              plan->wires[i].to == plan->id_map.at(file.wires[i].to) && plan->wires[i].value == file.wires[i].value,
          "wires follow their agents", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const std::string_view board = in.piece();
  const std::string_view json = in.rest();
  auto file = core::read_swarm_file_json(json);
  if (!file) return 0;
  const std::string text = core::write_swarm_file_json(*file);
  auto again = core::read_swarm_file_json(text);
  check(again.ok(), "a written swarm file reads", again.ok() ? text : again.error());
  check(*again == *file, "a swarm file reads back the same", text);
  check(core::write_swarm_file_json(*again) == text, "a swarm file writes the same text twice", text);
  stamp(*file, board, text);
  return 0;
}
