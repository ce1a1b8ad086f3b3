#include "vumo/engine/commands/undo.hpp"

#include <fmt/format.h>

#include "vumo/engine/commands/cmd_placement.hpp"
#include "vumo/engine/commands/node_config.hpp"
#include "vumo/engine/commands/rename.hpp"

namespace vumo::engine::commands {

using base::Err;
namespace undo = net::undo;

void push_capped(std::deque<net::UndoOp>& list, net::UndoOp op) {
  list.push_back(std::move(op));
  while (list.size() > kJournalCap) list.pop_front();
}

void record_undo(UndoJournals& journals, const PeerId& peer, net::UndoOp op) {
  auto& j = journals.by_peer[peer];
  push_capped(j.undo, std::move(op));
  j.redo.clear();
}

void cleanup_journal_on_disconnect(UndoJournals& journals, const PeerId& peer) { journals.by_peer.erase(peer); }

std::string peer_label(const std::string& peer_text) {
  std::string digits;
  for (char c : peer_text)
    if (c >= '0' && c <= '9') digits.push_back(c);
  if (digits.size() > 4) digits = digits.substr(digits.size() - 4);
  return "peer-" + digits;
}

namespace {

std::string join(const std::vector<std::string>& ids, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i) out += sep;
    out += ids[i];
  }
  return out;
}

// Runs `one` for each id; fails only when every id failed.
template <class F>
base::Result<std::pair<std::vector<std::string>, std::string>> each_id(const std::vector<std::string>& ids, F one) {
  std::vector<std::string> done, errors;
  for (const auto& id : ids) {
    auto r = one(id);
    if (r)
      done.push_back(id);
    else
      errors.push_back(r.error());
  }
  if (done.empty() && !errors.empty()) return Err(join(errors, "; "));
  std::string suffix;
  if (!errors.empty()) suffix = fmt::format(" — {} skipped: {}", errors.size(), join(errors, "; "));
  return std::pair{std::move(done), std::move(suffix)};
}

using Out = base::Result<UndoApplied>;

struct Applier {
  const BoardCtx& b;
  const std::optional<std::string>& actor;

  Out operator()(const undo::Move& op) const {
    auto r = move_node(b, op.id, op.gx, op.gy);
    if (!r) return Err(r.error());
    return UndoApplied{undo::Move{op.id, r->first, r->second}, fmt::format("move {} -> ({},{})", op.id, op.gx, op.gy)};
  }
  Out operator()(const undo::DeletePlaced& op) const {
    auto r = each_id(op.ids, [&](const std::string& id) { return delete_node(b, id); });
    if (!r) return Err(r.error());
    return UndoApplied{undo::Restore{r->first}, fmt::format("delete [{}] (to trash){}", join(op.ids, ","), r->second)};
  }
  Out operator()(const undo::Restore& op) const {
    size_t dead = 0;
    auto r = each_id(op.ids, [&](const std::string& id) -> base::Result<void> {
      auto one = restore_from_trash(b, id, actor);
      if (!one) return Err(one.error());
      dead += *one;
      return base::Ok();
    });
    if (!r) return Err(r.error());
    std::string summary = fmt::format("restore [{}] from trash", join(op.ids, ","));
    if (dead > 0) summary += fmt::format(" ({} dead wire(s) skipped)", dead);
    return UndoApplied{undo::DeletePlaced{r->first}, summary + r->second};
  }
  Out operator()(const undo::Wire& op) const {
    auto r = wire_nodes(b, op.from, op.to, std::nullopt, actor.value_or("replay"));
    if (!r) return Err(r.error());
    return UndoApplied{undo::Unwire{op.from, op.to},
                       fmt::format("wire {} -> {} ({})", op.from, op.to, wire_kind_name(*r))};
  }
  Out operator()(const undo::Unwire& op) const {
    auto r = unwire_nodes(b, op.from, op.to);
    if (!r) return Err(r.error());
    return UndoApplied{undo::Wire{op.from, op.to}, fmt::format("unwire {} -> {}", op.from, op.to)};
  }
  Out operator()(const undo::SetAgent& op) const {
    auto r = apply_update_agent(b, op.id, AgentFields{op.name, op.system_prompt, op.projects});
    if (!r) return Err(r.error());
    return UndoApplied{undo::SetAgent{op.id, r->name, r->system_prompt, r->projects},
                       fmt::format("agent config {}", op.id)};
  }
  Out operator()(const undo::SetTrigger& op) const {
    auto r = apply_update_trigger(b, op.id, op.config, op.enabled);
    if (!r) return Err(r.error());
    return UndoApplied{undo::SetTrigger{op.id, r->first, r->second}, fmt::format("trigger config {}", op.id)};
  }
  Out operator()(const undo::SetPromptTemplate& op) const {
    auto r = apply_update_prompt_template(b, op.id, op.template_text);
    if (!r) return Err(r.error());
    return UndoApplied{undo::SetPromptTemplate{op.id, *r}, fmt::format("prompt template {}", op.id)};
  }
  Out operator()(const undo::SetDoc& op) const {
    auto r = update_doc_text(b, op.id, op.text, actor ? actor : std::optional<std::string>("replay"));
    if (!r) return Err(r.error());
    return UndoApplied{undo::SetDoc{op.id, *r}, fmt::format("doc {}", op.id)};
  }
  Out operator()(const undo::SetOrientation& op) const {
    auto r = set_orientation(b, op.id, op.orientation);
    if (!r) return Err(r.error());
    return UndoApplied{undo::SetOrientation{op.id, *r},
                       fmt::format("orientation {} -> {}", op.id, protocol::enum_name(op.orientation))};
  }
  Out operator()(const undo::SetPipeDir& op) const {
    auto r = set_pipe_direction(b, op.id, op.dir);
    if (!r) return Err(r.error());
    return UndoApplied{undo::SetPipeDir{op.id, *r},
                       fmt::format("pipe dir {} -> {}", op.id, protocol::enum_name(op.dir))};
  }
  Out operator()(const undo::Unplace& op) const {
    auto r = unplace_node(b, op.id);
    if (!r) return Err(r.error());
    return UndoApplied{undo::PlaceMat{op.id, r->first, r->second}, fmt::format("unplace {} (back to tray)", op.id)};
  }
  Out operator()(const undo::PlaceMat& op) const {
    auto r = apply_place_materialized(b, op.id, op.gx, op.gy);
    if (!r) return Err(r.error());
    return UndoApplied{undo::Unplace{op.id}, fmt::format("place materialized {} at ({},{})", op.id, op.gx, op.gy)};
  }
  Out operator()(const undo::RenameNode& op) const {
    auto r = apply_rename_node(b, op.id, op.name);
    if (!r) return Err(r.error());
    return UndoApplied{undo::RenameNode{op.id, r->old_name}, fmt::format("rename {} -> '{}'", op.id, op.name)};
  }
};

}  // namespace

base::Result<UndoApplied> apply_undo_op(const BoardCtx& b, const net::UndoOp& op,
                                        const std::optional<std::string>& actor) {
  return std::visit(Applier{b, actor}, op);
}

}  // namespace vumo::engine::commands
