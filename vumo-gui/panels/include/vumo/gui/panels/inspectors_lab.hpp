#pragma once
// The lab inspector: what the judging machine holds (its slot and tray),
// the package under glass, who may judge it, where rejects leave, and the
// Approve and Reject controls that send one LabVerdict with the operator's
// note. Everything shown is read from the replicated board each frame.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/gui/panels/inspector_table.hpp"

namespace vumo::gui::panels {

// The lab's RecordCount bits: 1 an artifact under glass, 4 a judged Eval in
// the tray; no RecordCount reads as neither.
struct LabState {
  bool slot = false, tray = false;
  bool operator==(const LabState&) const = default;
};
LabState lab_state(std::optional<uint64_t> record_count);

// The "item_id" text of the "held" object of a "lab-slot" document.
std::optional<std::string> lab_subject(const std::optional<std::string>& doc_text);

// The names of the nodes wired into the lab, in wire order (any kind; a
// node wired twice is named twice); wires leaving the lab do not count.
std::vector<std::string> lab_judges(const BoardView& board, std::string_view lab_id);

// The first Loader on the row just south of the lab, under its footprint.
std::optional<std::string> lab_reject_loader(const BoardView& board, const BoardNode& lab);

// Both buttons and the note follow this one condition.
bool lab_verdict_enabled(LabState state, const std::optional<std::string>& subject);

// The verdict as the panel sends it: the note trimmed, channel "panel".
net::Cmd lab_verdict(const BoardNode& lab, net::EvalDispositionTag disposition, std::string_view note,
                     std::string subject);

void draw_lab_inspector(InspectorContext& ctx);

}  // namespace vumo::gui::panels
