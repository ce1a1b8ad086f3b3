// Loaders (jaxos): one move per loader and frame, chosen from the tile
// behind (its input) and the tile ahead (its output).
#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "es_drive_internal.hpp"
#include "vumo/core/es/es_packages.hpp"
#include "vumo/core/es/es_views.hpp"

namespace vumo::engine::es {

CellXY floor_lift_cell(const EsTile& loader, core::Direction facing) {
  const CellXY d = step_of(facing);
  return CellXY{loader.x - d.x, loader.y - d.y};
}

bool loader_is_below(const EsTile& loader, const core::es::GridTile& n) {
  return loader.y >= n.y + std::max(n.height, 1);
}

SideView side_view(const core::es::EsEngine& engine, const EsTile& loader, const std::optional<core::es::GridTile>& n) {
  SideView v;
  if (!n) return v;
  const bool below = loader_is_below(loader, *n);
  switch (n->role) {
    case core::es::TileRole::Belt: {
      const bool any = core::es::belt_available_count(engine, n->id) > 0;
      return SideView{"belt", any, !any};
    }
    case core::es::TileRole::Agent: {
      const auto out = core::es::agent_output(engine, n->id);
      return SideView{"agent", out && (out->kind == core::Kind::Error) == below, false};
    }
    case core::es::TileRole::Lab: {
      const auto tray = core::es::lab_tray(engine, n->id);
      const bool reject = tray && tray->eval && tray->eval->disposition == core::EvalDisposition::Reject;
      return SideView{"lab", tray && reject == below, false};
    }
    case core::es::TileRole::Table:
      return SideView{"table", false, true};
    case core::es::TileRole::Chest: {
      const auto len = core::es::chest_inventory_len(engine, n->id);
      const uint64_t area =
          static_cast<uint64_t>(std::max(n->width, 1)) * static_cast<uint64_t>(std::max(n->height, 1));
      return SideView{"chest", len && *len > 0,
                      core::es::chest_has_room(engine, n->id, 8 * std::max<uint64_t>(area, 1))};
    }
    case core::es::TileRole::Other:
      break;
  }
  return v;
}

namespace {

void warn_if_failed(FrameCtx& f, const core::es::EsFlag& r, const std::string& loader, const char* what) {
  if (!r) {
    drive_log(f.w, LogLevel::kWarning,
              fmt::format("ES jaxo {}: {} FAILED: {}", loader, what, core::es::display_es_error(r.error())));
  }
}

// Steps 3 and 4 for one loader; the status to report, or none after an action.
std::optional<core::es::LoaderStatus> loader_turn(FrameCtx& f, const EsTile& l, core::Direction facing,
                                                  const std::optional<core::es::GridTile>& in,
                                                  const std::optional<core::es::GridTile>& out) {
  auto& engine = *f.s.engine;
  if (core::es::loader_holding(engine, l.id)) {
    const SideView o = side_view(engine, l, out);
    if (o.kind == "agent" || o.kind == "lab") return core::es::StatusWaitingForMachine{};
    if (o.kind.empty()) return core::es::StatusNoOutputSide{};
    if (!o.accepts) return core::es::StatusOutputFull{o.kind};
    warn_if_failed(f, core::es::loader_place(engine, l.id, out->id, o.kind), l.id, "place");
    return std::nullopt;
  }
  const SideView i = side_view(engine, l, in);
  if (i.gives) {
    const bool below = loader_is_below(l, *in);
    if (i.kind == "belt") {
      warn_if_failed(f, core::es::loader_take(engine, l.id, in->id), l.id, "take");
    } else if (i.kind == "agent") {
      auto r = core::es::agent_unload(engine, in->id, l.id, below);
      warn_if_failed(f, r, l.id, "unload");
      if (r && *r)
        drive_log(f.w, LogLevel::kInfo, fmt::format("ES jaxo {}: UNLOADED the answer from machine {}", l.id, in->id));
    } else if (i.kind == "chest") {
      auto r = core::es::chest_unload(engine, in->id, l.id);
      warn_if_failed(f, r, l.id, "chest unload");
      if (r && *r)
        drive_log(f.w, LogLevel::kInfo, fmt::format("ES jaxo {}: PULLED an artifact out of chest {}", l.id, in->id));
    } else if (i.kind == "lab") {
      auto r = core::es::lab_unload(engine, in->id, l.id,
                                    below ? core::EvalDisposition::Reject : core::EvalDisposition::Approve);
      warn_if_failed(f, r, l.id, "lab unload");
      if (r && *r) drive_log(f.w, LogLevel::kInfo, fmt::format("ES jaxo {}: took the Eval from lab {}", l.id, in->id));
    }
    return std::nullopt;
  }
  core::es::LoaderStatus status = i.kind.empty() ? core::es::LoaderStatus{core::es::StatusNoInputSide{}}
                                                 : core::es::LoaderStatus{core::es::StatusInputEmpty{i.kind}};
  const CellXY cell = floor_lift_cell(l, facing);
  auto lifted = core::es::floor_lift(engine, l.id, core::es::GridCell{cell.x, cell.y});
  warn_if_failed(f, lifted, l.id, "floor lift");
  if (lifted && *lifted) {
    drive_log(f.w, LogLevel::kInfo,
              fmt::format("ES jaxo {}: LIFTED a floor item at{}({}, {}) — litter recovered by hand", l.id,
                          std::string(38, ' '), cell.x, cell.y));
    return std::nullopt;
  }
  return status;
}

// adjacent_node_in_direction through the frame's cell index; a loader that
// covers its own neighbour cells (larger than one cell) takes the slow path.
core::es::Neighbours neighbours_of(const FrameCtx& f, const core::es::GridTile& self, core::Direction facing) {
  const CellXY d = step_of(facing);
  const auto behind = f.cells.first_covering(self.x - d.x, self.y - d.y);
  const auto ahead = f.cells.first_covering(self.x + d.x, self.y + d.y);
  if ((behind && f.grid[*behind].id == self.id) || (ahead && f.grid[*ahead].id == self.id)) {
    return core::es::adjacent_node_in_direction(self, facing, f.grid);
  }
  core::es::Neighbours n;
  if (behind) n.behind = f.grid[*behind];
  if (ahead) n.ahead = f.grid[*ahead];
  return n;
}

}  // namespace

void step_loaders(FrameCtx& f) {
  if (!f.s.engine) return;
  auto& engine = *f.s.engine;
  for (const EsTile* l : tiles_of_kind(f, EsTileKind::Loader)) {
    const core::Direction facing = facing_of(f.w, l->entity);
    const core::es::GridTile self{l->id, l->x, l->y, l->width, l->height, core::es::TileRole::Other};
    auto [in, out] = neighbours_of(f, self, facing);
    if (!in) continue;
    for (const auto* side : {&in, &out}) {
      if (!*side || (*side)->role != core::es::TileRole::Agent) continue;
      if (core::es::agent_turn_open(engine, (*side)->id)) continue;
      if (auto r = core::es::register_source(engine, (*side)->id); !r) {
        drive_log(f.w, LogLevel::kWarning,
                  fmt::format("ES jaxo {}: could not register agent {}: {}", l->id, (*side)->id,
                              core::es::display_es_error(r.error())));
      }
    }
    auto status = loader_turn(f, *l, facing, in, out);
    if (!status) continue;
    const std::string line = core::es::loader_status_line(*status);
    if (status_line_changed(f.s, l->id, line)) {
      drive_log(f.w, LogLevel::kInfo, fmt::format("ES jaxo {}: {}", l->id, line));
    }
  }
}

}  // namespace vumo::engine::es
