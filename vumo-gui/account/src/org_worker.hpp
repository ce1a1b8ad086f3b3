#pragma once
// What the organisation windows' workers share: the call every request of a
// signed-in operator makes, and the start of one worker that sends its one
// event tagged with the sign-in epoch it began in.

#include <cstdint>
#include <stop_token>
#include <utility>

#include "vumo/base/channel.hpp"
#include "vumo/base/result.hpp"
#include "vumo/gui/account/auth.hpp"
#include "vumo/gui/account/org_requests.hpp"
#include "vumo/gui/common/workers.hpp"

namespace vumo::gui::account {

// The control-plane base and the session's token; an error signed out or
// when the base is refused.
inline base::Result<ControlPlaneCall> control_plane_call(const Auth& auth) {
  if (!auth.session) return base::Err("not signed in");
  auto base = auth_base_url();
  if (!base) return base::Err(base.error());
  return ControlPlaneCall{std::move(*base), auth.session->access_jwt};
}

template <class Event, class Work>
void start_org_worker(const base::Sender<Event>& tx, uint64_t epoch, ControlPlaneCall call, Work work) {
  common::spawn_worker("gui-org", [tx, epoch, call = std::move(call), work = std::move(work)](std::stop_token) {
    (void)tx.send(Event{epoch, work(call)});
  });
}

}  // namespace vumo::gui::account
