#include "vumo/gui/panels/side_panel.hpp"
#include "vumo/gui/panels/side_panel_clear.hpp"
#include "vumo/gui/panels/tool_type_picker.hpp"

#include <cstdlib>
#include <utility>

#include "vumo/ecs/events.hpp"
#include "vumo/gui/canvas/canvas_systems.hpp"
#include "vumo/gui/canvas/receivers.hpp"
#include "vumo/gui/panels/records_preview.hpp"
#include "vumo/gui/common/open_url.hpp"
#include "vumo/gui/common/model_catalogue.hpp"
#include "vumo/gui/common/single_entity.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/gui/files/ui_config.hpp"
#include "vumo/gui/hosting/sessions.hpp"
#include "vumo/gui/terminals/spectate.hpp"
#include "vumo/gui/panels/vault_panel.hpp"
#include "vumo/gui/connection/status_systems.hpp"
#include "vumo/gui/terminals/term_input.hpp"
#include "vumo/gui/ui/window_input.hpp"
#include "vumo/gui/ui/frames.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/transport/plugin.hpp"

namespace vumo::gui::panels {
namespace {

namespace pc = protocol;

std::optional<ecs::Entity> the_link(ecs::World& world) {
  return common::single_entity(world.view<const net::LinkClientConn>());
}

std::optional<std::string> engine_api_base(ecs::World& world) {
  const auto* api = world.get_resource<connection::OperatorApi>();
  if (api == nullptr) return std::nullopt;
  if (const auto* target = std::get_if<connection::OperatorApiTarget>(&api->target)) return target->base_url;
  return std::nullopt;
}

bool exiting(ecs::World& world) {
  const auto* exits = world.get_resource<ecs::Events<ecs::AppExit>>();
  return exits != nullptr && !exits->this_frame().empty();
}

std::vector<ShortcutKey> shortcut_keys(ecs::World& world) {
  std::vector<ShortcutKey> out;
  const auto* input = world.get_resource<ui::WindowInput>();
  if (input == nullptr) return out;
  for (const auto& event : input->keys)
    if (const auto* k = std::get_if<ui::KeyPress>(&event))
      out.push_back({k->key, k->pressed, k->repeat, k->ctrl, k->shift});
  return out;
}

// Files dropped over the vault inspector as it was last drawn (grown by 8
// points) are the vault's .env imports, not the board's.
void take_vault_drops(ecs::World& world, VaultPanel* vault) {
  auto* drops = world.get_resource<canvas::CanvasDrops>();
  if (vault == nullptr || drops == nullptr || drops->files.empty() || !drops->claim) return;
  const auto pointer = ui::pointer_state().pos;
  if (!pointer || !drops->claim->contains(*pointer)) return;
  for (auto& file : drops->files) vault->dropped.push_back(std::move(file));
  drops->files.clear();
}

void claim_vault_drops(ecs::World& world, VaultPanel* vault, bool drawn) {
  auto* drops = world.get_resource<canvas::CanvasDrops>();
  if (drops == nullptr) return;
  if (drawn && vault != nullptr && vault->view_rect)
    drops->claim = vault->view_rect->grown(8);
  else
    drops->claim.reset();
}

void draw_node(const BoardNode& node, NodeEdit& edit, const SidePanelInput& in, SidePanelOutput& out) {
  const InspectorRow& row = inspector_row(node.kind());
  if (row.draw == nullptr) return;
  bool focus = false;
  {
    ui::SidePanel panel(row.min_width, row.initial_width, kSidePanelTop);
    out.width = panel.width();
    InspectorContext ctx{node,     in.board,           edit,    focus, out.intents, in.now, in.datasets,
                         in.vault, in.engine_api_base, in.agent};
    row.draw(ctx);
  }
  out.inspector = row.inspector;
  auto cmds = finish_side_panel(edit, node, focus, in.can_send, in.now);
  for (auto& c : cmds) out.intents.cmds.push_back(std::move(c));
}

void draw_wire(const SidePanelInput& in, SidePanelOutput& out) {
  if (!in.selected_wire) return;
  const auto& [from, to] = *in.selected_wire;
  auto source = in.lookup(from);
  auto target = in.lookup(to);
  if (!source || !target) return;
  WirePanel panel{std::move(*source), std::move(*target), wire_kind_between(in.board.wires(), from, to),
                  wire_kind_between(in.board.wires(), to, from)};
  ui::SidePanel frame(kWireMinWidth, kWireInitialWidth, kSidePanelTop);
  out.width = frame.width();
  draw_wire_inspector(panel, out.intents);
  out.wire = true;
}

}  // namespace

SidePanelOutput side_panel_frame(NodeEdit& edit, PromptDrafts& drafts, const SidePanelInput& in) {
  SidePanelOutput out;
  const auto on_board = [&](std::string_view id) { return in.board.node(id).has_value(); };
  PanelPrepare prep = prepare_side_panel(edit, drafts, in.selection, in.lookup, on_board, in.can_send, in.now);
  out.intents.cmds = std::move(prep.cmds);
  if (prep.node) {
    if (dictation_shortcut(prep.node->kind(), in.keys)) out.toggle_dictation = prep.node->id();
    draw_node(*prep.node, edit, in, out);
    return out;
  }
  for (auto& c : leave_node(edit, in.lookup, in.can_send, in.now)) out.intents.cmds.push_back(std::move(c));
  out.no_node = true;
  draw_wire(in, out);
  return out;
}

namespace {

bool copy_chord(std::span<const ShortcutKey> keys) {
  for (const auto& k : keys)
    if (k.pressed && k.ctrl && k.shift && k.key == 'C') return true;
  return false;
}

// The agent inspector's view of the world for this frame.
AgentPanelEnv agent_env(ecs::World& world, SidePanelHooks& hooks, const std::set<std::string>& selection,
                        const BoardView& board, std::span<const ShortcutKey> keys, bool can_send) {
  AgentPanelEnv env;
  env.tabs = &world.init_resource<AgentTabs>();
  env.drafts = &world.init_resource<PromptDrafts>();
  env.sessions = world.get_resource<hosting::Sessions>();
  env.spectate = world.get_resource<terminals::SpectateViews>();
  env.term_ui = &world.init_resource<terminals::TermUi>();
  env.copy_command = copy_chord(keys);
  if (const auto* id = world.get_resource<connection::LocalClientId>()) env.local_client_id = id->value;
  if (const char* user = std::getenv("VUMO_USER"); user != nullptr) env.vumo_user = std::string(user);
  if (auto* cfg = world.get_resource<files::UiCfg>()) {
    env.preferred_harness = &cfg->config.preferred_harness;
    env.term_look = term_look_of(cfg->config);
  }
  env.catalogue = world.init_resource<common::ModelCatalogue>().snapshot();
  env.can_send = can_send;
  if (selection.size() == 1) {
    const std::string& id = *selection.begin();
    // The agent and context inspectors, the two that dictate, show the
    // microphone and take their node's transcript from here.
    const auto node = board.node(id);
    const bool dictates = node && (node->kind() == NodeKind::Agent || node->kind() == NodeKind::Context);
    if (hooks.dictation_view && dictates) {
      env.dictation = hooks.dictation_view(world, id);
    } else if (const char* key = std::getenv("ELEVENLABS_API_KEY"); key != nullptr && *key != 0) {
      env.dictation.available = env.dictation.have_key = true;
    }
    if (hooks.take_dictation_transcript && dictates) env.transcript = hooks.take_dictation_transcript(world, id);
  }
  return env;
}

}  // namespace

void take_terminal_intents(ecs::World& world) {
  auto* state = world.get_resource<canvas::CanvasState>();
  if (state == nullptr || state->outbox.empty()) return;
  std::vector<canvas::CanvasIntent> kept;
  for (auto& intent : state->outbox) {
    if (const auto* open = std::get_if<canvas::intent::OpenTerminal>(&intent)) {
      world.init_resource<AgentTabs>().tabs[open->agent_id] = 0;
      state->model.ui.selection = {open->agent_id};
      auto& term_ui = world.init_resource<terminals::TermUi>();
      term_ui.agent = open->agent_id;
      term_ui.focused = true;
    } else if (const auto* type = std::get_if<canvas::intent::TypeIntoTerminal>(&intent)) {
      auto* sessions = world.get_resource<hosting::Sessions>();
      hosting::AgentSession* s = sessions != nullptr ? sessions->find(type->agent_id) : nullptr;
      if (s != nullptr && s->started)
        (void)hosting::write_pty(*s, type->agent_id, hosting::terminal_safe_text(type->text));
    } else {
      kept.push_back(std::move(intent));
    }
  }
  state->outbox = std::move(kept);
}

namespace {

void draw_side_panel_now(ecs::World& world) {
  auto& hooks = world.init_resource<SidePanelHooks>();
  if (hooks.deliver_dictation) hooks.deliver_dictation(world);
  const auto* canvas = world.get_resource<canvas::CanvasState>();
  if (canvas == nullptr) return;
  const std::set<std::string> selection = canvas->model.ui.selection;
  const auto wire = canvas->model.ui.selected_wire;
  const auto link = the_link(world);
  const Clock::time_point now = Clock::now();
  const BoardView board(world);
  const std::vector<ShortcutKey> keys = shortcut_keys(world);
  auto& edit = world.init_resource<NodeEdit>();
  auto& drafts = world.init_resource<PromptDrafts>();
  auto* vault = world.get_resource<VaultPanel>();
  take_vault_drops(world, vault);
  auto* datasets = world.get_resource<DatasetBrowser>();
  SidePanelInput in{selection,
                    wire,
                    [&board](std::string_view id) { return board.node(id); },
                    board,
                    link.has_value(),
                    now,
                    keys,
                    datasets,
                    vault,
                    engine_api_base(world)};
  AgentPanelEnv env = agent_env(world, hooks, selection, board, keys, link.has_value());
  in.agent = &env;
  SidePanelOutput out = side_panel_frame(edit, drafts, in);
  if (env.dismiss_dictation_error && hooks.dictation_status) hooks.dictation_status(world, "");
  if (env.open_mic_settings && hooks.open_mic_settings) hooks.open_mic_settings(world);
  if (env.dictation_status && hooks.dictation_status) hooks.dictation_status(world, *env.dictation_status);
  if (env.toggle_dictation && selection.size() == 1) out.toggle_dictation = *selection.begin();
  claim_vault_drops(world, vault, out.inspector == Inspector::Vault);
  const float cover = out.inspector || out.wire ? out.width : 0;
  world.init_resource<canvas::CanvasCover>().right = cover;
  keep_selection_clear(world, cover);
  const auto* log = world.get_resource<canvas::CanvasLog>();
  if (vault != nullptr && vault->status != vault->logged_status) {
    vault->logged_status = vault->status;
    if (log != nullptr && !vault->status.empty()) log->log.info("[vault] {}: {}", vault->scope, vault->status);
  }
  if (link && exiting(world))
    for (auto& c : flush_edit_buffers(edit, in.lookup, now)) out.intents.cmds.push_back(std::move(c));
  if (out.no_node) world.init_resource<terminals::TermUi>().focused = false;
  if (out.intents.open_url)
    if (auto opened = common::open_url(*out.intents.open_url); !opened && log != nullptr)
      log->log.error("[gui] {}", opened.error());
  if (out.intents.records && datasets != nullptr) apply_records_intent(*datasets, *out.intents.records);
  if (out.toggle_dictation && hooks.toggle_dictation) hooks.toggle_dictation(world, *out.toggle_dictation);
  if (!link) return;
  std::vector<net::Cmd> cmds = std::exchange(edit.unsent, {});
  for (auto& c : out.intents.cmds) cmds.push_back(std::move(c));
  for (const auto& cmd : cmds) {
    if (auto sent = replication::send_message(world, *link, net::kCmdChannel, cmd); !sent && log != nullptr)
      log->log.error("[gui] command {} not sent: {}", net::cmd_name(cmd), sent.error());
  }
}

}  // namespace

void draw_side_panel(ecs::World& world) {
  const bool drawing = ui::frame_in_progress();
  if (drawing) {
    // The terminal is named again only if this frame draws it.
    auto& term_ui = world.init_resource<terminals::TermUi>();
    term_ui.agent.reset();
    term_ui.rect.reset();
  }
  take_terminal_intents(world);
  if (!drawing) return;
  draw_side_panel_now(world);
}

void add_side_panel(ecs::App& app) {
  app.init_resource<NodeEdit>();
  app.init_resource<PromptDrafts>();
  app.init_resource<AgentTabs>();
  app.init_resource<SidePanelHooks>();
  app.init_resource<VaultPanel>();
  app.init_resource<DatasetBrowser>();
  app.add_system(ecs::Update, "refresh_dataset_browser_target", refresh_dataset_browser_target);
  app.add_system(ecs::Update, "drain_records_inbox", drain_records_inbox_system);
  app.add_system(ecs::Update, "refresh_vault_panel_target", refresh_vault_panel_target);
  // Before the link's send, so a commit made in the frame that ends the
  // client still leaves with it.
  app.add_systems(
      ecs::PostUpdate,
      ecs::make_system(std::string(kSidePanelSystem), draw_side_panel).before(transport::TransportPass::Send));
  app.add_systems(ecs::PostUpdate,
                  ecs::make_system("draw_tool_popup", draw_tool_popup).before(transport::TransportPass::Send));
}

}  // namespace vumo::gui::panels
