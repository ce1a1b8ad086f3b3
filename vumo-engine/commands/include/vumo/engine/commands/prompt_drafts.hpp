#pragma once
// Shared prompt drafts: at most one client edits a node's draft at a time.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "vumo/base/result.hpp"
#include "vumo/engine/commands/cmd_board.hpp"
#include "vumo/engine/commands/cmd_inbox.hpp"

namespace vumo::engine::commands {

inline constexpr size_t kDraftLabelMax = 64;
inline constexpr size_t kDraftTextMax = 16384;

// Node id -> the peer that holds its draft.
struct DraftAuthority {
  std::map<std::string, PeerId> holder;
};

// Records `peer` as holder unless a different, still connected peer holds it.
base::Result<void> check_draft_holder(DraftAuthority& a, const std::string& id, const PeerId& peer,
                                      const std::set<PeerId>& connected);
bool draft_held_by(const DraftAuthority& a, const std::string& id, const PeerId& peer);
bool release_draft_if_held(DraftAuthority& a, const std::string& id, const PeerId& peer);

// The draft commands; log lines for clients go to `lines`.
void acquire_draft(ecs::World& w, DraftAuthority& a, const PeerId& peer, const std::set<PeerId>& connected,
                   const net::cmd::AcquireDraft& c, std::vector<std::string>& lines);
void update_draft(ecs::World& w, DraftAuthority& a, const PeerId& peer, const net::cmd::UpdateDraft& c,
                  std::vector<std::string>& lines);
void release_draft(ecs::World& w, DraftAuthority& a, const PeerId& peer, const net::cmd::ReleaseDraft& c);

// When a link disconnects: releases every draft the peer held (owner and
// label cleared, text kept) and logs each.
void release_drafts_on_disconnect(ecs::World& w, DraftAuthority& a, const PeerId& peer);

}  // namespace vumo::engine::commands
