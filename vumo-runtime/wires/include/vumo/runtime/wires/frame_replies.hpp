#pragma once
// FrameReplies: the answers a frame gives to outside requests (HTTP routes,
// webhooks), held until the frame's one chain commit. An answer that
// acknowledges a change leaves only once the change's chain events are on
// disk; when the commit fails it is replaced by its not-saved form (the
// route answers 503 with kChangeNotSaved), so no change is acknowledged on a
// sync that did not happen. Answers that claim nothing (refusals, reads)
// wait for the same commit and then go out unchanged.
//
//   answer_after_commit(w, std::move(r.reply), ApiPlaceReply{placed}, ApiPlaceReply{refused_503});
//
// The engine inserts the resource together with the system that commits the
// frame and then releases it; in a world without it (a system run on its
// own) the answers go out at once.

#include <optional>
#include <string_view>
#include <utility>

#include "vumo/base/held_replies.hpp"
#include "vumo/ecs/world.hpp"

namespace vumo::runtime::wires {

// The text of the 503 that replaces an acknowledgement whose commit failed.
inline constexpr std::string_view kChangeNotSaved = "change not saved: the event chain could not be written";

struct FrameReplies {
  base::HeldReplies held;
};

// Holds the answer for the frame's commit; `if_not_saved` is what the
// request gets instead when that commit fails (none: `answer` stands).
template <class T>
void answer_after_commit(ecs::World& w, base::ReplySender<T> to, T answer,
                         std::optional<T> if_not_saved = std::nullopt) {
  if (auto* frame = w.get_resource<FrameReplies>()) {
    frame->held.hold(std::move(to), std::move(answer), std::move(if_not_saved));
    return;
  }
  to.send(std::move(answer));
}

}  // namespace vumo::runtime::wires
