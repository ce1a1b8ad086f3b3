#include "vumo/gui/panels/dictation_hooks.hpp"

#include "vumo/gui/panels/side_panel.hpp"
#include "vumo/gui/voice/dictation.hpp"

namespace vumo::gui::panels {

void add_dictation(ecs::App& app) {
  ecs::World& world = app.world();
  world.init_resource<voice::SttPanel>();
  auto& hooks = world.init_resource<SidePanelHooks>();
  hooks.deliver_dictation = [](ecs::World& w) { voice::poll_dictation(w.init_resource<voice::SttPanel>()); };
  hooks.toggle_dictation = [](ecs::World& w, const std::string& node_id) {
    voice::toggle_dictation(w.init_resource<voice::SttPanel>(), node_id);
  };
}

}  // namespace vumo::gui::panels
