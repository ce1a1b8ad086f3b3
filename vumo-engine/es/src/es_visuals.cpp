#include "vumo/engine/es/es_visuals.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "vumo/base/encoding.hpp"
#include "vumo/core/es/es_views.hpp"
#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/engine/es/es_drive.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/net/trigger_json.hpp"

namespace vumo::engine::es {

namespace pc = protocol;
using Kind = pc::ProtocolNodeKind;
using Json = nlohmann::json;

namespace {

// Payloads arrive from outside (webhooks, fetches, scripts): a text that is
// not valid UTF-8 must not stop the record from being written.
std::string compact(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

constexpr std::string_view kTruncated = "(truncated)";

}  // namespace

// ---- tile visual records ------------------------------------------------------

std::string held_visual(std::string_view role, const core::Envelope& envelope, bool leased) {
  Json held = Json::object();
  held["item_id"] = envelope.item_id;
  held["leased"] = leased;
  held["payload"] = envelope.payload;
  Json j = Json::object();
  if (envelope.eval) j["eval"] = net::eval_stamp_to_json_value(*envelope.eval);
  j["held"] = std::move(held);
  j["role"] = role;
  j["v"] = 1;
  return compact(j);
}

Json artifact_item_json(const core::es::Artifact& artifact) {
  Json j = Json::object();
  j["ikey_short"] = base::to_hex(std::span<const uint8_t>(artifact.ikey.data(), 4));
  j["item_id"] = artifact.item_id;
  j["payload"] = artifact.payload;
  j["sealed_at_ms"] = artifact.sealed_at_ms;
  return j;
}

namespace {

// The chest record around already written items: the same bytes as the
// whole object written at once, so the cut can measure an item alone.
std::string chest_text(const std::vector<std::string>& items, bool truncated) {
  std::string out = R"({"cap":8,"items":[)";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += items[i];
  }
  out += truncated ? R"(],"truncated":true,"v":1})" : R"(],"truncated":false,"v":1})";
  return out;
}

size_t chest_text_size(const std::vector<std::string>& items, bool truncated) {
  size_t n = std::string_view(R"({"cap":8,"items":[)").size() + (items.empty() ? 0 : items.size() - 1);
  for (const auto& item : items) n += item.size();
  return n + (truncated ? std::string_view(R"(],"truncated":true,"v":1})").size()
                        : std::string_view(R"(],"truncated":false,"v":1})").size());
}

}  // namespace

std::string chest_visual(const std::vector<Json>& items, bool truncated) {
  std::vector<std::string> texts;
  texts.reserve(items.size());
  for (const auto& item : items) texts.push_back(compact(item));
  return chest_text(texts, truncated);
}

std::string chest_inventory_visual(const std::vector<core::es::Artifact>& inventory) {
  std::vector<Json> items;
  std::vector<std::string> texts;
  items.reserve(inventory.size());
  texts.reserve(inventory.size());
  for (const auto& a : inventory) {
    items.push_back(artifact_item_json(a));
    texts.push_back(compact(items.back()));
  }
  bool truncated = false;
  size_t next = 0;
  // Measured, not rebuilt, on each cut: a long inventory costs one pass.
  size_t size = chest_text_size(texts, truncated);
  while (size > kChestVisualLimit) {
    while (next < items.size() && items[next]["payload"] == kTruncated) ++next;
    if (next == items.size()) break;
    items[next]["payload"] = kTruncated;
    size -= texts[next].size();
    texts[next] = compact(items[next]);
    size += texts[next].size();
    if (!truncated) {
      truncated = true;
      size -= 1;  // "true" is a byte shorter than "false"
    }
  }
  return chest_text(texts, truncated);
}

// ---- the system -----------------------------------------------------------------

namespace {

struct VisualTile {
  ecs::Entity entity;
  std::string id;
  Kind kind;
};

// What one run builds before it writes anything.
struct Shown {
  std::map<std::string, std::string> hold;  // loaders and belts
  std::set<std::string> holding_loaders;
  std::map<std::string, std::string> agent_visuals;
  std::map<std::string, uint64_t> agent_flags;
  std::map<std::string, std::string> lab_visuals;
  std::map<std::string, uint64_t> lab_flags;
  std::map<std::string, std::string> floor;
  std::set<std::string> occupied;
  std::map<std::string, uint64_t> chest_counts;
  std::map<std::string, std::string> chest_visuals;
  std::vector<std::pair<std::string, std::string>> pulses;
};

constexpr pc::Rgb kLoaderHolding{255, 106, 60};
constexpr pc::Rgb kLoaderEmpty{224, 78, 57};
constexpr std::string_view kLoaderIcon = "⥉";
constexpr std::string_view kPackageEntry = "es:package";

std::vector<VisualTile> visual_tiles(ecs::World& w) {
  std::vector<VisualTile> out;
  for (auto [e, id, tag, pos] : w.view<const pc::NodeId, const pc::NodeKindTag, const pc::GridPos>()) {
    (void)pos;
    out.push_back({e, id.value, tag.value});
  }
  return out;
}

template <class F>
void each_of(const std::vector<VisualTile>& tiles, Kind kind, F&& fn) {
  for (const auto& t : tiles)
    if (t.kind == kind) fn(t);
}

// Steps 2-7: what the engine holds, tile by tile. Without an engine every
// view is empty, and chests still show their (empty) inventory.
void read_engine(const core::es::EsEngine* engine, const std::vector<VisualTile>& tiles, VisualState& state, Shown& s) {
  if (engine != nullptr) {
    each_of(tiles, Kind::Loader, [&](const VisualTile& t) {
      if (auto held = core::es::loader_holding(*engine, t.id)) {
        s.holding_loaders.insert(t.id);
        s.hold[t.id] = held_visual("jaxo-hold", *held, false);
      }
    });
    each_of(tiles, Kind::Agent, [&](const VisualTile& t) {
      auto slot = core::es::agent_slot(*engine, t.id);
      const bool output = core::es::agent_output(*engine, t.id).has_value();
      if (!slot && !output) return;
      uint64_t flags = output ? 4 : 0;
      if (slot) {
        flags += core::es::agent_injected(*engine, t.id).value_or(false) ? 2 : 1;
        s.agent_visuals[t.id] = held_visual("agent-slot", *slot, false);
      }
      s.agent_flags[t.id] = flags;
    });
    each_of(tiles, Kind::Lab, [&](const VisualTile& t) {
      auto slot = core::es::lab_slot(*engine, t.id);
      auto tray = core::es::lab_tray(*engine, t.id);
      if (!slot && !tray) return;
      s.lab_flags[t.id] = (slot ? 1 : 0) + (tray ? 4 : 0);
      s.lab_visuals[t.id] = tray ? held_visual("lab-tray", *tray, false) : held_visual("lab-slot", *slot, false);
    });
    for (const auto& item : core::es::floor_items(*engine)) {
      s.floor[item.envelope.item_id] = held_visual("floor", item.envelope, false);
    }
    each_of(tiles, Kind::Belt, [&](const VisualTile& t) {
      auto contents = core::es::belt_contents(*engine, t.id);
      if (contents.empty()) return;
      s.occupied.insert(t.id);
      if (!s.hold.count(t.id))
        s.hold[t.id] = held_visual("belt-tile", contents.front().envelope, contents.front().leased);
    });
  }
  std::map<std::string, VisualState::ChestText> texts;
  each_of(tiles, Kind::Chest, [&](const VisualTile& t) {
    if (texts.count(t.id)) return;  // a second tile under the same id shows the same
    auto inventory = engine != nullptr ? core::es::chest_inventory(*engine, t.id) : std::vector<core::es::Artifact>{};
    s.chest_counts[t.id] = inventory.size();
    auto& text = texts[t.id];
    if (auto seen = state.chest_texts.find(t.id);
        seen != state.chest_texts.end() && seen->second.inventory == inventory) {
      text = std::move(seen->second);
    } else {
      text.text = chest_inventory_visual(inventory);
      text.inventory = std::move(inventory);
    }
    s.chest_visuals[t.id] = text.text;
  });
  state.chest_texts = std::move(texts);
}

// A count the previous run did not show yet: higher than it was, or the
// first non-zero one.
bool count_rose(const std::map<std::string, uint64_t>& before, const std::string& id, uint64_t now) {
  auto it = before.find(id);
  return it != before.end() ? it->second < now : now > 0;
}

// Step 8: what moved since the previous run.
void find_pulses(const std::vector<core::es::Atom>& atoms, const VisualState& prev, Shown& s) {
  for (const auto& [id, flags] : s.agent_flags) {
    if ((flags & 3) == 0) continue;
    auto it = prev.agent_flags.find(id);
    if (it == prev.agent_flags.end() || (it->second & 3) == 0) s.pulses.emplace_back(id, id);
  }
  auto newly_occupied = [&](const std::string& belt) {
    return s.occupied.count(belt) != 0 && prev.occupied_cells.count(belt) == 0;
  };
  for (const auto& atom : atoms) {
    std::vector<const std::string*> chain;
    for (const auto& run : atom.belts)
      for (const auto& b : run) chain.push_back(&b);
    for (size_t k = 0; k < chain.size(); ++k) {
      if (!newly_occupied(*chain[k])) continue;
      s.pulses.emplace_back(k == 0 ? atom.loop_id : *chain[k - 1], *chain[k]);
    }
    const auto* chest = std::get_if<core::es::ChestEnd>(&atom.terminus);
    if (chest == nullptr || atom.hops.empty()) continue;
    const auto* mover = std::get_if<core::es::MoverHop>(&atom.hops.back());
    if (mover == nullptr) continue;
    auto now = s.chest_counts.find(chest->chest);
    if (count_rose(prev.chest_counts, chest->chest, now != s.chest_counts.end() ? now->second : 0)) {
      s.pulses.emplace_back(mover->loader, chest->chest);
    }
  }
}

void write_count(ecs::World& w, ecs::Entity e, uint64_t value) {
  if (const auto* cur = w.get<pc::RecordCount>(e)) {
    if (cur->value != value) w.get_mut<pc::RecordCount>(e)->value = value;
  } else if (value != 0) {
    w.insert(e, pc::RecordCount{value});
  }
}

void write_doc(ecs::World& w, ecs::Entity e, const std::map<std::string, std::string>& visuals, const std::string& id) {
  auto it = visuals.find(id);
  const std::string_view text = it != visuals.end() ? std::string_view(it->second) : kEmptyVisual;
  if (const auto* cur = w.get<pc::DocText>(e)) {
    if (cur->value != text) w.get_mut<pc::DocText>(e)->value = std::string(text);
  } else {
    w.insert(e, pc::DocText{std::string(text)});
  }
}

void write_loader_style(ecs::World& w, ecs::Entity e, bool holding) {
  const auto* cur = w.get<pc::NodeStyle>(e);
  if (cur == nullptr) return;
  const pc::Rgb& color = holding ? kLoaderHolding : kLoaderEmpty;
  const bool color_differs = cur->color != color;
  const bool icon_differs = cur->icon != kLoaderIcon;
  if (!color_differs && !icon_differs) return;
  auto style = w.get_mut<pc::NodeStyle>(e);
  if (color_differs) style->color = color;
  if (icon_differs) style->icon = std::string(kLoaderIcon);
}

void write_package_entry(ecs::World& w, ecs::Entity e, const std::string* visual) {
  const auto* cur = w.get<pc::InjectedContext>(e);
  if (cur == nullptr) return;
  const auto& entries = cur->value;
  auto at = std::find_if(entries.begin(), entries.end(),
                         [](const pc::InjectedContextEntry& x) { return x.name == kPackageEntry; });
  const auto index = static_cast<size_t>(at - entries.begin());
  if (visual == nullptr) {
    if (at != entries.end()) {
      auto ctx = w.get_mut<pc::InjectedContext>(e);
      ctx->value.erase(ctx->value.begin() + static_cast<std::ptrdiff_t>(index));
    }
  } else if (at == entries.end()) {
    w.get_mut<pc::InjectedContext>(e)->value.push_back({std::string(kPackageEntry), *visual});
  } else if (at->text != *visual) {
    w.get_mut<pc::InjectedContext>(e)->value[index].text = *visual;
  }
}

template <class M>
const typename M::mapped_type* find_in(const M& m, const std::string& key) {
  auto it = m.find(key);
  return it != m.end() ? &it->second : nullptr;
}

// Step 9: the tiles show what was read.
void apply_to_tiles(ecs::World& w, const core::es::EsEngine* engine, const std::vector<VisualTile>& tiles,
                    const Shown& s) {
  for (const auto& t : tiles) {
    switch (t.kind) {
      case Kind::Agent: {
        const uint64_t* flags = find_in(s.agent_flags, t.id);
        write_count(w, t.entity, flags ? *flags : 0);
        write_package_entry(w, t.entity, find_in(s.agent_visuals, t.id));
        break;
      }
      case Kind::Loop:
        write_count(w, t.entity, engine != nullptr && core::es::loop_fire_pending(*engine, t.id) ? 1 : 0);
        break;
      case Kind::Belt:
        write_count(w, t.entity, s.occupied.count(t.id));
        write_doc(w, t.entity, s.hold, t.id);
        break;
      case Kind::Chest: {
        const uint64_t* count = find_in(s.chest_counts, t.id);
        write_count(w, t.entity, count ? *count : 0);
        write_doc(w, t.entity, s.chest_visuals, t.id);
        break;
      }
      case Kind::Loader: {
        const bool holding = s.holding_loaders.count(t.id) != 0;
        write_count(w, t.entity, holding ? 1 : 0);
        write_loader_style(w, t.entity, holding);
        write_doc(w, t.entity, s.hold, t.id);
        break;
      }
      case Kind::Lab: {
        const uint64_t* flags = find_in(s.lab_flags, t.id);
        write_count(w, t.entity, flags ? *flags : 0);
        write_doc(w, t.entity, s.lab_visuals, t.id);
        break;
      }
      case Kind::FloorItem:
        write_doc(w, t.entity, s.floor, t.id);
        break;
      default:
        break;
    }
  }
}

// Step 10: pulses, seal lines and verdict lines to every client.
void send_to_clients(ecs::World& w, const VisualState& prev, const Shown& s) {
  auto* links = w.get_resource<commands::ClientLinks>();
  if (links == nullptr) {
    // They wait for the first client link, but an engine that never gets one
    // must not grow them without bound: the newest are kept.
    if (auto* verdicts = w.get_resource<VerdictLines>(); verdicts && verdicts->lines.size() > kVerdictLinesKept) {
      auto& lines = verdicts->lines;
      lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(kVerdictLinesKept));
    }
    return;
  }
  for (const auto& [from, to] : s.pulses) {
    commands::send_to_all(*links, net::ActivityPulse{from, to, net::PulseKind::Data});
  }
  std::vector<std::string> lines;
  for (const auto& [chest, count] : s.chest_counts) {
    if (!count_rose(prev.chest_counts, chest, count)) continue;
    std::string line = fmt::format("es.visual: chest {} sealed artifact #{} — slot filled", chest, count);
    drive_log(w, LogLevel::kInfo, line);
    lines.push_back(std::move(line));
  }
  if (auto* verdicts = w.get_resource<VerdictLines>()) {
    for (auto& line : std::exchange(verdicts->lines, {})) lines.push_back(std::move(line));
  }
  if (!lines.empty()) commands::send_log_lines(*links, lines);
}

// Whether a run would read what the last one read; its own writes count as
// changes once, so the run after a write looks again.
bool nothing_new(ecs::World& w, const VisualState& state, const VisualState::Read& now) {
  if (!state.read || state.read->engine_revision != now.engine_revision ||
      state.read->topology_changes != now.topology_changes)
    return false;
  if (const auto* verdicts = w.get_resource<VerdictLines>(); verdicts && !verdicts->lines.empty()) return false;
  return !w.touched_since<pc::NodeId, pc::NodeKindTag, pc::GridPos, pc::RecordCount, pc::DocText, pc::NodeStyle,
                          pc::InjectedContext>(state.read->tick - 1);
}

// Whether all that changed since the last run (given that something did) is
// where tiles stand: cells are not shown, so such a run finds what the last
// one found and has nothing to write or send. The tiles are the entities
// with a cell: the same count and none taken away means none was given.
bool only_cells_moved(ecs::World& w, const VisualState& state, const VisualState::Read& now) {
  if (!state.read || state.read->engine_revision != now.engine_revision ||
      state.read->topology_changes != now.topology_changes || now.cells != state.read->cells)
    return false;
  if (const auto* verdicts = w.get_resource<VerdictLines>(); verdicts && !verdicts->lines.empty()) return false;
  const ecs::Tick since = state.read->tick - 1;
  const auto* cells = w.find_storage<pc::GridPos>();
  if (cells != nullptr && cells->removed_since(since)) return false;
  return !w.touched_since<pc::NodeId, pc::NodeKindTag, pc::RecordCount, pc::DocText, pc::NodeStyle,
                          pc::InjectedContext>(since);
}

size_t cell_count(ecs::World& w) {
  const auto* cells = w.find_storage<pc::GridPos>();
  return cells ? cells->size() : 0;
}

}  // namespace

void run_es_visuals(ecs::World& w, VisualState& state) {
  const auto* drive = w.get_resource<DriveState>();
  if (drive == nullptr || !drive->topology_seen) return;
  const core::es::EsEngine* engine = drive->engine ? &*drive->engine : nullptr;
  VisualState::Read now{engine != nullptr ? std::optional<uint64_t>(engine->revision()) : std::nullopt,
                        drive->topology_changes, w.change_tick(), cell_count(w)};
  if (nothing_new(w, state, now)) return;
  const bool moved_only = only_cells_moved(w, state, now);
  state.read = now;
  ++state.runs;
  if (moved_only) return;
  const auto tiles = visual_tiles(w);
  Shown s;
  read_engine(engine, tiles, state, s);
  find_pulses(drive->topology_seen->atoms, state, s);
  apply_to_tiles(w, engine, tiles, s);
  send_to_clients(w, state, s);
  state.occupied_cells = std::move(s.occupied);
  state.chest_counts = std::move(s.chest_counts);
  state.agent_flags = std::move(s.agent_flags);
}

void es_visuals(ecs::World& w, ecs::Local<VisualState> state) { run_es_visuals(w, *state); }

void provide_es_visuals_system(SystemTable& table) { table.provide_fn("es_visuals", es_visuals); }

}  // namespace vumo::engine::es
