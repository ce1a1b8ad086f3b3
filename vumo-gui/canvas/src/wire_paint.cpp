#include "vumo/gui/canvas/wire_paint.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "vumo/gui/common/board_entries.hpp"

namespace vumo::gui::canvas {
namespace {

Vec2 add(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
Vec2 sub(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
Vec2 scale(Vec2 a, float k) { return {a.x * k, a.y * k}; }
Vec2 lerp(Vec2 a, Vec2 b, float t) { return add(a, scale(sub(b, a), t)); }

Rgba8 alpha(Rgba8 c, float a) {
  c.a = static_cast<uint8_t>(std::clamp(a, 0.0f, 255.0f));
  return c;
}

}  // namespace

WireLook wire_look(uint8_t kind) {
  const auto& kHighlighted = theme::kWireKindsLit;
  const size_t k = std::min<size_t>(kind, 2);
  const Rgba8 line = common::wire_colour(kind);
  return {line, kHighlighted[k], alpha(line, 60)};
}

WireWidths wire_widths(float zoom) {
  const float w = std::max(2.0f * zoom, 1.0f);
  return {w, 1.5f * w, 3.0f * w};
}

namespace {

// Open addressing over a power-of-two table at most half full.
size_t table_size(size_t entries) {
  size_t n = 16;
  while (n < 2 * entries) n <<= 1;
  return n;
}
size_t ends_hash(std::string_view from, std::string_view to) {
  const std::hash<std::string_view> h;
  return h(from) ^ (h(to) * 0x9E3779B97F4A7C15ull);
}

// Where `key` is in the table, or the free slot it would take.
template <class Same>
size_t probe(const std::vector<uint32_t>& slots, size_t hash, Same same) {
  const size_t mask = slots.size() - 1;
  size_t at = hash & mask;
  while (slots[at] != 0 && !same(slots[at] - 1)) at = (at + 1) & mask;
  return at;
}

}  // namespace

void BoardIndex::build(std::span<const NodeRow> rows, std::span<const WireRow> wires) {
  rows_ = rows;
  wires_ = wires;
  row_slots_.assign(table_size(rows.size()), 0);
  wire_slots_.assign(table_size(wires.size()), 0);
  const std::hash<std::string_view> h;
  for (size_t i = 0; i < rows.size(); ++i) {
    const std::string_view id = rows[i].id;
    uint32_t& slot = row_slots_[probe(row_slots_, h(id), [&](uint32_t j) { return rows[j].id == id; })];
    if (slot == 0) slot = static_cast<uint32_t>(i + 1);
  }
  for (size_t i = 0; i < wires.size(); ++i) {
    const WireRow& w = wires[i];
    uint32_t& slot = wire_slots_[probe(wire_slots_, ends_hash(w.from_id, w.to_id), [&](uint32_t j) {
      return wires[j].from_id == w.from_id && wires[j].to_id == w.to_id;
    })];
    if (slot == 0) slot = static_cast<uint32_t>(i + 1);
  }
}

const NodeRow* BoardIndex::row(std::string_view id) const {
  if (row_slots_.empty()) return nullptr;
  const uint32_t slot =
      row_slots_[probe(row_slots_, std::hash<std::string_view>{}(id), [&](uint32_t j) { return rows_[j].id == id; })];
  return slot == 0 ? nullptr : &rows_[slot - 1];
}

const WireRow* BoardIndex::wire(std::string_view from, std::string_view to) const {
  if (wire_slots_.empty()) return nullptr;
  const uint32_t slot = wire_slots_[probe(wire_slots_, ends_hash(from, to), [&](uint32_t j) {
    return wires_[j].from_id == from && wires_[j].to_id == to;
  })];
  return slot == 0 ? nullptr : &wires_[slot - 1];
}

std::vector<WirePlan> plan_wires(std::span<const WireRow> wires, const Mapping& map, float zoom,
                                 const std::optional<WireEnds>& selected_wire, const std::set<std::string>& highlight,
                                 const BoardIndex& index, const std::optional<Rect>& visible) {
  // Past its ends' box a wire paints its glow, arrowheads, offset and trace
  // discs, all within a cell and a little.
  const float reach = map.cell + 6 * zoom + 32 * std::max(zoom, 1.0f);
  std::vector<WirePlan> out;
  for (size_t i = 0; i < wires.size(); ++i) {
    const WireRow& w = wires[i];
    const NodeRow* from = index.row(w.from_id);
    const NodeRow* to = index.row(w.to_id);
    if (from == nullptr || to == nullptr) continue;
    WirePlan plan;
    plan.wire = i;
    plan.from_rect = map.node_rect(*from);
    plan.to_rect = map.node_rect(*to);
    plan.a = plan.from_rect.centre();
    plan.b = plan.to_rect.centre();
    if (visible) {
      // An arrowhead's tip lies up to half its row's longer side from the
      // centre, the head and the side-by-side offset a few points past it.
      const auto longer = [](const Rect& r) { return std::max(r.max.x - r.min.x, r.max.y - r.min.y); };
      const float out = reach + std::max(longer(plan.from_rect), longer(plan.to_rect)) / 2;
      const Rect box{{std::min(plan.a.x, plan.b.x) - out, std::min(plan.a.y, plan.b.y) - out},
                     {std::max(plan.a.x, plan.b.x) + out, std::max(plan.a.y, plan.b.y) + out}};
      if (!box.overlaps(*visible)) continue;
    }
    const WireRow* reverse = index.wire(w.to_id, w.from_id);
    if (reverse != nullptr && reverse->kind == w.kind) {
      // std::string's ordering is byte-wise with the shorter prefix first.
      if (!(w.from_id < w.to_id)) continue;
      plan.both_ends = true;
    } else if (reverse != nullptr) {
      const Vec2 d = sub(plan.b, plan.a);
      const float len = std::hypot(d.x, d.y);
      const Vec2 unit = len > 0 ? scale(d, 1.0f / len) : Vec2{};
      const Vec2 shift = scale(Vec2{-unit.y, unit.x}, 6.0f * zoom);
      plan.a = add(plan.a, shift);
      plan.b = add(plan.b, shift);
    }
    const auto is = [&](const std::string& f, const std::string& t) {
      return selected_wire && selected_wire->first == f && selected_wire->second == t;
    };
    plan.highlighted = is(w.from_id, w.to_id) || (plan.both_ends && is(w.to_id, w.from_id)) ||
                       (highlight.count(w.from_id) != 0 && highlight.count(w.to_id) != 0);
    out.push_back(plan);
  }
  return out;
}

std::optional<std::array<Vec2, 3>> arrowhead(Vec2 a, Vec2 b, const std::optional<Rect>& target, float cell,
                                             float zoom) {
  const Vec2 d = sub(b, a);
  const float len = std::hypot(d.x, d.y);
  if (len < 0.5f) return std::nullopt;
  const Vec2 unit = scale(d, 1.0f / len);
  const float e = target ? 0.5f * std::max(target->max.x - target->min.x, target->max.y - target->min.y) : cell;
  const Vec2 tip = sub(b, scale(unit, e));
  const float size = std::max(14.0f * zoom, 8.0f);
  const Vec2 base = sub(tip, scale(unit, size));
  const Vec2 perp = scale(Vec2{-unit.y, unit.x}, 0.72f * size);
  return std::array<Vec2, 3>{tip, add(base, perp), sub(base, perp)};
}

Rgba8 pulse_colour(uint8_t kind, const BoardColours& colours) {
  const std::array<Rgba8, 3> pulse = {theme::kPulseComms, colours.pipe_live, theme::kPulseRelation};
  return pulse[std::min<size_t>(kind, 2)];
}

std::vector<TraceDisc> trace_discs(Vec2 a, Vec2 b, float age, uint8_t kind, float zoom, const BoardColours& colours) {
  const float p = std::min(std::max(age, 0.0f) / 0.7f, 1.0f);
  const float f = p < 0.7f ? 1.0f : (1.0f - p) / 0.3f;
  if (!(f > 0)) return {};
  const float head = std::min(p / 0.7f, 1.0f);
  const float r = std::max(4.0f * zoom, 2.5f);
  const Rgba8 c = pulse_colour(kind, colours);
  std::vector<TraceDisc> out;
  out.push_back({lerp(a, b, head), 2.4f * r, alpha(c, 60 * f)});
  for (int i = 1; i <= 5; ++i) {
    const float k = static_cast<float>(i) / 5.0f;
    out.push_back({lerp(a, b, std::max(head - 0.16f * k, 0.0f)), std::max((1 - 0.6f * k) * r, 1.0f),
                   alpha(c, (1 - k) * 200 * f)});
  }
  out.push_back({lerp(a, b, head), r, alpha(c, 255 * f)});
  return out;
}

void paint_wires(ui::Painter& painter, std::span<const NodeRow> rows, std::span<const WireRow> wires,
                 const WireTraces& traces, const Mapping& map, float zoom, const std::optional<WireEnds>& selected_wire,
                 const std::set<std::string>& highlight, Clock::time_point now, const BoardColours& colours,
                 const BoardIndex* index, const std::optional<Rect>& visible) {
  const WireWidths widths = wire_widths(zoom);
  BoardIndex own;
  if (index == nullptr) {
    own.build(rows, wires);
    index = &own;
  }
  for (const auto& plan : plan_wires(wires, map, zoom, selected_wire, highlight, *index, visible)) {
    const WireRow& w = wires[plan.wire];
    const WireLook look = wire_look(w.kind);
    if (plan.highlighted) {
      painter.line(plan.a, plan.b, look.glow, widths.glow);
      painter.line(plan.a, plan.b, look.highlighted, widths.highlighted);
    } else {
      painter.line(plan.a, plan.b, look.line, widths.base);
    }
    const auto head = [&](Vec2 from, Vec2 to, const Rect& target) {
      if (auto tri = arrowhead(from, to, target, map.cell, zoom)) {
        const std::vector<Vec2> pts(tri->begin(), tri->end());
        painter.polygon_filled(pts, look.highlighted);
        painter.polygon(pts, theme::kCanvas, 1);
      }
    };
    head(plan.a, plan.b, plan.to_rect);
    if (plan.both_ends) head(plan.b, plan.a, plan.from_rect);
    for (const auto& t : traces.entries) {
      const bool forward = t.from_id == w.from_id && t.to_id == w.to_id;
      const bool backward = plan.both_ends && t.from_id == w.to_id && t.to_id == w.from_id;
      if (!forward && !backward) continue;
      const float age = std::chrono::duration<float>(now - t.received).count();
      const Vec2 from = forward ? plan.a : plan.b, to = forward ? plan.b : plan.a;
      for (const auto& d : trace_discs(from, to, age, t.kind, zoom, colours))
        painter.circle_filled(d.centre, d.radius, d.colour);
    }
  }
}

}  // namespace vumo::gui::canvas
