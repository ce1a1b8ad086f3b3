// libFuzzer target: swarm files on arbitrary text, stamped onto a board.
//
//   <anchor><count><rectangles><swarm file JSON>
//
// The board is binary: the requested anchor (two little-endian 32-bit
// numbers), a byte whose value modulo 9 counts the occupied rectangles, and
// the rectangles, four such numbers each.
//
// Promises checked: a file that reads writes, and what is written reads back
// to the same file and the same text; a stamp gives every agent a fresh id
// (new to the board, the file and the stamp), moves all of them by one
// offset to the first anchor in ring order where all fit inside the 32-bit
// grid and clear of the board, and carries every wire over to the new ids.
#include <cstddef>
#include <cstdint>
#include <optional>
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

struct Board {
  int32_t ax = 0;
  int32_t ay = 0;
  std::vector<GridRect> occupied;
};

Board take_board(std::string_view& s) {
  Board b;
  b.ax = take_i32(s);
  b.ay = take_i32(s);
  const size_t count = s.empty() ? 0 : static_cast<uint8_t>(s.front()) % 9;
  if (!s.empty()) s.remove_prefix(1);
  for (size_t i = 0; i < count; ++i) {
    GridRect r;
    r.x = take_i32(s);
    r.y = take_i32(s);
    r.w = take_i32(s);
    r.h = take_i32(s);
    b.occupied.push_back(r);
  }
  return b;
}

bool fits_i32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The anchor search written as plainly as it can be: each candidate in ring
// order against every agent and rectangle. The first anchor that fits, none
// when none does; `stop` ends the walk early at that anchor.
std::optional<std::pair<int64_t, int64_t>> plain_search(const protocol::SwarmFile& file, const Board& board,
                                                        std::optional<std::pair<int64_t, int64_t>> stop) {
  auto fits = [&](int64_t cx, int64_t cy) {
    if (!fits_i32(cx) || !fits_i32(cy)) return false;
    for (const auto& a : file.agents) {
      const int64_t x = cx + a.gx;
      const int64_t y = cy + a.gy;
      if (!fits_i32(x) || !fits_i32(y)) return false;
      const GridRect placed{static_cast<int32_t>(x), static_cast<int32_t>(y), a.width, a.height};
      for (const GridRect& r : board.occupied) {
        if (protocol::grid_rects_overlap(placed, r)) return false;
      }
    }
    return true;
  };
  const int64_t radius = protocol::kSwarmStampSearchRadius;
  for (int64_t r = 0; r <= radius; ++r) {
    for (int64_t dy = -r; dy <= r; ++dy) {
      const int64_t step = (dy == -r || dy == r || r == 0) ? 1 : 2 * r;
      for (int64_t dx = -r; dx <= r; dx += step) {
        const std::pair<int64_t, int64_t> c{int64_t{board.ax} + dx, int64_t{board.ay} + dy};
        if (fits(c.first, c.second) || c == stop) return fits(c.first, c.second) ? std::optional(c) : std::nullopt;
      }
    }
  }
  return std::nullopt;
}

void stamp(const protocol::SwarmFile& file, const Board& board, const std::string& text) {
  const int32_t ax = board.ax;
  const int32_t ay = board.ay;
  const std::vector<GridRect>& occupied = board.occupied;
  // The board already holds "n1", so the first id minted collides.
  const std::set<std::string> existing = {"n1"};
  auto counter = std::make_shared<int>(0);
  protocol::StampIdGenerator next_id = [counter]() -> base::Result<std::string> {
    return "n" + std::to_string(++*counter);
  };
  auto plan = protocol::stamp_swarm_file(file, ax, ay, occupied, existing, next_id);
  // The search against its plain form, where that form is quick enough.
  const bool searched = !occupied.empty() && !file.agents.empty() && protocol::validate_swarm_file(file).ok();
  if (searched && file.agents.size() * occupied.size() <= 64) {
    const bool no_space = !plan && plan.error().starts_with("stamp: no free space");
    if (plan || no_space) {
      const auto first =
          plain_search(file, board, plan ? std::optional(std::pair<int64_t, int64_t>(plan->anchor)) : std::nullopt);
      check(no_space ? !first.has_value() : first == std::pair<int64_t, int64_t>(plan->anchor),
            "the stamp takes the first anchor in ring order that fits", text);
    }
  }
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
    check(!existing.count(now.id) && !own.count(now.id) && fresh.insert(now.id).second, "every stamped id is fresh",
          text);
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
  std::string_view json(reinterpret_cast<const char*>(data), size);
  const Board board = take_board(json);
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
