#include "vumo/gui/panels/account_views.hpp"

namespace vumo::gui::panels {

void install_account_views(ecs::World& world) {
  world.init_resource<account::AccountBodies>().sign_in = draw_sign_in_layout;
  world.init_resource<account::OrgSwitcherBodies>().body = draw_org_switcher_body;
}

}  // namespace vumo::gui::panels
