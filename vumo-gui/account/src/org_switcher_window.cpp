// The switcher's window: where it stands and its frame around its body.
#include "vumo/gui/account/org_switcher.hpp"
#include "vumo/gui/ui/frames.hpp"

namespace vumo::gui::account {

OrgSwitcherRequests draw_org_switcher_window(const OrgSwitcherSnapshot& snap, OrgSwitcherBody body) {
  OrgSwitcherRequests out;
  out.invite_email = snap.state.invite_email;
  out.invite_role = snap.state.invite_role;
  ui::Area window("org-switcher", {8, 32}, {340, 0}, ui::AreaStyle{theme::kSurface, theme::kAccent, 10}, true);
  out = body(snap);
  return out;
}

}  // namespace vumo::gui::account
