#include <algorithm>

#include <fmt/format.h>

#include "vumo/core/strict_json.hpp"
#include "vumo/gui/panels/held_doc_view.hpp"
#include "vumo/gui/panels/inspectors.hpp"
#include "vumo/gui/panels/inspectors_lab.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/text.hpp"

namespace vumo::gui::panels {
namespace {

std::string_view closing_line(LabState s) {
  if (s.slot && s.tray) return "pipelining \u2014 a verdict now is RETAINED and lands after the loader unloads";
  if (s.slot) return "the door hears the click; its sentences land in the log, verbatim";
  if (s.tray) return "tray: judged Eval awaiting the loader";
  return "nothing under glass \u2014 wire a belt + jaxo in";
}

void draw_machine(LabState s) {
  caption("MACHINE");
  if (!s.slot && !s.tray) ui::text("dark \u2014 nothing to judge", theme::kTextMuted, 11);
  if (s.slot) ui::text("\u25A0 slot: artifact AWAITING JUDGMENT", theme::kHeat, 11);
  if (s.tray) ui::text("\u25C6 tray: judged Eval awaiting pickup", theme::kGold, 11);
  if (s.slot && s.tray) ui::text("pipelining \u2014 healthy-busy, not a jam", theme::kTextMuted, 9);
}

}  // namespace

LabState lab_state(std::optional<uint64_t> record_count) {
  const uint64_t bits = record_count.value_or(0);
  return {(bits & 1) != 0, (bits & 4) != 0};
}

std::optional<std::string> lab_subject(const std::optional<std::string>& doc_text) {
  if (!doc_text || doc_text->size() > kMaxDocumentBytes) return std::nullopt;
  auto doc = core::parse_json_bounded(*doc_text);
  if (!doc || !doc->is_object()) return std::nullopt;
  const auto role = doc->find("role");
  if (role == doc->end() || !role->is_string() || role->get<std::string>() != "lab-slot") return std::nullopt;
  const auto held = doc->find("held");
  if (held == doc->end() || !held->is_object()) return std::nullopt;
  const auto item = held->find("item_id");
  if (item == held->end() || !item->is_string()) return std::nullopt;
  return item->get<std::string>();
}

std::vector<std::string> lab_judges(const BoardView& board, std::string_view lab_id) {
  std::vector<std::string> out;
  for (const BoardWire& wire : board.wires()) {
    if (wire.to_id != lab_id) continue;
    if (const auto from = board.node(wire.from_id)) out.push_back(from->name());
  }
  return out;
}

std::optional<std::string> lab_reject_loader(const BoardView& board, const BoardNode& lab) {
  const int64_t w = std::max(lab.w(), 1), h = std::max(lab.h(), 1);
  for (const BoardNode& node : board.nodes()) {
    if (node.kind() != NodeKind::Loader) continue;
    if (int64_t{node.gy()} != int64_t{lab.gy()} + h) continue;
    if (int64_t{node.gx()} >= int64_t{lab.gx()} && int64_t{node.gx()} < int64_t{lab.gx()} + w) return node.name();
  }
  return std::nullopt;
}

bool lab_verdict_enabled(LabState state, const std::optional<std::string>& subject) {
  return state.slot && subject.has_value();
}

net::Cmd lab_verdict(const BoardNode& lab, net::EvalDispositionTag disposition, std::string_view note,
                     std::string subject) {
  net::cmd::LabVerdict v;
  v.lab_id = lab.id();
  v.disposition = disposition;
  v.note = std::string(trim_space(note));
  v.channel = "panel";
  v.subject_item_id = std::move(subject);
  return v;
}

void draw_lab_inspector(InspectorContext& ctx) {
  const BoardNode& lab = ctx.node;
  const LabState state = lab_state(lab.value<protocol::RecordCount>());
  const std::optional<std::string> subject = lab_subject(lab.value<protocol::DocText>());
  const bool enabled = lab_verdict_enabled(state, subject);

  ui::text("\U0001F52C LAB", theme::kGold, 13);
  ui::text("the factory improves itself here", theme::kTextMuted, 9);
  ui::spacing(6);
  name_field(ctx.edit, ctx.focus, ctx.now);
  ui::separator_spaced(6);
  draw_machine(state);
  ui::spacing(6);
  if (const auto* doc = lab.get<protocol::DocText>()) {
    draw_held_doc_view(doc->value, "lab-artifact", ctx.out);
    ui::spacing(6);
  }
  caption("MAY JUDGE HERE (wired in \u2014 any wire kind grants invoke)");
  const std::vector<std::string> judges = lab_judges(ctx.board, lab.id());
  for (const std::string& judge : judges) ui::text("\u2696 " + judge, theme::kGold, 10);
  if (judges.empty())
    ui::text("no wired judges \u2014 wire a script/agent in to grant invoke", theme::kTextMuted, 10, true);
  ui::spacing(6);
  caption("REJECT LANE (south face)");
  if (const auto loader = lab_reject_loader(ctx.board, lab))
    ui::text(fmt::format("rejects leave south via loader '{}' \u2014 follow its belt to see their fate (rework or "
                         "graveyard)",
                         *loader),
             theme::kRefusal, 10, true);
  else
    ui::text("UNWIRED \u2014 rejects will jam this lab until a jaxo is placed on the south face", theme::kRefusal, 10,
             true);
  ui::separator_spaced(6);
  caption("DISPOSITION");
  const std::string note_key = "lab-verdict-note" + lab.id();
  std::string note = ui::text_memory(note_key);
  std::optional<net::EvalDispositionTag> chosen;
  if (ui::sized_button("\u2714 Approve",
                       {.enabled = enabled, .text_colour = theme::kOnApprove, .fill = theme::kApproveFill}))
    chosen = net::EvalDispositionTag::Approve;
  ui::same_line();
  if (ui::sized_button("\u2716 Reject",
                       {.enabled = enabled, .text_colour = theme::kOnReject, .fill = theme::kRejectFill}))
    chosen = net::EvalDispositionTag::Reject;
  ui::FieldOptions look;
  look.hint = "note (travels with the verdict \u2014 the gold)";
  look.enabled = enabled;
  ctx.focus = ui::text_field("##lab-note", note, look).focused || ctx.focus;
  if (chosen && enabled && subject) {
    ctx.out.cmds.push_back(lab_verdict(lab, *chosen, note, *subject));
    note.clear();
  }
  ui::set_text_memory(note_key, note);
  ui::spacing(6);
  ui::text(closing_line(state), theme::kTextMuted, 9, true);
}

}  // namespace vumo::gui::panels
