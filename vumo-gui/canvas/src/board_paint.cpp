#include "vumo/gui/canvas/board_paint.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <fmt/format.h>

#include "vumo/gui/canvas/tiles.hpp"
#include <cstdlib>

#include "vumo/gui/common/single_entity.hpp"
#include "vumo/gui/canvas/draw_helpers.hpp"
#include "vumo/gui/canvas/wire_paint.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::gui::canvas {
namespace {

namespace pc = protocol;

void paint_banner(ui::Painter& painter, const Rect& canvas, const std::string& text) {
  const Rect box = wave_banner_box(canvas, text);
  painter.rect_filled(box.min, box.max, theme::kLabelBack, 4);
  painter.text_styled({box.min.x + 10, box.min.y + 5}, theme::kStampText, text, ui::FontFace::Mono, kWaveBannerPoints);
}

constexpr ui::Rgba8 kGhostFill = theme::kGhostFill, kGhostEdge = theme::kGhostEdge;
constexpr ui::Rgba8 kBlockedFill = theme::kBlockedFill, kBlockedEdge = theme::kBlockedEdge;
constexpr ui::Rgba8 kStampLabel = theme::kInfoMist, kNoRoomLabel = theme::kErrorPink;
constexpr std::string_view kStampGlyph = "\u29C9";

void paint_ghost(ui::Painter& painter, const PlacementGhost& ghost, const BoardPaint& b) {
  const Mapping& map = b.nodes.map;
  const float glyph = std::max(std::round(std::max(20 * b.nodes.zoom, 10.0f) / 2) * 2, 4.0f);
  for (const auto& box : ghost.boxes) {
    NodeRow cells;
    cells.gx = box.gx;
    cells.gy = box.gy;
    cells.w = box.w;
    cells.h = box.h;
    const Rect r = map.node_rect(cells);
    painter.rect_filled(r.min, r.max, box.blocked ? kBlockedFill : kGhostFill);
    painter.rect(r.min, r.max, box.blocked ? kBlockedEdge : kGhostEdge, 0, 1.5f);
    const ui::Vec2 c = r.centre();
    painter.text_styled({c.x - text_width(box.glyph, glyph) / 2, c.y - glyph / 2},
                        {box.glyph_colour[0], box.glyph_colour[1], box.glyph_colour[2], 120}, box.glyph,
                        ui::FontFace::Sans, glyph);
  }
  // Anchored by its left-bottom corner at the pointer + (16, -16).
  if (ghost.label && b.pointer)
    painter.text_styled({b.pointer->x + 16, b.pointer->y - 16 - ghost.label->size}, ghost.label->colour,
                        ghost.label->text, ui::FontFace::Sans, ghost.label->size);
}

// A line of text on a dark band at the top of the canvas.
void paint_notice(ui::Painter& painter, const Rect& canvas, const std::string& text) {
  constexpr float kSize = 15;
  const ui::Vec2 at{canvas.min.x + 16, canvas.min.y + 12};
  const float width = 9.0f * static_cast<float>(text.size()) + 24;
  painter.rect_filled({at.x - 8, at.y - 6}, {at.x + width, at.y + kSize + 8}, theme::kNoteBack, 4);
  painter.text_styled(at, kNoRoomLabel, text, ui::FontFace::Sans, kSize);
}

// The cells from x0, y0 up to (not including) x1, y1.
struct CellSpan {
  int32_t x0, y0, x1, y1;
  bool holds(int32_t x, int32_t y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

// The cells `visible` touches and a ring of one around them; every cell
// when nothing limits the view.
CellSpan cells_near(const std::optional<Rect>& visible, const Mapping& map) {
  constexpr int32_t kFar = std::numeric_limits<int32_t>::max() / 2;
  if (!visible || !(map.cell > 0)) return {-kFar, -kFar, kFar, kFar};
  const auto cell = [&](float v, float o) {
    return static_cast<int32_t>(std::clamp(std::floor((v - o) / map.cell), -float(kFar), float(kFar)));
  };
  return {cell(visible->min.x, map.origin.x) - 1, cell(visible->min.y, map.origin.y) - 1,
          cell(visible->max.x, map.origin.x) + 2, cell(visible->max.y, map.origin.y) + 2};
}

bool area_taken(std::span<const NodeRow> rows, int32_t gx, int32_t gy, int32_t w, int32_t h) {
  return std::any_of(rows.begin(), rows.end(), [&](const NodeRow& r) {
    return !r.ghost && r.gx < gx + w && gx < r.gx + r.w && r.gy < gy + h && gy < r.gy + r.h;
  });
}

// Where the engine would put the stamp's agents anchored at `cell`, on the
// board as this client sees it.
PlacementGhost stamp_ghost(const protocol::SwarmFile& file, std::span<const NodeRow> rows,
                           std::array<int32_t, 2> cell) {
  std::vector<protocol::GridRect> occupied;
  std::set<std::string> ids;
  for (const auto& r : rows) {
    if (r.ghost) continue;
    occupied.push_back({r.gx, r.gy, r.w, r.h});
    ids.insert(r.id);
  }
  auto next = std::make_shared<uint64_t>(0);
  auto plan = protocol::stamp_swarm_file(file, cell[0], cell[1], occupied, ids, [next] {
    return base::Result<std::string>(fmt::format("ghost-{}", (*next)++));
  });
  PlacementGhost ghost;
  if (!plan) {
    ghost.label =
        GhostLabel{fmt::format("{} no free space for this swarm \u2014 Esc to cancel", kStampGlyph), kNoRoomLabel};
    return ghost;
  }
  for (const auto& a : plan->agents)
    ghost.boxes.push_back({a.gx, a.gy, std::max(a.width, 1), std::max(a.height, 1), std::string(kStampGlyph),
                           theme::rgb(theme::kOk), false});
  const bool moved = plan->anchor != std::pair<int32_t, int32_t>{cell[0], cell[1]};
  const std::string where =
      moved ? fmt::format(" \u00B7 moved to free space ({},{})", plan->anchor.first, plan->anchor.second) : "";
  ghost.label = GhostLabel{fmt::format("{} {} node(s) \u00B7 {} wire(s){}  \u2014 click/Enter to stamp, Esc to cancel",
                                       kStampGlyph, file.agents.size(), file.wires.size(), where),
                           kStampLabel};
  return ghost;
}

}  // namespace

std::optional<int64_t> paint_board(ui::Painter& painter, const BoardPaint& b, std::span<const NodeRow> rows,
                                   std::span<const WireRow> wires, const WireTraces& traces, NodeMemory& memory) {
  const Mapping& map = b.nodes.map;
  draw_grid(painter, b.canvas, map.origin, map.cell, b.grid, b.grid_origin);
  // A pipe paints inside its own cell and looks at the four beside it, so
  // the cells in view and one ring around them are all the network needs.
  const CellSpan near = cells_near(b.nodes.visible, map);
  std::vector<PipeCell> pipes;
  CellSet occupied;
  for (const auto& r : rows) {
    if (r.ghost) continue;
    if (r.is_pipe) {
      if (near.holds(r.gx, r.gy)) pipes.push_back({r.gx, r.gy, static_cast<uint8_t>(highlight_state(r, b.nodes))});
      continue;
    }
    const int32_t x0 = std::max(r.gx, near.x0), x1 = std::min(r.gx + r.w, near.x1);
    const int32_t y0 = std::max(r.gy, near.y0), y1 = std::min(r.gy + r.h, near.y1);
    for (int32_t x = x0; x < x1; ++x)
      for (int32_t y = y0; y < y1; ++y) occupied.insert({x, y});
  }
  draw_pipe_network(painter, pipes, occupied, map.origin, map.cell, b.nodes.colours);
  BoardIndex own;
  BoardIndex& index = b.index != nullptr ? *b.index : own;
  index.build(rows, wires);
  paint_wires(painter, rows, wires, traces, map, b.nodes.zoom, b.selected_wire, b.nodes.selected, b.now,
              b.nodes.colours, &index, b.nodes.visible);
  const auto next_change = paint_nodes(painter, rows, b.nodes, memory);
  if (b.ghost) paint_ghost(painter, *b.ghost, b);
  if (b.marquee) paint_marquee(painter, map, (*b.marquee)[0], (*b.marquee)[1]);
  if (b.wire_line) {
    const auto at = [&](std::array<float, 2> g) {
      return ui::Vec2{map.origin.x + g[0] * map.cell, map.origin.y + g[1] * map.cell};
    };
    painter.line(at((*b.wire_line)[0]), at((*b.wire_line)[1]), theme::kWireDraft, 2.5f);
  }
  if (b.notice) paint_notice(painter, b.canvas, *b.notice);
  const float now = static_cast<float>(b.nodes.now);
  for (const auto& bug : b.bugs) {
    std::optional<float> hit_age;
    if (b.shots != nullptr)
      if (auto it = b.shots->bug_hits.find(bug.id); it != b.shots->bug_hits.end()) hit_age = now - it->second;
    paint_bug(painter, {map.origin.x + bug.x * map.cell, map.origin.y + bug.y * map.cell}, bug.id, bug.boss, map.cell,
              now, hit_age);
  }
  for (const auto& a : b.avatars) {
    AvatarLook look = a.look;
    look.label = a.label;
    paint_avatar(painter, look, {map.origin.x + a.x * map.cell, map.origin.y + a.y * map.cell}, 0, map.cell);
  }
  if (b.local) {
    AvatarLook look = b.local->look;
    look.label = b.local->label;
    const ui::Vec2 at{map.origin.x + b.local->x * map.cell, map.origin.y + b.local->y * map.cell};
    painter.circle(at, 4 * map.cell, {look.colour.r, look.colour.g, look.colour.b, 48}, 1);
    paint_avatar(painter, look, at, 0, map.cell);
    paint_overlays(painter, b.canvas, b.dead, b.since_hit);
  }
  if (b.banner) {
    // Centred on the board the side panel leaves, where it can be read.
    Rect open = b.canvas;
    open.max.x = std::max(open.min.x, open.max.x - b.cover);
    paint_banner(painter, open, *b.banner);
  }
  if (b.shots != nullptr) paint_shots(painter, *b.shots, map, now);
  for (const auto& c : b.cursors) {
    RemoteCursorLook look = c.look;
    look.label = c.label;
    paint_remote_cursor(painter, look, {map.origin.x + c.x * map.cell, map.origin.y + c.y * map.cell}, map);
  }
  return next_change;
}

void gather_presence(ecs::World& world, BoardPaint& board, std::span<const NodeRow> rows) {
  const auto* local = world.get_resource<connection::LocalClientId>();
  const auto mine = [&](uint64_t id) { return local != nullptr && local->value == id; };
  std::map<uint64_t, std::array<uint16_t, 2>> health;
  for (auto [e, h] : world.view<const pc::Health>()) health[h.client_id] = {h.hp, h.max};
  for (auto [e, pos, meta] : world.view<const pc::CursorPos, const pc::CursorMeta>()) {
    if (!world.has<replication::Replicated>(e) || mine(meta.client_id)) continue;
    CursorPaint c;
    c.look.colour = {meta.color[0], meta.color[1], meta.color[2], 255};
    c.label = meta.label;
    c.x = pos.x;
    c.y = pos.y;
    if (const auto* m = world.get<pc::CursorMarquee>(e)) c.look.marquee = m->value;
    if (const auto* d = world.get<pc::CursorDrag>(e); d != nullptr && d->value) {
      for (const auto& r : rows)
        if (r.id == *d->value) {
          c.look.dragged = board.nodes.map.node_rect(r);
          break;
        }
    }
    board.cursors.push_back(std::move(c));
  }
  for (auto [e, pos, meta] : world.view<const pc::AvatarPos, const pc::CursorMeta>()) {
    if (!world.has<replication::Replicated>(e) || world.has<replication::Predicted>(e) || mine(meta.client_id))
      continue;
    const bool sleeping = world.has<pc::SleepingAvatar>(e);
    AvatarPaint a;
    a.look.colour = sleeping ? theme::kAsleep : ui::Rgba8{meta.color[0], meta.color[1], meta.color[2], 255};
    a.look.sleeping = sleeping;
    if (!sleeping) {
      a.look.facing = pos.facing;
      if (auto it = health.find(meta.client_id); it != health.end()) a.look.health = it->second;
    }
    a.label = meta.label;
    a.x = pos.x;
    a.y = pos.y;
    board.avatars.push_back(std::move(a));
  }
  board.bugs = gather_bugs(world);
  board.banner = wave_banner_line(world);
}

std::optional<std::string> wave_banner_line(ecs::World& world) {
  for (auto [e, wave] : world.view<const pc::WaveState>())
    return wave_banner_text(wave.wave, wave.phase, wave.countdown_ms, wave.alive, wave.score);
  return std::nullopt;
}

std::optional<PlacementGhost> placement_preview(const UiState& ui, std::span<const PaletteItem> palette,
                                                std::span<const NodeRow> rows,
                                                std::optional<std::array<int32_t, 2>> cell) {
  if (!cell) return std::nullopt;
  const auto [gx, gy] = *cell;
  if (ui.pending_stamp) return stamp_ghost(*ui.pending_stamp, rows, *cell);
  PlacementGhost ghost;
  if (ui.materialize) {
    const auto& m = *ui.materialize;
    ghost.boxes.push_back({gx, gy, m.w, m.h, "", theme::rgb(theme::kOk), area_taken(rows, gx, gy, m.w, m.h)});
    return ghost;
  }
  const auto slot = ui.tool();
  if (!slot || *slot >= palette.size() || palette[*slot].kind == PaletteItem::Kind::Help) return std::nullopt;
  const PaletteItem& item = palette[*slot];
  const int32_t w = std::max(item.w, 1), h = std::max(item.h, 1);
  ghost.boxes.push_back({gx, gy, w, h, item.icon, item.color, area_taken(rows, gx, gy, w, h)});
  ghost.label = GhostLabel{item.name, {item.color[0], item.color[1], item.color[2], 255}, 14};
  return ghost;
}

std::vector<BugPaint> gather_bugs(ecs::World& world) {
  std::vector<BugPaint> out;
  for (auto [e, bug] : world.view<const pc::BugState>()) out.push_back({bug.id, bug.x, bug.y, bug.kind == 1});
  return out;
}

std::optional<std::array<uint16_t, 2>> local_health(ecs::World& world) {
  const auto* local = world.get_resource<connection::LocalClientId>();
  std::optional<std::array<uint16_t, 2>> record;
  if (local != nullptr)
    for (auto [e, h] : world.view<const pc::Health>())
      if (h.client_id == local->value) record = std::array<uint16_t, 2>{h.hp, h.max};
  return record;
}

ShotWorld shot_world(std::span<const NodeRow> rows, std::span<const BugPaint> bugs) {
  ShotWorld w;
  for (const auto& r : rows)
    if (!r.ghost && !r.is_pipe)
      w.rects.push_back(
          {static_cast<float>(r.gx), static_cast<float>(r.gy), static_cast<float>(r.w), static_cast<float>(r.h)});
  for (const auto& b : bugs) w.bugs.push_back({b.x, b.y});
  return w;
}

std::string local_label(uint64_t client_id) {
  if (const char* user = std::getenv("VUMO_USER"); user != nullptr) return user;
  return "user-" + std::to_string(client_id % 1000);
}

void gather_local_avatar(ecs::World& world, BoardPaint& board, std::optional<float> aim_facing, HealthMemory& health) {
  const auto* local = world.get_resource<connection::LocalClientId>();
  const auto avatar = common::single_entity(world.view<const pc::AvatarPos>().with<replication::Predicted>());
  const auto record = local_health(world);
  const float now = static_cast<float>(board.nodes.now);
  note_health(health, record, now);
  if (!avatar) return;
  const auto* pos = world.get<pc::AvatarPos>(*avatar);
  AvatarPaint a;
  a.look.colour = local != nullptr ? client_colour(local->value) : theme::kLavender;
  a.label = local != nullptr ? local_label(local->value) : std::string();
  a.look.facing = aim_facing.value_or(pos->facing);
  a.look.health = record;
  a.x = pos->x;
  a.y = pos->y;
  board.local = std::move(a);
  board.dead = record && (*record)[0] == 0;
  if (health.last_hit) board.since_hit = now - *health.last_hit;
}

}  // namespace vumo::gui::canvas
