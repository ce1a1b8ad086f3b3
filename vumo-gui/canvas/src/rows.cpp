#include "vumo/gui/canvas/rows.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "vumo/gui/common/theme.hpp"
#include "vumo/gui/files/board_records.hpp"
#include "vumo/gui/files/canvas_snapshot.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::canvas {
namespace {

namespace pc = protocol;
using Kind = pc::ProtocolNodeKind;

constexpr auto kPendingLife = std::chrono::seconds(2);

uint8_t kind_value(Kind k) { return static_cast<uint8_t>(k); }

void set_kind_flags(NodeRow& row, uint8_t kind) {
  row.kind = kind;
  row.is_pipe = kind == kind_value(Kind::Pipe);
  row.is_agent = kind == kind_value(Kind::Agent);
  row.is_context = kind == kind_value(Kind::Context);
  row.is_table = kind == kind_value(Kind::Table);
}

const NodeRow* row_by_id(std::span<const NodeRow> rows, std::string_view id) {
  for (const auto& r : rows)
    if (r.id == id) return &r;
  return nullptr;
}

bool wire_drawn(std::span<const WireRow> wires, std::string_view from, std::string_view to) {
  return std::any_of(wires.begin(), wires.end(), [&](const WireRow& w) { return w.from_id == from && w.to_id == to; });
}

NodeRow ghost_row(std::string id, int32_t gx, int32_t gy) {
  NodeRow g;
  g.id = std::move(id);
  g.gx = gx;
  g.gy = gy;
  g.ghost = true;
  return g;
}

std::string_view direction_glyph(pc::Direction d) {
  switch (d) {
    case pc::Direction::Up:
      return "\u25B2";
    case pc::Direction::Down:
      return "\u25BC";
    case pc::Direction::Left:
      return "\u25C0";
    case pc::Direction::Right:
      return "\u25B6";
  }
  return "\u25B6";
}

std::string_view pipe_glyph(pc::PipeDirTag d) {
  switch (d) {
    case pc::PipeDirTag::Right:
      return direction_glyph(pc::Direction::Right);
    case pc::PipeDirTag::Left:
      return direction_glyph(pc::Direction::Left);
    case pc::PipeDirTag::Up:
      return direction_glyph(pc::Direction::Up);
    case pc::PipeDirTag::Down:
      return direction_glyph(pc::Direction::Down);
  }
  return direction_glyph(pc::Direction::Right);
}

// Whether the entry's effect is not yet on the board; variants without a
// visible effect are done at once.
bool still_pending(const net::Cmd& cmd, std::span<const NodeRow> rows, std::span<const WireRow> wires) {
  return std::visit(
      [&](const auto& c) -> bool {
        using C = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<C, net::cmd::MoveNode>) {
          return !std::any_of(rows.begin(), rows.end(),
                              [&](const NodeRow& r) { return r.id == c.id && r.gx == c.gx && r.gy == c.gy; });
        } else if constexpr (std::is_same_v<C, net::cmd::PlaceNode> || std::is_same_v<C, net::cmd::PlacePipe> ||
                             std::is_same_v<C, net::cmd::PlaceFromTemplate> ||
                             std::is_same_v<C, net::cmd::PlaceMaterialized>) {
          return row_by_id(rows, c.id) == nullptr;
        } else if constexpr (std::is_same_v<C, net::cmd::DeleteNode>) {
          return row_by_id(rows, c.id) != nullptr;
        } else if constexpr (std::is_same_v<C, net::cmd::WireNodes>) {
          return !wire_drawn(wires, c.from_id, c.to_id);
        } else if constexpr (std::is_same_v<C, net::cmd::UnwireNodes>) {
          return wire_drawn(wires, c.from_id, c.to_id);
        } else {
          return false;
        }
      },
      cmd);
}

// Row `n` of the frame, made fresh: the last frame's row with its strings'
// storage kept, or a new one at the end.
NodeRow& next_row(std::vector<NodeRow>& rows, size_t& n) {
  if (n == rows.size()) {
    ++n;
    return rows.emplace_back();
  }
  NodeRow& row = rows[n++];
  std::string id = std::move(row.id), name = std::move(row.name), icon = std::move(row.icon);
  row = NodeRow{};
  row.id = std::move(id);
  row.name = std::move(name);
  row.icon = std::move(icon);
  return row;
}

}  // namespace

std::optional<uint8_t> eval_verdict(std::string_view doc_text) {
  if (doc_text.find("\"eval\"") == std::string_view::npos) return std::nullopt;
  auto doc = nlohmann::json::parse(doc_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto it = doc.find("eval");
  if (it == doc.end() || !it->is_object()) return std::nullopt;
  auto d = it->find("disposition");
  if (d == it->end() || !d->is_string()) return std::nullopt;
  if (*d == "Approve") return 1;
  if (*d == "Reject") return 0;
  return std::nullopt;
}

bool orientable_kind(uint8_t kind) { return kind < 16 && ((0x5012u >> kind) & 1u) != 0; }

uint8_t infer_wire_kind(std::span<const NodeRow> rows, std::string_view from_id, std::string_view to_id) {
  constexpr uint8_t comms = 0, data = 1, relation = 2;
  const NodeRow* from = row_by_id(rows, from_id);
  if (from == nullptr) return comms;
  const NodeRow* to = row_by_id(rows, to_id);
  if (from->is_agent) return to != nullptr && to->is_context && !to->is_agent ? data : comms;
  if (from->is_context) {
    if (to != nullptr && to->is_agent) return data;
    if (to != nullptr && to->is_context) return relation;
  }
  return comms;
}

namespace {

// A node's row from its components; the verdict is the caller's.
void fill_row(ecs::World& world, ecs::Entity e, const pc::NodeId& id, const pc::NodeName& name, const pc::GridPos& pos,
              const pc::GridSize& size, const pc::NodeStyle& style, NodeRow& row) {
  const auto* kind = world.get<pc::NodeKindTag>(e);
  const auto* usage = world.get<pc::AgentUsage>(e);
  const auto* agent_kind = world.get<pc::AgentKind>(e);
  const bool cloud = agent_kind != nullptr && *agent_kind == pc::AgentKind::Cloud;
  if (usage != nullptr) {
    row.usage_badge = usage->tokens != 0 || cloud;
    row.tokens = usage->tokens;
    row.cost_usd = usage->cost_usd;
  }
  if (const auto* rc = world.get<pc::RecordCount>(e)) row.record_count = rc->value;
  if (const auto* tf = world.get<pc::TriggerFire>(e); tf != nullptr && tf->interval_ms != 0)
    row.trigger = std::pair{tf->at_ms, tf->interval_ms};
  const auto* enabled = world.get<pc::TriggerEnabled>(e);
  row.paused = enabled != nullptr && !enabled->value;
  row.id.assign(id.value);
  row.name.assign(name.value);
  row.icon.assign(style.icon);
  row.color = style.color;
  row.gx = pos.x;
  row.gy = pos.y;
  row.w = size.width;
  row.h = size.height;
  if (kind != nullptr) {
    set_kind_flags(row, kind_value(kind->value));
    row.orientable = orientable_kind(row.kind);
  }
  const auto* err = world.get<pc::AgentDeliveryError>(e);
  row.delivery_error = err != nullptr && !err->prompt_id.empty();
  row.cloud_agent = cloud;
  if (const auto* o = world.get<pc::Orientation>(e)) row.orientation = static_cast<uint8_t>(o->value);
  if (const auto* s = world.get<pc::AgentStatus>(e)) row.status = static_cast<uint8_t>(*s);
}

// The components a row shows whose change keeps every row where it is and
// leaves the wires and the census as they are. `in_view`: the view the rows
// come from needs it, so an entity that gained it may gain a row.
template <class C>
bool collect_value_changes(ecs::World& world, ecs::Tick since, bool in_view, std::vector<ecs::Entity>& out) {
  auto* s = world.find_storage<C>();
  if (s == nullptr || !s->changed_since(since)) return true;
  const auto& entities = s->entities();
  for (size_t i = 0; i < entities.size(); ++i) {
    const auto& t = s->ticks_at_slot(i);
    if (!t.is_changed(since)) continue;
    if (in_view && t.is_added(since)) return false;
    out.push_back(entities[i]);
  }
  return true;
}

// The entities whose rows changed since the last read, when that is all that
// changed; none when the rows must be read again in whole (a node, wire,
// document or kind came, went or changed, or a component was removed).
std::optional<std::vector<ecs::Entity>> changed_row_entities(ecs::World& world, ecs::Tick since) {
  if (world.touched_since<pc::NodeId, pc::DocText, pc::NodeKindTag, pc::Unplaced, pc::WireLink, pc::WireKind>(since))
    return std::nullopt;
  auto removed = [&](auto* s) { return s != nullptr && s->removed_since(since); };
  if (removed(world.find_storage<pc::NodeName>()) || removed(world.find_storage<pc::GridPos>()) ||
      removed(world.find_storage<pc::GridSize>()) || removed(world.find_storage<pc::NodeStyle>()) ||
      removed(world.find_storage<pc::AgentUsage>()) || removed(world.find_storage<pc::AgentKind>()) ||
      removed(world.find_storage<pc::RecordCount>()) || removed(world.find_storage<pc::TriggerFire>()) ||
      removed(world.find_storage<pc::AgentDeliveryError>()) || removed(world.find_storage<pc::Orientation>()) ||
      removed(world.find_storage<pc::AgentStatus>()))
    return std::nullopt;
  std::vector<ecs::Entity> out;
  const bool kept = collect_value_changes<pc::NodeName>(world, since, true, out) &&
                    collect_value_changes<pc::GridPos>(world, since, true, out) &&
                    collect_value_changes<pc::GridSize>(world, since, true, out) &&
                    collect_value_changes<pc::NodeStyle>(world, since, true, out) &&
                    collect_value_changes<pc::AgentUsage>(world, since, false, out) &&
                    collect_value_changes<pc::AgentKind>(world, since, false, out) &&
                    collect_value_changes<pc::RecordCount>(world, since, false, out) &&
                    collect_value_changes<pc::TriggerFire>(world, since, false, out) &&
                    collect_value_changes<pc::AgentDeliveryError>(world, since, false, out) &&
                    collect_value_changes<pc::Orientation>(world, since, false, out) &&
                    collect_value_changes<pc::AgentStatus>(world, since, false, out);
  if (!kept) return std::nullopt;
  std::sort(out.begin(), out.end(), [](ecs::Entity a, ecs::Entity b) { return a.to_bits() < b.to_bits(); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Rewrites the rows of `changed` in place; false when one of them has no
// row it can be matched to, so the rows are to be read in whole.
bool reread_rows(ecs::World& world, const std::vector<ecs::Entity>& changed, BoardFrame& out) {
  if (out.row_of.empty() && !out.row_entities.empty()) {
    out.row_of.reserve(out.row_entities.size());
    for (size_t i = 0; i < out.row_entities.size(); ++i)
      out.row_of.emplace(out.row_entities[i].to_bits(), static_cast<uint32_t>(i));
  }
  for (ecs::Entity e : changed) {
    auto at = out.row_of.find(e.to_bits());
    if (at == out.row_of.end()) {
      // Not drawn: unplaced, or missing one of the components a row needs.
      if (world.has<pc::Unplaced>(e) || !world.has<pc::NodeId>(e) || !world.has<pc::NodeName>(e) ||
          !world.has<pc::GridPos>(e) || !world.has<pc::GridSize>(e) || !world.has<pc::NodeStyle>(e))
        continue;
      return false;
    }
    size_t n = at->second;
    const uint8_t verdict = out.rows[n].verdict;  // from the documents, which did not change
    NodeRow& row = next_row(out.rows, n);
    fill_row(world, e, *world.get<pc::NodeId>(e), *world.get<pc::NodeName>(e), *world.get<pc::GridPos>(e),
             *world.get<pc::GridSize>(e), *world.get<pc::NodeStyle>(e), row);
    row.verdict = verdict;
  }
  return true;
}

void finish_read(ecs::World& world, BoardFrame& out) {
  // What is written from here on carries a later tick than the read.
  out.read_at = world.change_tick();
  world.increment_change_tick();
}

}  // namespace

void read_board(ecs::World& world, BoardFrame& out) {
  // Every component read below; a despawn removes them, so it counts too.
  const bool kept_whole = out.read_at != 0 && out.rows.size() >= out.read_rows && out.wires.size() >= out.read_wires;
  if (kept_whole && !world.touched_since<pc::NodeId, pc::DocText, pc::NodeName, pc::GridPos, pc::GridSize,
                                         pc::NodeStyle, pc::NodeKindTag, pc::Unplaced, pc::AgentUsage, pc::AgentKind,
                                         pc::RecordCount, pc::TriggerFire, pc::AgentDeliveryError, pc::Orientation,
                                         pc::AgentStatus, pc::WireLink, pc::WireKind>(out.read_at)) {
    out.rows.resize(out.read_rows);
    out.wires.resize(out.read_wires);
    return;
  }
  // Only values changed (nodes moving, statuses): only their rows are read.
  if (kept_whole && out.row_entities.size() == out.read_rows) {
    if (auto changed = changed_row_entities(world, out.read_at)) {
      out.rows.resize(out.read_rows);
      out.wires.resize(out.read_wires);
      if (reread_rows(world, *changed, out)) return finish_read(world, out);
    }
  }
  size_t rows = 0, wires = 0;
  out.census = {};
  out.row_entities.clear();
  out.row_of.clear();
  std::map<std::string, uint8_t, std::less<>> verdicts;
  for (auto [e, id, doc] : world.view<const pc::NodeId, const pc::DocText>()) {
    if (auto v = eval_verdict(doc.value)) verdicts[id.value] = *v;
  }
  for (auto [e, id, name, pos, size, style] :
       world.view<const pc::NodeId, const pc::NodeName, const pc::GridPos, const pc::GridSize, const pc::NodeStyle>()) {
    const auto* kind = world.get<pc::NodeKindTag>(e);
    const bool belt = kind != nullptr && kind->value == Kind::Belt;
    if (belt) ++out.census.replicated;
    if (world.has<pc::Unplaced>(e)) continue;
    if (belt) ++out.census.listed;
    NodeRow& row = next_row(out.rows, rows);
    out.row_entities.push_back(e);
    fill_row(world, e, id, name, pos, size, style, row);
    if (auto it = verdicts.find(row.id); it != verdicts.end()) row.verdict = it->second;
  }
  out.rows.resize(rows);
  for (auto [e, link] : world.view<const pc::WireLink>()) {
    if (wires == out.wires.size()) out.wires.emplace_back();
    WireRow& w = out.wires[wires++];
    w.from_id.assign(link.from_id);
    w.to_id.assign(link.to_id);
    if (const auto* k = world.get<pc::WireKind>(e))
      w.kind = static_cast<uint8_t>(*k);
    else
      w.kind = infer_wire_kind(out.rows, w.from_id, w.to_id);
  }
  out.wires.resize(wires);
  out.read_rows = rows;
  out.read_wires = wires;
  finish_read(world, out);
}

std::optional<std::string> update_belt_census(UiState& ui, BeltCensus now) {
  if (now == ui.belt_census) return std::nullopt;
  ui.belt_census = now;
  return fmt::format("[gui] belt census: replicated={} listed={}{}", now.replicated, now.listed,
                     now.replicated != now.listed ? "  <-- RENDER-LIST GAP" : "");
}

void prune_pending(Pending& pending, std::span<const NodeRow> rows, std::span<const WireRow> wires,
                   Clock::time_point now) {
  std::erase_if(pending.entries, [&](const PendingEntry& e) {
    return now - e.sent > kPendingLife || !still_pending(e.cmd, rows, wires);
  });
}

void overlay_pending(const Pending& pending, const Catalog& catalog, std::vector<NodeRow>& rows,
                     std::vector<WireRow>& wires) {
  for (const auto& entry : pending.entries) {
    std::visit(
        [&](const auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, net::cmd::MoveNode>) {
            for (auto& r : rows) {
              if (r.id != c.id) continue;
              r.gx = c.gx;
              r.gy = c.gy;
              break;
            }
          } else if constexpr (std::is_same_v<C, net::cmd::PlaceNode>) {
            NodeRow g = ghost_row(c.id, c.gx, c.gy);
            g.name = c.name;
            g.w = c.width;
            g.h = c.height;
            g.color = c.color;
            g.icon = "\u2699";
            set_kind_flags(g, kind_value(Kind::Agent));
            rows.push_back(std::move(g));
          } else if constexpr (std::is_same_v<C, net::cmd::DeleteNode>) {
            std::erase_if(rows, [&](const NodeRow& r) { return r.id == c.id; });
          } else if constexpr (std::is_same_v<C, net::cmd::PlacePipe>) {
            NodeRow g = ghost_row(c.id, c.gx, c.gy);
            g.color = theme::rgb(theme::kPipeLive);
            g.icon = std::string(pipe_glyph(c.dir));
            set_kind_flags(g, kind_value(Kind::Pipe));
            g.orientable = true;
            rows.push_back(std::move(g));
          } else if constexpr (std::is_same_v<C, net::cmd::WireNodes>) {
            wires.push_back(WireRow{c.from_id, c.to_id, infer_wire_kind(rows, c.from_id, c.to_id)});
          } else if constexpr (std::is_same_v<C, net::cmd::UnwireNodes>) {
            std::erase_if(wires, [&](const WireRow& w) { return w.from_id == c.from_id && w.to_id == c.to_id; });
          } else if constexpr (std::is_same_v<C, net::cmd::PlaceFromTemplate>) {
            if (!catalog.catalog) return;
            for (const auto& t : catalog.catalog->templates) {
              if (t.id != c.template_id) continue;
              NodeRow g = ghost_row(c.id, c.gx, c.gy);
              g.color = t.color;
              set_kind_flags(g, kind_value(t.kind));
              if (t.kind == Kind::Pipe) {
                g.icon = std::string(direction_glyph(c.orientation));
              } else {
                g.w = t.size.first;
                g.h = t.size.second;
                g.icon = t.icon;
              }
              rows.push_back(std::move(g));
              return;
            }
          }
        },
        entry.cmd);
  }
}

bool keep_selection(UiState& ui, ExportRequest& request, std::span<const NodeRow> rows,
                    std::span<const WireRow> wires) {
  std::erase_if(ui.selection, [&](const std::string& id) { return row_by_id(rows, id) == nullptr; });
  bool rewritten = false;
  const bool same = request.selected_ids.size() == ui.selection.size() &&
                    std::all_of(request.selected_ids.begin(), request.selected_ids.end(),
                                [&](const std::string& id) { return ui.selection.count(id) != 0; });
  if (!same) {
    request.selected_ids.assign(ui.selection.begin(), ui.selection.end());  // std::set: ascending bytes
    rewritten = true;
  }
  if (ui.selected_wire && !wire_drawn(wires, ui.selected_wire->first, ui.selected_wire->second))
    ui.selected_wire.reset();
  return rewritten;
}

BoardCopy read_board_copy(ecs::World& world, BoardScope scope) {
  std::vector<ecs::Entity> nodes = files::board_node_entities(world);
  if (scope == BoardScope::Drawn) std::erase_if(nodes, [&](ecs::Entity e) { return !world.has<pc::NodeStyle>(e); });
  return BoardCopy{files::build_canvas_snapshot(world, nodes, files::board_wire_entities(world)),
                   files::board_doc_texts(world)};
}

}  // namespace vumo::gui::canvas
