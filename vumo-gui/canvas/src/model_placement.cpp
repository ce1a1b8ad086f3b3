// Placement, clipboard, stamping and dropped files.
#include <algorithm>

#include <fmt/format.h>

#include "model_frame.hpp"
#include "vumo/gui/canvas/swarm_glue.hpp"

namespace vumo::gui::canvas {
namespace {

constexpr uint32_t kFreeCellTries = 257;

std::string last_component(std::string_view path) {
  const size_t cut = path.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

bool cell_taken(std::span<const NodeRow> rows, int32_t x, int32_t y) {
  return std::any_of(rows.begin(), rows.end(), [&](const NodeRow& r) {
    return !r.ghost && x >= r.gx && x < r.gx + r.w && y >= r.gy && y < r.gy + r.h;
  });
}

}  // namespace

void CanvasModel::copy_selection(Frame& f) {
  if (ui.selection.empty() || !f.ctx.board) return;
  const std::vector<std::string> ids(ui.selection.begin(), ui.selection.end());
  auto text = selection_swarm_text(f.ctx.board(), ids);
  if (!text) {
    log_.info("[blueprint] nothing copyable in the selection");
    return;
  }
  if (f.ctx.clipboard == nullptr || !f.ctx.clipboard->set_text(text->text)) {
    log_.error("[blueprint] the clipboard cannot be written");
    return;
  }
  log_.info("[blueprint] copied {} node(s) + {} wire(s) to the clipboard", text->nodes, text->wires);
  if (text->cut_wires != 0)
    log_.info("[blueprint] {} wire(s) crossed the selection edge and were cut", text->cut_wires);
  if (!text->secret_suspects.empty()) {
    log_.info(
        "[blueprint] WARNING: {} context box(es) look like they contain a credential and were copied IN FULL: {} "
        "\u2014 secrets belong in a Vault node referenced by NAME",
        text->secret_suspects.size(), fmt::join(text->secret_suspects, ", "));
  }
}

void CanvasModel::paste(Frame&, const std::string& text) {
  if (text.size() > kPasteCapBytes) {
    log_.error("[blueprint] paste refused: {} bytes exceeds {} cap", text.size(), kPasteCapBytes);
    return;
  }
  auto file = parse_pasted_swarm(text);
  if (!file) return;
  ui.slot.open = false;
  ui.materialize.reset();
  log_.info("[blueprint] clipboard holds a swarm ({} nodes, {} wires) \u2014 click or Enter to stamp, Esc to cancel",
            file->agents.size(), file->wires.size());
  ui.pending_stamp = std::move(*file);
}

void CanvasModel::place_click(Frame& f, bool enter) {
  const auto [gx, gy] = f.map.cell_at(*f.pointer);
  if (ui.pending_stamp) {
    auto file = std::move(*ui.pending_stamp);
    ui.pending_stamp.reset();
    std::string json = stamp_json(file);
    log_.info("[blueprint] STAMP send ({}): {} nodes, {} wires, {} bytes at ({},{})", enter ? "enter" : "click",
              file.agents.size(), file.wires.size(), json.size(), gx, gy);
    send(f, net::cmd::StampSwarm{std::move(json), gx, gy}, false);
    return;
  }
  if (enter) return;
  if (ui.materialize) {
    if (area_occupied(f, gx, gy, ui.materialize->w, ui.materialize->h)) return;
    send(f, net::cmd::PlaceMaterialized{ui.materialize->id, gx, gy}, true);
    ui.materialize.reset();
    return;
  }
  const auto tool = ui.tool();
  if (!tool || *tool >= f.ctx.palette.size()) return;
  const PaletteItem& item = f.ctx.palette[*tool];
  if (item.kind == PaletteItem::Kind::Help || area_occupied(f, gx, gy, item.w, item.h)) return;
  if (item.kind == PaletteItem::Kind::Blueprint) {
    send(f, net::cmd::PlaceBlueprint{item.id, gx, gy}, true);
    return;
  }
  const std::string id = format_node_id(next_id_base(), 0);
  send(f, net::cmd::PlaceFromTemplate{item.id, id, gx, gy, ui.place_orientation}, true);
  const std::string& harness = f.ctx.preferred_harness;
  if (item.id == "builtin-agent" && !harness.empty() && harness != "claude-code")
    send(f, net::cmd::SetAgentHarness{id, harness}, false);
  if (item.id == "builtin-tool") ui.tool_popup = ToolPopup{id, f.in.now, gx, gy};
}

void CanvasModel::handle_drops(Frame& f) {
  // The drop target: the focused terminal under the pointer, else the
  // topmost agent under it with a running session, else the board (or,
  // off the canvas, the focused terminal).
  const auto running = [&](const std::string& id) { return f.ctx.running_sessions.count(id) != 0; };
  std::optional<std::string> focused;
  if (f.term_ui.agent && running(*f.term_ui.agent)) focused = f.term_ui.agent;
  std::optional<std::string> target;
  const std::optional<ui::Vec2> p = f.in.pointer.pos;
  bool decided = false;
  if (focused && p && f.term_ui.rect) {
    const Rect r{f.term_ui.rect->first, f.term_ui.rect->second};
    if (r.contains(*p)) {
      target = focused;
      decided = true;
    }
  }
  if (!decided && p) {
    for (auto it = f.rows.rbegin(); it != f.rows.rend(); ++it) {
      if (it->ghost || !it->is_agent || !f.map.node_rect(*it).contains(*p)) continue;
      if (running(it->id) && f.in.canvas.contains(*p)) {
        target = it->id;
        decided = true;
      }
      break;
    }
  }
  if (!decided && !(p && f.in.canvas.contains(*p))) target = focused;
  if (f.in.drops.empty()) return;
  if (target) {
    log_.info("[DROP] {} file(s) \u2192 agent {}'s terminal", f.in.drops.size(), *target);
    std::string text = terminals::dropped_files_text(f.in.drops, log_);
    if (!text.empty()) f.out.intents.emplace_back(intent::TypeIntoTerminal{*target, std::move(text)});
    return;
  }
  drop_on_board(f);
}

void CanvasModel::drop_on_board(Frame& f) {
  const std::optional<ui::Vec2> p = f.in.pointer.pos;
  const ui::Vec2 at = p && f.in.canvas.contains(*p) ? *p : f.in.canvas.centre();
  const auto [gx, gy] = f.map.cell_at(at);
  std::vector<std::array<int32_t, 2>> used;
  const uint32_t id_base = next_id_base();
  for (size_t n = 0; n < f.in.drops.size(); ++n) {
    const auto& file = f.in.drops[n];
    const int32_t i = static_cast<int32_t>(n);
    std::string name = !file.name.empty() ? file.name : file.path ? last_component(*file.path) : std::string();
    std::string bytes;
    if (file.bytes) {
      bytes = *file.bytes;
    } else if (file.path) {
      auto read = read_dropped_file(*file.path);
      if (!read && read.error().too_large) {
        log_.error("[DROP] skip {}: {} bytes exceeds {} cap", name, read.error().size, kDropCapBytes);
        continue;
      }
      if (!read) {
        log_.error("[DROP] skip {}: read failed: {}", *file.path, read.error().reason);
        continue;
      }
      bytes = std::move(*read);
    } else {
      continue;
    }
    if (bytes.size() > kDropCapBytes) {
      log_.error("[DROP] skip {}: {} bytes exceeds {} cap", name, bytes.size(), kDropCapBytes);
      continue;
    }
    auto item = classify_dropped_file(name, bytes);
    if (auto* swarm = std::get_if<protocol::SwarmFile>(&item)) {
      log_.info("[DROP] {} is a swarm file ({} nodes, {} wires) \u2014 stamping at ({},{})", name, swarm->agents.size(),
                swarm->wires.size(), gx + i, gy + i);
      send(f, net::cmd::StampSwarm{stamp_json(*swarm), gx + i, gy + i}, false);
      continue;
    }
    const auto* doc = std::get_if<terminals::DroppedFileText>(&item);
    if (doc == nullptr) continue;
    const int32_t y = gy + i;
    int32_t x = gx + 256;
    for (uint32_t k = 0; k < kFreeCellTries; ++k) {
      const int32_t cx = gx + i + static_cast<int32_t>(k);
      const bool in_used = std::find(used.begin(), used.end(), std::array<int32_t, 2>{cx, y}) != used.end();
      if (!cell_taken(f.rows, cx, y) && !in_used) {
        x = cx;
        break;
      }
    }
    used.push_back({x, y});
    const std::string id = format_node_id(id_base, static_cast<uint32_t>(n));
    send(f, net::cmd::PlaceFromTemplate{"builtin-context", id, x, y, ui.place_orientation}, true);
    send(f, net::cmd::RenameNode{id, doc->name}, false);
    send(f, net::cmd::UpdateDoc{id, doc->text}, false);
  }
}

}  // namespace vumo::gui::canvas
