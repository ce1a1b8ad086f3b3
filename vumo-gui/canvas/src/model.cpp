#include "vumo/gui/canvas/model.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "model_frame.hpp"
#include "vumo/gui/canvas/drag.hpp"
#include "vumo/gui/common/fresh_id.hpp"
#include "vumo/gui/terminals/term_input.hpp"

namespace vumo::gui::canvas {
namespace {

constexpr float kDragThreshold = 6.0f;  // points the pointer moves before a press becomes a drag
constexpr auto kDoubleClick = std::chrono::milliseconds(300);
constexpr float kMinMarquee = 0.1f;

struct NoClipboard final : terminals::Clipboard {
  std::optional<std::string> text() override { return std::nullopt; }
  bool set_text(std::string_view) override { return false; }
};

// min x, min y, max x, max y of a marquee from `start` to `g`.
std::array<float, 4> marquee_rect(std::array<float, 2> start, std::array<float, 2> g) {
  return {std::min(start[0], g[0]), std::min(start[1], g[1]), std::max(start[0], g[0]), std::max(start[1], g[1])};
}

// The non-ghost rows the marquee overlaps with positive area; none while it
// is under a tenth of a cell both ways.
std::set<std::string> marquee_hits(std::span<const NodeRow> rows, const std::array<float, 4>& r) {
  std::set<std::string> hit;
  if (r[2] - r[0] < kMinMarquee && r[3] - r[1] < kMinMarquee) return hit;
  for (const auto& row : rows) {
    if (!row.ghost && r[0] < static_cast<float>(row.gx + row.w) && r[2] > static_cast<float>(row.gx) &&
        r[1] < static_cast<float>(row.gy + row.h) && r[3] > static_cast<float>(row.gy))
      hit.insert(row.id);
  }
  return hit;
}

// Whether the pointer is over the palette strip or the tool popup.
bool on_board_tools(const CanvasFrame& frame, const UiState& ui) {
  if (!frame.pointer.pos) return false;
  const ui::Vec2 p = *frame.pointer.pos;
  if (frame.tools && frame.tools->contains(p)) return true;
  if (!ui.tool_popup || !ui.tool_popup->drawn) return false;
  const auto& r = *ui.tool_popup->drawn;
  return Rect{{r[0], r[1]}, {r[2], r[3]}}.contains(p);
}

}  // namespace

Mapping Mapping::of(const Rect& canvas, const Cam& cam, float cell_points) {
  return Mapping{{canvas.min.x + cam.pan_x, canvas.min.y + cam.pan_y}, cam.zoom * cell_points};
}

std::array<int32_t, 2> Mapping::cell_at(ui::Vec2 p) const {
  return {static_cast<int32_t>(std::floor((p.x - origin.x) / cell)),
          static_cast<int32_t>(std::floor((p.y - origin.y) / cell))};
}

std::array<float, 2> Mapping::grid_at(ui::Vec2 p) const { return {(p.x - origin.x) / cell, (p.y - origin.y) / cell}; }

Rect Mapping::node_rect(const NodeRow& row) const {
  const ui::Vec2 min{origin.x + static_cast<float>(row.gx) * cell, origin.y + static_cast<float>(row.gy) * cell};
  return Rect{min, {min.x + static_cast<float>(row.w) * cell, min.y + static_cast<float>(row.h) * cell}};
}

float wheel_zoom_factor(float wheel) { return 1.0f + 0.002f * wheel; }

void scroll_zoom(Cam& cam, const Rect& canvas, ui::Vec2 pointer, float wheel) {
  if (wheel == 0 || !canvas.contains(pointer)) return;
  const float z = std::clamp(cam.zoom * wheel_zoom_factor(wheel), 0.15f, 5.0f);
  const float qx = pointer.x - canvas.min.x, qy = pointer.y - canvas.min.y;
  const float gx = (qx - cam.pan_x) / (kCellPoints * cam.zoom), gy = (qy - cam.pan_y) / (kCellPoints * cam.zoom);
  cam.pan_x = qx - gx * kCellPoints * z;
  cam.pan_y = qy - gy * kCellPoints * z;
  cam.zoom = z;
}

CanvasModel::CanvasModel(base::Log log) : log_(std::move(log)) {}

void CanvasModel::send(Frame& f, net::Cmd cmd, bool record) {
  if (record) pending.entries.push_back(PendingEntry{cmd, f.in.now});
  f.out.cmds.push_back(std::move(cmd));
}

uint32_t CanvasModel::next_id_base() {
  uint32_t base = static_cast<uint32_t>(std::stoul(common::fresh_id_suffix(), nullptr, 16));
  // The clock gives one value per millisecond: two placements in one keep apart.
  if (base <= last_id_ && last_id_ - base < 0x10000) base = last_id_ + 1;
  last_id_ = base;
  return base;
}

std::string format_node_id(uint32_t base, uint32_t offset) {
  return fmt::format("{:08x}", static_cast<uint32_t>(base + offset * 0x9E3779B1u));
}

std::optional<std::string> CanvasModel::topmost_at(const Frame& f, ui::Vec2 p) const {
  for (auto it = f.rows.rbegin(); it != f.rows.rend(); ++it)
    if (!it->ghost && f.map.node_rect(*it).contains(p)) return it->id;
  return std::nullopt;
}

bool CanvasModel::area_occupied(const Frame& f, int32_t gx, int32_t gy, int32_t w, int32_t h) const {
  return std::any_of(f.rows.begin(), f.rows.end(), [&](const NodeRow& r) {
    return !r.ghost && r.gx < gx + w && gx < r.gx + r.w && r.gy < gy + h && gy < r.gy + r.h;
  });
}

CanvasStep CanvasModel::step(const CanvasFrame& frame, std::vector<NodeRow>& rows, std::span<const WireRow> wires,
                             const CanvasContext& context, terminals::TermUi& term_ui) {
  Frame f{frame, rows, wires, context, term_ui, {}, Mapping::of(frame.canvas, cam, frame.cell), {}, {}, false};
  if (frame.pointer.pos && !frame.pointer.over_window) f.pointer = frame.pointer.pos;
  f.pointer_in_canvas = f.pointer && frame.canvas.contains(*f.pointer);

  track_held_keys(frame.keys, held_);
  // The board's keys follow the last press: on the board or its palette
  // they act, on a panel, a window, a field or the top bar they do not.
  for (size_t b = 0; b < was_down_.size(); ++b) {
    if (!frame.pointer.down[b] || was_down_[b]) continue;
    board_focus_ = f.pointer_in_canvas || on_board_tools(frame, ui);
  }
  if (!term_ui.focused && !frame.pointer.text_input) {
    NoClipboard no_clipboard;
    terminals::Clipboard& clipboard = context.clipboard != nullptr ? *context.clipboard : no_clipboard;
    KeyFrame keys = key_frame(frame.keys, held_);
    // Away from the board the log, the help and Escape still answer.
    if (!board_focus_) keep_window_keys(keys);
    f.keys = read_canvas_keys(keys, context.avatar_mode, cam, ui, clipboard);
    f.map = Mapping::of(frame.canvas, cam, frame.cell);
  }
  // HELP places nothing: its key opens the help, as its tile does.
  if (const auto t = ui.tool();
      t && *t < context.palette.size() && context.palette[*t].kind == PaletteItem::Kind::Help) {
    ui.slot.open = false;
    f.keys.toggle_help = true;
  }
  apply_key_effects(f, f.keys);

  if (f.pointer) scroll_zoom(cam, frame.canvas, *f.pointer, frame.pointer.wheel);
  f.map = Mapping::of(frame.canvas, cam, frame.cell);
  track_pointer(f);
  if (context.avatar_mode) {
    f.out.avatar_x = f.keys.avatar_x;
    f.out.avatar_y = f.keys.avatar_y;
    f.out.fire = f.keys.fire;
  }
  handle_drops(f);
  node_interaction(f);

  // Cursor publication and the marquee preview.
  if (f.pointer_in_canvas) f.out.cursor.pos = f.map.grid_at(*f.pointer);
  f.out.cursor.drag = ui.dragging;
  if (ui.marquee && f.pointer) {
    const auto r = marquee_rect(*ui.marquee, f.map.grid_at(*f.pointer));
    f.out.cursor.marquee = r;
    f.out.marquee_preview = marquee_hits(f.rows, r);
  }
  // The tool popup closes on Escape (whoever owns the keyboard); a choice
  // or a click outside it closes it too.
  if (ui.tool_popup) {
    const bool escape = std::any_of(frame.keys.begin(), frame.keys.end(), [](const auto& ev) {
      const auto* k = std::get_if<ui::KeyPress>(&ev);
      return k != nullptr && k->pressed && k->key == terminals::key::Escape;
    });
    if (escape) ui.tool_popup.reset();
  }
  if (!ui.placing() && f.pointer) f.out.hovered = topmost_at(f, *f.pointer);
  was_down_ = frame.pointer.down;
  last_pointer_ = f.pointer;
  return std::move(f.out);
}

void CanvasModel::apply_key_effects(Frame& f, const CanvasKeys& k) {
  if (k.clear) {
    ui.slot.open = false;
    ui.materialize.reset();
    ui.selection.clear();
    ui.selected_wire.reset();
  }
  if (k.undo) send(f, net::cmd::Undo{}, false);
  if (k.redo) send(f, net::cmd::Redo{}, false);
  if (k.copy) copy_selection(f);
  if (k.paste_text) paste(f, *k.paste_text);
  if (k.save_blueprint) {
    if (ui.selection.empty())
      log_.info("[blueprint] select nodes first, then Cmd/Ctrl+B to save a blueprint");
    else if (f.ctx.signed_in)
      f.out.intents.emplace_back(intent::SaveBlueprint{});
    else
      log_.info("[blueprint] sign in to save blueprints (JAXO menu \u2192 sign in)");
  }
  if (k.library) {
    if (f.ctx.signed_in)
      f.out.intents.emplace_back(intent::OpenLibrary{});
    else
      log_.info("[blueprint] sign in to browse your blueprint library");
  }
  if (k.toggle_log) f.out.intents.emplace_back(intent::ToggleLogPanel{});
  if (k.toggle_minimap) ui.minimap = !ui.minimap;
  if (k.view_switch) f.out.intents.emplace_back(intent::SwitchView{});
  if (k.toggle_help) f.out.intents.emplace_back(intent::ToggleHelp{});
  if (k.rotate) rotate(f);
  if (k.del) remove(f);
}

void CanvasModel::rotate(Frame& f) {
  std::optional<std::string> candidate;
  if (f.pointer_in_canvas) {
    for (const auto& r : f.rows) {
      if (r.ghost || !f.map.node_rect(r).contains(*f.pointer)) continue;
      const bool orientable = std::any_of(f.rows.begin(), f.rows.end(),
                                          [&](const NodeRow& o) { return !o.ghost && o.orientable && o.id == r.id; });
      if (orientable) candidate = r.id;
      break;
    }
  }
  if (candidate && ui.selection.count(*candidate) == 0) {
    send(f, net::cmd::RotateNode{*candidate}, false);
    return;
  }
  std::vector<std::string> listed;
  for (const auto& r : f.rows)
    if (!r.ghost && r.orientable && ui.selection.count(r.id) != 0) listed.push_back(r.id);
  if (!listed.empty()) {
    for (auto& id : listed) send(f, net::cmd::RotateNode{std::move(id)}, false);
    return;
  }
  using D = protocol::Direction;
  switch (ui.place_orientation) {
    case D::Up:
      ui.place_orientation = D::Right;
      break;
    case D::Right:
      ui.place_orientation = D::Down;
      break;
    case D::Down:
      ui.place_orientation = D::Left;
      break;
    case D::Left:
      ui.place_orientation = D::Up;
      break;
  }
}

void CanvasModel::remove(Frame& f) {
  if (ui.selected_wire) {
    auto [from, to] = std::move(*ui.selected_wire);
    ui.selected_wire.reset();
    send(f, net::cmd::UnwireNodes{std::move(from), std::move(to)}, true);
    return;
  }
  auto ids = std::move(ui.selection);
  ui.selection.clear();
  for (const auto& id : ids) send(f, net::cmd::DeleteNode{id}, true);
}

void CanvasModel::track_pointer(Frame& f) {
  const auto& down = f.in.pointer.down;
  const bool primary_pressed = down[0] && !was_down_[0];
  f.primary_released = !down[0] && was_down_[0];
  f.secondary_released = !down[1] && was_down_[1];
  if (primary_pressed && f.pointer_in_canvas) {
    press_ = Press{*f.pointer, ui.placing() ? std::nullopt : topmost_at(f, *f.pointer), false};
    // A press on the board outside the tool popup closes it, and that is
    // all it does: the tool in hand places nothing.
    if (ui.tool_popup) {
      ui.tool_popup.reset();
      press_->node.reset();
      press_->dismissed = true;
    }
  }
  if (!press_) return;
  if (down[0] && !press_->dragging && f.pointer && distance(*f.pointer, press_->at) >= kDragThreshold) {
    press_->dragging = true;
    f.drag_started = true;
    if (press_->node) {
      const auto row =
          std::find_if(f.rows.begin(), f.rows.end(), [&](const NodeRow& r) { return r.id == *press_->node; });
      if (f.in.pointer.alt)
        ui.wire_from = *press_->node;
      else if (row != f.rows.end() && row->kind != kFloorItemKind)
        ui.dragging = *press_->node;
    } else if (f.in.pointer.ctrl || f.in.pointer.shift) {
      ui.marquee = f.map.grid_at(press_->at);
      ui.marquee_additive = f.in.pointer.ctrl;
      if (!f.in.pointer.ctrl) {
        ui.selection.clear();
        ui.selected_wire.reset();
      }
    }
  }
  if (press_->dragging && !press_->node && !ui.marquee && !f.ctx.avatar_mode && f.pointer && last_pointer_) {
    cam.pan_x += f.pointer->x - last_pointer_->x;
    cam.pan_y += f.pointer->y - last_pointer_->y;
    f.map = Mapping::of(f.in.canvas, cam, f.in.cell);
  }
  if (!f.primary_released) return;
  if (press_->dragging) {
    f.drag_stopped = true;
  } else if (f.pointer && !press_->dismissed) {
    const auto over = ui.placing() ? std::nullopt : topmost_at(f, *f.pointer);
    if (press_->node && over == press_->node) {
      f.clicked = press_->node;
      const auto row = std::find_if(f.rows.begin(), f.rows.end(), [&](const NodeRow& r) { return r.id == *over; });
      const bool agent = row != f.rows.end() && row->is_agent;
      if (last_click_ && last_click_->node == *over && f.in.now - last_click_->when <= kDoubleClick &&
          distance(last_click_->at, *f.pointer) < kDragThreshold && agent) {
        f.double_clicked = *over;
        last_click_.reset();
      } else {
        last_click_ = LastClick{*over, *f.pointer, f.in.now};
      }
    } else if (!press_->node && f.pointer_in_canvas) {
      f.canvas_clicked = true;
    }
  }
  press_.reset();
}

void CanvasModel::node_interaction(Frame& f) {
  // Ctrl + secondary click deletes the node under the pointer.
  if (f.secondary_released && f.pointer_in_canvas && !ui.placing() && f.in.pointer.ctrl) {
    if (auto id = topmost_at(f, *f.pointer)) send(f, net::cmd::DeleteNode{*id}, true);
  }
  // An Alt-drag ends on the node under the pointer, or on nothing.
  if (f.drag_stopped && ui.wire_from) {
    const std::string from = std::move(*ui.wire_from);
    ui.wire_from.reset();
    if (f.pointer) {
      for (const auto& r : f.rows) {
        if (r.ghost || !f.map.node_rect(r).contains(*f.pointer)) continue;
        if (r.id != from) send(f, net::cmd::WireNodes{from, r.id}, true);
        break;
      }
    }
  }
  // A node drag lands the dragged node's top-left on the pointer's cell;
  // the rest of its group moves by the same delta. A landing on another
  // node is not sent: the nodes stay and the canvas says why.
  if (f.drag_stopped && ui.dragging) {
    const auto landing = f.pointer ? drag_landing(ui, f.rows, f.map.cell_at(*f.pointer)) : std::nullopt;
    ui.dragging.reset();
    if (landing && landing->blocker) {
      const std::string why = drag_refusal(*landing);
      log_.info("[canvas] {}", why);
      ui.notice = CanvasNotice{why, f.in.now + kNoticeLife};
    } else if (landing && (landing->dx != 0 || landing->dy != 0)) {
      for (auto& r : f.rows) {
        if (landing->moving.count(r.id) == 0) continue;
        r.gx += landing->dx;
        r.gy += landing->dy;
        send(f, net::cmd::MoveNode{r.id, r.gx, r.gy}, true);
      }
    }
  }
  if (f.double_clicked) {
    ui.selection = {*f.double_clicked};
    ui.selected_wire.reset();
    f.out.intents.emplace_back(intent::OpenTerminal{*f.double_clicked});
  } else if (f.clicked) {
    ui.selected_wire.reset();
    if (f.in.pointer.shift) {
      if (!ui.selection.erase(*f.clicked)) ui.selection.insert(*f.clicked);
    } else {
      ui.selection = {*f.clicked};
    }
  } else if (f.canvas_clicked) {
    empty_click(f);
  }
  if (f.keys.confirm && ui.pending_stamp) {
    if (f.pointer_in_canvas)
      place_click(f, true);
    else
      log_.info("[blueprint] STAMP skipped (enter): pointer not over the canvas rect");
  }
  if (f.secondary_released && f.pointer_in_canvas && ui.placing()) {
    ui.slot.open = false;
    ui.materialize.reset();
    ui.pending_stamp.reset();
  }
  marquee_end(f);
}

void CanvasModel::empty_click(Frame& f) {
  f.term_ui.focused = false;
  if (ui.placing()) {
    place_click(f, false);
    return;
  }
  const float threshold = std::max(8.0f * cam.zoom, 4.0f);
  const ui::Vec2 p = *f.pointer;
  std::optional<WireEnds> best;
  float best_d = threshold;
  bool found = false;
  for (const auto& w : f.wires) {
    const auto a_row = std::find_if(f.rows.begin(), f.rows.end(), [&](const NodeRow& r) { return r.id == w.from_id; });
    const auto b_row = std::find_if(f.rows.begin(), f.rows.end(), [&](const NodeRow& r) { return r.id == w.to_id; });
    if (a_row == f.rows.end() || b_row == f.rows.end()) continue;
    const ui::Vec2 a = f.map.node_rect(*a_row).centre(), b = f.map.node_rect(*b_row).centre();
    const float lx = b.x - a.x, ly = b.y - a.y, len2 = lx * lx + ly * ly;
    float d = 0;
    if (len2 < 0.000001f) {
      d = distance(p, a);
    } else {
      const float t = std::clamp(((p.x - a.x) * lx + (p.y - a.y) * ly) / len2, 0.0f, 1.0f);
      d = distance(p, {a.x + t * lx, a.y + t * ly});
    }
    if (d <= threshold && (!found || d < best_d)) {
      found = true;
      best_d = d;
      best = WireEnds{w.from_id, w.to_id};
    }
  }
  if (!best && f.in.pointer.shift) return;
  ui.selection.clear();
  ui.selected_wire = std::move(best);
}

void CanvasModel::marquee_end(Frame& f) {
  if (!ui.marquee) return;
  const auto& down = f.in.pointer.down;
  if (!f.drag_stopped) {
    if (!down[0] && !down[1] && !down[2]) ui.marquee.reset();
    return;
  }
  const auto start = *ui.marquee;
  ui.marquee.reset();
  if (!f.pointer) return;
  const auto r = marquee_rect(start, f.map.grid_at(*f.pointer));
  if (r[2] - r[0] < kMinMarquee && r[3] - r[1] < kMinMarquee) return;
  auto hit = marquee_hits(f.rows, r);
  ui.selected_wire.reset();
  if (ui.marquee_additive)
    ui.selection.insert(hit.begin(), hit.end());
  else
    ui.selection = std::move(hit);
}

}  // namespace vumo::gui::canvas
