#pragma once
// GuiClientPlugin: the client's core resources, observers and systems, added
// in every run, windowed and headless. Every resource is initialised only
// when absent, so a value put in before the plugin stays: the registry file
// of files::SwarmRegistryHandle too, which the connect sources then hold
// (without one, one is opened from the environment). JAXO_COMMS of exactly
// "0" leaves the voice room's state out.
//
// client_startup (Startup) decides whether the first swarm is dialled at
// once: not in the runs that connect on their own ("--headless-switch",
// "--headless-new-local"), and not while the login gate waits.

#include <optional>
#include <string>
#include <vector>

#include "vumo/base/log.hpp"
#include "vumo/ecs/app.hpp"
#include "vumo/gui/common/connection_records.hpp"

namespace vumo::gui::app {

// World resource: the process arguments, as the entry received them.
struct ProcessArgs {
  std::vector<std::string> args;
};

// World resource: the log the client's systems write their lines to.
struct GuiLog {
  base::Log log;
};

// Whether the voice room's state is made: JAXO_COMMS is not exactly "0".
bool comms_enabled();

void client_startup(ecs::World& world);

// Update: saves ui_config.toml when the preferred harness of UiCfg changes,
// then prints "[gui] saved harness preference '{}' for newly placed agents";
// the value read at start is not written back.
void persist_preferred_harness(ecs::World& world, ecs::Local<std::optional<std::string>> last);

class GuiClientPlugin final : public ecs::Plugin {
 public:
  void build(ecs::App& app) override;
  std::string name() const override { return "vumo_gui::GuiClientPlugin"; }
};

}  // namespace vumo::gui::app
