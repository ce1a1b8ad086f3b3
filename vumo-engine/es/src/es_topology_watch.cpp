#include <fmt/format.h>

#include <map>

#include "vumo/engine/board/board_resources.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"
#include "vumo/engine/es/es_topology.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::engine::es {

namespace pc = protocol;

namespace {

struct ChestLook {
  pc::Rgb color;
  std::string_view icon;
};
constexpr ChestLook kChestComplete{{212, 160, 23}, "\u2705"};
constexpr ChestLook kChestPending{{138, 116, 46}, "\u23F3"};
constexpr ChestLook kChestIdle{{139, 94, 60}, "\U0001F4E6"};

std::string atom_line(const core::es::Atom& a) {
  std::vector<std::string> belts;
  for (const auto& chain : a.belts) belts.insert(belts.end(), chain.begin(), chain.end());
  std::vector<std::string> hops;
  for (const auto& h : a.hops) hops.push_back(core::es::hop_text(h));
  const std::string standing =
      a.standing.empty() ? std::string("; clean") : fmt::format("; standing={}", a.standing.size());
  return fmt::format("es.topology: atom RECOGNIZED loop={} interval_ms={} belts={} hops={} terminus={}{}", a.loop_id,
                     a.interval_ms, core::es::quoted_list(belts), core::es::quoted_list(hops),
                     core::es::terminus_text(a.terminus), standing);
}

std::string diagnostic_line(const core::es::TopologyDiagnostic& d) {
  return fmt::format("es.topology: {}", core::es::format_diagnostic(d));
}

void rewrite_recognized_loops(ecs::World& w, const core::es::RecognizedTopology& t) {
  auto& loops = *w.get_resource<RecognizedLoops>();
  loops.loops.clear();
  loops.diagnoses.clear();
  for (const auto& a : t.atoms) loops.loops.insert(a.loop_id);
  for (const auto& d : t.diagnostics) {
    if (auto loop = core::es::diagnosed_loop(d)) loops.diagnoses[*loop] = core::es::format_diagnostic(d);
  }
  ++loops.revision;
}

// Chests show the health of the loop that ends in them: complete, complete
// with something standing, or the end of no loop.
void restyle_chests(ecs::World& w, const std::vector<core::es::Atom>& atoms) {
  std::map<std::string, bool, std::less<>> healthy;
  for (const auto& a : atoms) {
    if (const auto* chest = std::get_if<core::es::ChestEnd>(&a.terminus)) healthy[chest->chest] = a.standing.empty();
  }
  const auto chest_tag = static_cast<pc::ProtocolNodeKind>(core::NodeKind::Chest);
  for (auto [e, id, tag, pos, style] :
       w.view<const pc::NodeId, const pc::NodeKindTag, const pc::GridPos, pc::NodeStyle>().without<pc::Unplaced>()) {
    if (tag.value != chest_tag) continue;
    auto it = healthy.find(id.value);
    const ChestLook& look = it == healthy.end() ? kChestIdle : (it->second ? kChestComplete : kChestPending);
    const pc::NodeStyle& now = style.read();
    if (now.color == look.color && now.icon == look.icon) continue;
    pc::NodeStyle& s = style.get();
    s.color = look.color;
    s.icon = std::string(look.icon);
  }
}

}  // namespace

std::vector<std::string> topology_report_lines(const core::es::RecognizedTopology& t) {
  std::vector<std::string> lines;
  for (const auto& a : t.atoms) {
    lines.push_back(atom_line(a));
    for (const auto& d : a.standing) lines.push_back(diagnostic_line(d));
  }
  for (const auto& d : t.diagnostics) lines.push_back(diagnostic_line(d));
  return lines;
}

void es_topology_watch(ecs::World& w, ecs::Local<WatchState> state) {
  install_es_topology(w);
  if (const auto* counters = w.get_resource<EsWatchCounters>(); counters && counters->figures) {
    core::es::bump_es_watch_ticks(*counters->figures);
  }
  state->check.ran = state->reported.has_value();
  if (!topology_changed(w, state->check)) return;
  core::es::RecognizedTopology t = recognize_placed_board(w);
  if (const auto* counters = w.get_resource<EsWatchCounters>(); counters && counters->figures) {
    core::es::set_es_topology_gauges(*counters->figures, t.atoms.size(), t.diagnostics.size());
  }
  rewrite_recognized_loops(w, t);
  if (state->reported && *state->reported == t) return;

  const auto lines = topology_report_lines(t);
  for (const auto& line : lines) board::board_log(w, LogLevel::kInfo, fmt::format("[engine] ES {}", line));
  // Without a server there is nobody to tell; the log keeps the report.
  if (auto* links = w.get_resource<commands::ClientLinks>()) commands::send_log_lines(*links, lines);
  restyle_chests(w, t.atoms);
  state->reported = std::move(t);
}

}  // namespace vumo::engine::es
