#pragma once
// The side panel in the client's frame: the single selected node's
// inspector, else the selected wire's, in one right-hand panel. The frame
// reads the replicated board, keeps the edit buffers in step with it, draws
// the inspector and sends what the operator typed on the link's command
// channel once typing pauses (side_panel_model.hpp). Without a link nothing
// is sent and nothing typed is dropped: it goes when the link is back. In a
// frame that ends the client, dirty buffers are sent at once.
//
//   add_side_panel(app);          // resources and the UI-pass system
//   draw_side_panel(world);       // or call it from the chrome's own pass
//
// Tests and drivers call side_panel_frame with a board of their own.

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "vumo/ecs/app.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/panels/inspector_table.hpp"
#include "vumo/gui/panels/inspectors.hpp"
#include "vumo/gui/panels/inspectors_agent.hpp"
#include "vumo/gui/panels/side_panel_model.hpp"

namespace vumo::gui::panels {

// Below the top bar.
inline constexpr float kSidePanelTop = 36.0f;

// World resource: what other rooms plug into the frame. Dictation comes with
// the voice room; until then all are empty, the shortcut and the microphone
// button do nothing and the button is drawn only with a speech-to-text key.
struct SidePanelHooks {
  std::function<void(ecs::World&)> deliver_dictation;
  std::function<void(ecs::World&, const std::string& node_id)> toggle_dictation;
  // The dictation state as the button shows it for a node.
  std::function<DictationView(ecs::World&, const std::string& node_id)> dictation_view;
  // Hands out the finished transcript of a node (and clears it).
  std::function<std::optional<std::string>(ecs::World&, const std::string& node_id)> take_dictation_transcript;
  // Sets the dictation's status text; an empty one clears it.
  std::function<void(ecs::World&, const std::string& status)> dictation_status;
  // Opens the desktop's sound settings (the microphone notice's click).
  std::function<void(ecs::World&)> open_mic_settings;
};

struct SidePanelInput {
  const std::set<std::string>& selection;
  std::optional<std::pair<std::string, std::string>> selected_wire;  // source, target
  NodeLookup lookup;
  const BoardView& board;
  bool can_send = false;
  Clock::time_point now;
  std::span<const ShortcutKey> keys;
  const DatasetBrowser* datasets = nullptr;
  VaultPanel* vault = nullptr;
  std::optional<std::string> engine_api_base{};
  AgentPanelEnv* agent = nullptr;  // what the agent and context views read and hand back
};

struct SidePanelOutput {
  PanelIntents intents;
  std::optional<Inspector> inspector;  // the node inspector drawn
  bool wire = false;                   // the wire inspector drawn
  float width = 0;                     // the panel's width, when drawn
  bool no_node = false;                // the no-node path ran (the terminal's flags are cleared)
  std::optional<std::string> toggle_dictation;
};

// Steps of one frame over an ImGui frame in progress.
SidePanelOutput side_panel_frame(NodeEdit& edit, PromptDrafts& drafts, const SidePanelInput& in);

// The canvas's OpenTerminal (the agent's TERMINAL tab, its terminal taking
// the keys) and TypeIntoTerminal (cleaned text typed into a started
// session) intents, taken from its outbox.
void take_terminal_intents(ecs::World& world);

// The system: nothing while no GUI frame is open.
void draw_side_panel(ecs::World& world);
// Its name in PostUpdate, for the systems drawn before or after it.
inline constexpr std::string_view kSidePanelSystem = "draw_side_panel";
void add_side_panel(ecs::App& app);

}  // namespace vumo::gui::panels
