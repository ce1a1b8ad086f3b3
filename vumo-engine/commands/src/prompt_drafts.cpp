#include "vumo/engine/commands/prompt_drafts.hpp"

#include <fmt/format.h>

namespace vumo::engine::commands {

base::Result<void> check_draft_holder(DraftAuthority& a, const std::string& id, const PeerId& peer,
                                      const std::set<PeerId>& connected) {
  auto it = a.holder.find(id);
  if (it != a.holder.end() && it->second != peer && connected.count(it->second))
    return base::Err("draft {} is held by {}", id, it->second.text());
  a.holder[id] = peer;
  return base::Ok();
}

bool draft_held_by(const DraftAuthority& a, const std::string& id, const PeerId& peer) {
  auto it = a.holder.find(id);
  return it != a.holder.end() && it->second == peer;
}

bool release_draft_if_held(DraftAuthority& a, const std::string& id, const PeerId& peer) {
  if (!draft_held_by(a, id, peer)) return false;
  a.holder.erase(id);
  return true;
}

namespace {
std::optional<ecs::Entity> draft_entity(ecs::World& w, const std::string& id) {
  for (auto [e, nid, d] : w.view<const protocol::NodeId, const protocol::PromptDraft>())
    if (nid.value == id) return e;
  return std::nullopt;
}
void add_line(ecs::World& w, std::vector<std::string>& lines, std::string line) {
  board_log(w, LogLevel::kInfo, "[engine] " + line);
  lines.push_back(std::move(line));
}
}  // namespace

void acquire_draft(ecs::World& w, DraftAuthority& a, const PeerId& peer, const std::set<PeerId>& connected,
                   const net::cmd::AcquireDraft& c, std::vector<std::string>& lines) {
  auto e = draft_entity(w, c.id);
  if (!e) return add_line(w, lines, fmt::format("REJECT AcquireDraft {}: unknown or non-agent node", c.id));
  if (auto r = check_draft_holder(a, c.id, peer, connected); !r)
    return board_log(w, LogLevel::kInfo, fmt::format("[engine] REJECT AcquireDraft {}: {}", c.id, r.error()));
  protocol::PromptDraft next = *w.get<protocol::PromptDraft>(*e);
  next.owner = peer.client_id;
  next.label = clip_text(c.label, kDraftLabelMax);
  write_if_changed(w, *e, std::move(next));
  board_log(w, LogLevel::kInfo, fmt::format("[engine] APPLY AcquireDraft {} by {}", c.id, peer.text()));
}

void update_draft(ecs::World& w, DraftAuthority& a, const PeerId& peer, const net::cmd::UpdateDraft& c,
                  std::vector<std::string>& lines) {
  if (!draft_held_by(a, c.id, peer))
    return add_line(w, lines, fmt::format("REJECT UpdateDraft {}: {} does not hold the draft", c.id, peer.text()));
  auto e = draft_entity(w, c.id);
  if (!e) return add_line(w, lines, fmt::format("REJECT UpdateDraft {}: unknown or non-agent node", c.id));
  protocol::PromptDraft next = *w.get<protocol::PromptDraft>(*e);
  next.text = clip_text(c.text, kDraftTextMax);
  write_if_changed(w, *e, std::move(next));
}

void release_draft(ecs::World& w, DraftAuthority& a, const PeerId& peer, const net::cmd::ReleaseDraft& c) {
  const bool released = release_draft_if_held(a, c.id, peer);
  if (!released) return;
  if (auto e = draft_entity(w, c.id)) {
    protocol::PromptDraft next = *w.get<protocol::PromptDraft>(*e);
    next.owner = 0;
    next.label.clear();
    if (c.clear) next.text.clear();
    write_if_changed(w, *e, std::move(next));
  }
  board_log(w, LogLevel::kInfo,
            fmt::format("[engine] APPLY ReleaseDraft {} by {} (clear={})", c.id, peer.text(), c.clear));
}

void release_drafts_on_disconnect(ecs::World& w, DraftAuthority& a, const PeerId& peer) {
  std::vector<std::string> held;
  for (const auto& [id, holder] : a.holder)
    if (holder == peer) held.push_back(id);
  for (const auto& id : held) {
    a.holder.erase(id);
    if (auto e = draft_entity(w, id)) {
      protocol::PromptDraft next = *w.get<protocol::PromptDraft>(*e);
      next.owner = 0;
      next.label.clear();
      write_if_changed(w, *e, std::move(next));
    }
    board_log(w, LogLevel::kInfo, fmt::format("[engine] draft {}: owner {} disconnected — released", id, peer.text()));
  }
}

}  // namespace vumo::engine::commands
