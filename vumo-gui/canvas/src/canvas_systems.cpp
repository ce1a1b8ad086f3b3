#include "vumo/gui/canvas/canvas_systems.hpp"

#include "vumo/gui/common/single_entity.hpp"
#include "vumo/gui/account/access_token.hpp"
#include "vumo/gui/account/blueprint_panel.hpp"
#include "vumo/gui/account/blueprints.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/canvas/avatar_input.hpp"
#include "vumo/gui/canvas/board_paint.hpp"
#include "vumo/gui/ui/redraw_ask.hpp"
#include "vumo/gui/canvas/camera_view.hpp"
#include "vumo/gui/canvas/draw_helpers.hpp"
#include "vumo/gui/canvas/export.hpp"
#include "vumo/gui/canvas/receivers.hpp"
#include "vumo/gui/connection/connect_systems.hpp"
#include "vumo/gui/files/selection_swarm.hpp"
#include "vumo/gui/connection/swarm_switch.hpp"
#include "vumo/gui/files/ui_config.hpp"
#include "vumo/gui/hosting/sessions.hpp"
#include "vumo/gui/canvas/drag.hpp"
#include "vumo/gui/ui/buttons.hpp"
#include "vumo/gui/ui/fields.hpp"
#include "vumo/gui/ui/layout.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/window_input.hpp"
#include "vumo/gui/ui/text.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/replication/replication.hpp"
#include "vumo/ecs/time.hpp"
#include <algorithm>
#include <cmath>

namespace vumo::gui::canvas {
namespace {

// The agents whose start here left nothing running, with what stopped it.
std::map<std::string, std::string> failed_starts(const ecs::World& world) {
  std::map<std::string, std::string> out;
  if (const auto* sessions = world.get_resource<hosting::Sessions>())
    for (const auto& [id, s] : sessions->by_id)
      if (auto failure = hosting::failed_start(s)) out.emplace(id, hosting::failed_start_word(*failure));
  return out;
}

namespace pc = protocol;

// Below the logo bar.
constexpr float kTopBar = 36.0f;

std::optional<ecs::Entity> the_link(ecs::World& world) {
  return common::single_entity(world.view<const net::LinkClientConn>());
}

// Writes the local cursor's components only where they changed, so
// replication carries only changes.
void publish_cursor(ecs::World& world, const CursorView& view) {
  const auto cursor = common::single_entity(world.view<const pc::CursorPos>().without<replication::Replicated>());
  if (!cursor) return;
  const ecs::Entity e = *cursor;
  if (view.pos) {
    const auto* now = world.get<pc::CursorPos>(e);
    if (std::abs(now->x - (*view.pos)[0]) > 0.01f || std::abs(now->y - (*view.pos)[1]) > 0.01f)
      world.insert(e, pc::CursorPos{(*view.pos)[0], (*view.pos)[1]});
  }
  const auto* drag = world.get<pc::CursorDrag>(e);
  if (drag == nullptr || drag->value != view.drag) world.insert(e, pc::CursorDrag{view.drag});
  const auto* marquee = world.get<pc::CursorMarquee>(e);
  if (marquee == nullptr || marquee->value != view.marquee) world.insert(e, pc::CursorMarquee{view.marquee});
}

// The camera drifts toward the predicted avatar, a tenth of the way a frame.
void follow_avatar(ecs::World& world, CanvasState& state, const CanvasFrame& frame) {
  const auto avatar = common::single_entity(world.view<const pc::AvatarPos>().with<replication::Predicted>());
  if (!avatar) return;
  const auto* pos = world.get<pc::AvatarPos>(*avatar);
  Cam& cam = state.model.cam;
  const float w = frame.canvas.max.x - frame.canvas.min.x, h = frame.canvas.max.y - frame.canvas.min.y;
  cam.pan_x += (w / 2 - pos->x * frame.cell * cam.zoom - cam.pan_x) * 0.1f;
  cam.pan_y += (h / 2 - pos->y * frame.cell * cam.zoom - cam.pan_y) * 0.1f;
}

// The part of `canvas` the side panel leaves, as it was last drawn.
Rect uncovered(ecs::World& world, Rect canvas) {
  canvas.max.x = std::max(canvas.min.x, canvas.max.x - world.init_resource<CanvasCover>().right);
  return canvas;
}

// The frame the toolkit's input makes this frame: the pointer with the
// modifiers as the system holds them, the window's keys, the drops no panel
// claims, the board's cell size and the bottom chrome's strip.
CanvasFrame toolkit_frame(ecs::World& world, const ui::PointerState& ps) {
  const ui::Vec2 display = ui::display_size();
  CanvasFrame frame;
  frame.canvas = Rect{{0, kTopBar}, display};
  frame.pointer = ps;
  if (const auto& cover = world.init_resource<CanvasCover>(); cover.bottom > 0)
    frame.tools = Rect{{0, display.y - cover.bottom}, {std::max(display.x - cover.right, 0.0f), display.y}};
  if (const auto* os = world.get_resource<SystemModifiers>(); os != nullptr && world.has_resource<CanvasState>()) {
    auto& memory = world.get_resource<CanvasState>()->modifier_memory;
    const auto keys = reconcile_modifiers(memory, {ps.shift, ps.ctrl, ps.alt}, os->keys);
    if (keys.line)
      if (const auto* log = world.get_resource<CanvasLog>()) log->log.info("{}", *keys.line);
    frame.pointer.shift = keys.used.shift;
    frame.pointer.ctrl = keys.used.cmd;
    frame.pointer.alt = keys.used.alt;
  }
  if (const auto* input = world.get_resource<ui::WindowInput>()) frame.keys = input->keys;
  if (auto* drops = world.get_resource<CanvasDrops>();
      drops != nullptr && !(drops->claim && ps.pos && drops->claim->contains(*ps.pos)))
    frame.drops = std::exchange(drops->files, {});
  if (const auto* cfg = world.get_resource<files::UiCfg>()) frame.cell = board_cell_points(cfg->config);
  return frame;
}

void step_canvas_frame(ecs::World& world) {
  world.init_resource<CanvasPointer>().shape.reset();
  auto& held = world.init_resource<CanvasDrawFrame>();
  held.frame.reset();
  // The graph view takes the central area and the pointer instead.
  if (world.init_resource<ViewMode>().value == 1) return;
  const ui::PointerState ps = ui::pointer_state();
  CanvasFrame frame = toolkit_frame(world, ps);
  terminals::UiClipboard clipboard;
  const auto step = run_canvas_frame(world, frame, &clipboard);
  if (!step) return;
  auto* state = world.get_resource<CanvasState>();
  // Over another window the toolkit's own shapes hold.
  if (frame.pointer.pos && !ps.over_window)
    world.get_resource<CanvasPointer>()->shape = canvas_pointer_shape(state->model.ui, step->hovered);
  const float now = world.init_resource<CanvasClock>().seconds(frame.now);
  // Shots heard since the last frame stop at what the board holds now.
  take_bug_hits(state->shots, world.init_resource<BugFx>().hits, now);
  if (auto& shots = world.init_resource<ShotFx>().shots; !shots.empty()) {
    const auto* local = world.get_resource<connection::LocalClientId>();
    take_remote_shots(state->shots, shots, local != nullptr ? std::optional<uint64_t>(local->value) : std::nullopt,
                      shot_world(state->board.rows, gather_bugs(world)), now);
  }
  if (auto shot = step_local_avatar(world, *state, frame, now))
    if (auto link = the_link(world))
      if (auto sent = replication::send_message(world, *link, net::kCmdChannel, *shot); !sent)
        if (const auto* log = world.get_resource<CanvasLog>()) log->log.error("[gui] shot not sent: {}", sent.error());
  // The engine sends the bugs near what the camera shows, as the step left it.
  report_camera_view(world, camera_view_of(Mapping::of(frame.canvas, state->model.cam, frame.cell), frame.canvas));
  // The draw needs none of what the step took.
  frame.keys.clear();
  frame.drops.clear();
  held.frame = std::move(frame);
  held.over_window = ps.over_window;
}

void draw_canvas_frame(ecs::World& world) {
  const auto* held = world.get_resource<CanvasDrawFrame>();
  auto* state = world.get_resource<CanvasState>();
  if (held == nullptr || !held->frame || state == nullptr) return;
  const CanvasFrame& frame = *held->frame;
  const ui::Vec2 display = ui::display_size();
  BoardPaint board;
  board.canvas = frame.canvas;
  board.cover = world.init_resource<CanvasCover>().right;
  board.now = frame.now;
  board.nodes.now = world.init_resource<CanvasClock>().seconds(frame.now);
  const bool avatar_mode = world.init_resource<ViewMode>().value == 2;
  board.nodes.map = Mapping::of(frame.canvas, state->model.cam, frame.cell);
  // The background list shows the whole display, the strip under the top bar
  // included.
  board.nodes.visible = Rect{{0, 0}, display};
  board.index = &state->index;
  board.nodes.zoom = state->model.cam.zoom;
  board.nodes.epoch_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  board.nodes.selected = state->model.ui.selection;
  board.nodes.selected.insert(state->last.marquee_preview.begin(), state->last.marquee_preview.end());
  board.nodes.hovered = state->last.hovered;
  board.nodes.failed_starts = failed_starts(world);
  board.selected_wire = state->model.ui.selected_wire;
  if (frame.pointer.pos && frame.canvas.contains(*frame.pointer.pos) && !held->over_window) {
    const auto palette = build_palette_items(world.init_resource<Catalog>());
    board.ghost =
        placement_preview(state->model.ui, palette, state->board.rows, board.nodes.map.cell_at(*frame.pointer.pos));
    board.pointer = frame.pointer.pos;
  }
  // While the button is held the moving nodes show where they land, selected.
  std::vector<NodeRow> shown;
  std::span<const NodeRow> rows = state->board.rows;
  const UiState& ui = state->model.ui;
  if (ui.dragging && frame.pointer.pos) {
    if (auto landing = drag_landing(ui, rows, board.nodes.map.cell_at(*frame.pointer.pos))) {
      board.ghost = landing_ghost(rows, *landing);
      shown.assign(rows.begin(), rows.end());
      show_landing(shown, *landing);
      rows = shown;
      board.nodes.selected.insert(landing->moving.begin(), landing->moving.end());
    }
  }
  if (ui.wire_from && frame.pointer.pos)
    board.wire_line = wire_preview(rows, *ui.wire_from, board.nodes.map.grid_at(*frame.pointer.pos));
  if (ui.notice && frame.now < ui.notice->until) board.notice = ui.notice->text;
  if (state->model.ui.marquee && frame.pointer.pos)
    board.marquee =
        std::array<std::array<float, 2>, 2>{*state->model.ui.marquee, board.nodes.map.grid_at(*frame.pointer.pos)};
  if (const auto* cfg = world.get_resource<files::UiCfg>()) {
    const auto& g = cfg->config.grid_color;
    const auto& o = cfg->config.grid_origin_color;
    board.grid = {g[0], g[1], g[2], g[3]};
    board.grid_origin = {o[0], o[1], o[2], o[3]};
    board.nodes.colours = board_colours(cfg->config);
  }
  gather_presence(world, board, state->board.rows);
  if (avatar_mode) gather_local_avatar(world, board, world.init_resource<CharInput>().facing, state->health);
  board.shots = &state->shots;
  auto painter = ui::background_painter();
  if (const auto next =
          paint_board(painter, board, rows, state->board.wires, world.init_resource<WireTraces>(), state->paint)) {
    // The wall clock the board painted by, moved onto the frame clock.
    world.init_resource<ui::RedrawAsk>().by(ui::RedrawAsk::Clock::now() +
                                            std::chrono::milliseconds(*next - board.nodes.epoch_ms));
  }
  if (state->model.ui.minimap) {
    // Over every window, in the corner of the board that no panel covers.
    auto over = ui::foreground_painter();
    const Rect open = uncovered(world, frame.canvas);
    const std::optional<Rect> line =
        board.banner ? std::optional<Rect>(wave_banner_box(open, *board.banner)) : std::nullopt;
    draw_minimap(over, open, state->board.rows, state->board.wires, board.nodes.map.origin, board.nodes.map.cell, line);
  }
}

// The library's armed blueprint becomes the stamp to place (replacing any
// placement in hand); once the canvas has placed or dropped it, or holds
// another swarm, the library forgets it.
void take_armed_blueprint(ecs::World& world, UiState& ui) {
  auto* armed = world.get_resource<account::PendingBlueprintStamp>();
  if (armed == nullptr || !armed->stamp) return;
  if (!armed->handed) {
    ui.slot.open = false;
    ui.materialize.reset();
    ui.pending_stamp = armed->stamp->file;
    armed->handed = true;
  } else if (!ui.pending_stamp || *ui.pending_stamp != armed->stamp->file) {
    armed->stamp.reset();
  }
}

void draw_export_dialog(ecs::World& world) {
  auto* dialog = world.get_resource<ExportDialog>();
  if (dialog == nullptr || !dialog->open) return;
  const ui::Vec2 display = ui::display_size();
  bool save = false, cancel = false;
  ui::in_window("Export swarm", {display.x / 2 - 260, display.y / 2 - 50}, {520, 100}, [&] {
    ui::label("Export swarm: save as");
    ui::text_field("##export-path", dialog->path, {.width = 500});
    save = ui::button("save");
    ui::same_line();
    cancel = ui::button("cancel");
  });
  if (save) confirm_export(world);
  if (cancel) cancel_export(world);
}

// A blueprint save held over a pasted-secret warning: the message and the
// operator's two answers.
void draw_blueprint_save_dialog(ecs::World& world) {
  const auto* held = world.get_resource<BlueprintSaveConfirm>();
  if (held == nullptr || !held->open) return;
  const ui::Vec2 display = ui::display_size();
  bool confirm = false, cancel = false;
  ui::in_window("Save blueprint", {display.x / 2 - 260, display.y / 2 - 60}, {520, 120}, [&] {
    ui::text("Save blueprint: " + held->message, theme::kErrorSoft, 12, true);
    confirm = ui::button(files::kExportAnywayLabel);
    ui::same_line();
    cancel = ui::button("cancel");
  });
  if (confirm) confirm_blueprint_save(world);
  if (cancel) cancel_blueprint_save(world);
}

// A swarm switch: the next board is looked at from the start, with nothing
// of the last one selected or in hand.
void reset_canvas_for_switch(ecs::World& world) {
  auto* state = world.get_resource<CanvasState>();
  if (state == nullptr) return;
  state->model.cam = kStartCam;
  UiState& ui = state->model.ui;
  ui.selection.clear();
  ui.selected_wire.reset();
  ui.dragging.reset();
  ui.wire_from.reset();
  ui.marquee.reset();
}

// The agents whose terminal session has started and whose program runs.
std::set<std::string> running_sessions(const ecs::World& world) {
  std::set<std::string> out;
  if (const auto* sessions = world.get_resource<hosting::Sessions>())
    for (const auto& [id, s] : sessions->by_id)
      if (s.started && s.shared.alive->load()) out.insert(id);
  return out;
}

}  // namespace

CanvasCorner canvas_corner(ecs::World& world, const Rect& canvas) {
  CanvasCorner out;
  const Rect open = uncovered(world, canvas);
  if (const auto line = wave_banner_line(world)) out.wave_line = wave_banner_box(open, *line);
  const auto* state = world.get_resource<CanvasState>();
  if (state != nullptr && state->model.ui.minimap && !state->board.rows.empty())
    out.minimap = minimap_rect(open, out.wave_line);
  return out;
}

std::optional<PointerShape> canvas_pointer_shape(const UiState& ui, const std::optional<std::string>& hovered) {
  if (ui.dragging) return PointerShape::Grabbing;
  if (ui.wire_from || ui.marquee || ui.placing()) return PointerShape::Crosshair;
  if (hovered) return PointerShape::PointingHand;
  return std::nullopt;
}

CanvasState canvas_state_at_start(base::Log log) {
  CanvasState state{CanvasModel(std::move(log)), {}, {}, {}, {}, {}, {}, {}, {}};
  state.model.cam = kStartCam;
  return state;
}

std::optional<net::ShotFired> step_local_avatar(ecs::World& world, CanvasState& state, const CanvasFrame& frame,
                                                float now) {
  if (world.init_resource<ViewMode>().value != 2) return std::nullopt;
  follow_avatar(world, state, frame);
  const auto avatar = common::single_entity(world.view<const pc::AvatarPos>().with<replication::Predicted>());
  if (!avatar) return std::nullopt;
  const pc::AvatarPos pos = *world.get<pc::AvatarPos>(*avatar);
  auto& input = world.init_resource<CharInput>();
  ShotEffects& shots = state.shots;
  if (frame.pointer.pos) shots.aim = Mapping::of(frame.canvas, state.model.cam, frame.cell).grid_at(*frame.pointer.pos);
  if (shots.aim) input.facing = std::atan2((*shots.aim)[1] - pos.y, (*shots.aim)[0] - pos.x);
  const auto health = local_health(world);
  const bool dead = health && (*health)[0] == 0;
  if (dead) input.move_x = input.move_y = 0;
  if (!state.last.fire || dead || !shot_ready(shots, now)) return std::nullopt;
  shots.last_shot = now;
  const float dir = input.facing.value_or(pos.facing);
  const auto* local = world.get_resource<connection::LocalClientId>();
  const uint64_t me = local != nullptr ? local->value : 0;
  shots.tracers.push_back(
      shot_tracer(shot_world(state.board.rows, gather_bugs(world)), pos.x, pos.y, dir, now, client_colour(me)));
  return net::ShotFired{me, {pos.x, pos.y}, dir, "pistol"};
}

std::optional<CanvasStep> run_canvas_frame(ecs::World& world, const CanvasFrame& frame,
                                           terminals::Clipboard* clipboard) {
  const auto link = the_link(world);
  if (!link) return std::nullopt;
  const auto* log = world.get_resource<CanvasLog>();
  const base::Log out = log != nullptr ? log->log : base::Log();
  if (!world.has_resource<CanvasState>()) world.insert_resource(canvas_state_at_start(out));
  auto& state = world.init_resource<CanvasState>();
  const auto& catalog = world.init_resource<Catalog>();
  auto& request = world.init_resource<ExportRequest>();

  // Last frame's rows are written over, so a steady board allocates nothing.
  BoardFrame board = std::move(state.board);
  read_board(world, board);
  if (auto line = update_belt_census(state.model.ui, board.census)) out.info("{}", *line);
  prune_pending(state.model.pending, board.rows, board.wires, frame.now);
  overlay_pending(state.model.pending, catalog, board.rows, board.wires);
  keep_selection(state.model.ui, request, board.rows, board.wires);
  take_armed_blueprint(world, state.model.ui);

  const auto palette = build_palette_items(catalog);
  CanvasContext ctx;
  ctx.palette = palette;
  ctx.running_sessions = running_sessions(world);
  const auto* token = world.get_resource<account::AccessToken>();
  ctx.signed_in = token != nullptr && token->get().has_value();
  if (const auto* cfg = world.get_resource<files::UiCfg>()) ctx.preferred_harness = cfg->config.preferred_harness;
  ctx.avatar_mode = world.init_resource<ViewMode>().value == 2;
  ctx.clipboard = clipboard;
  ctx.board = [&world] { return read_board_copy(world, BoardScope::Drawn); };
  auto& term_ui = world.init_resource<terminals::TermUi>();

  CanvasStep step = state.model.step(frame, board.rows, board.wires, ctx, term_ui);
  for (const auto& cmd : step.cmds) {
    if (auto sent = replication::send_message(world, *link, net::kCmdChannel, cmd); !sent)
      out.error("[gui] command {} not sent: {}", net::cmd_name(cmd), sent.error());
  }
  publish_cursor(world, step.cursor);
  auto& char_input = world.init_resource<CharInput>();
  char_input.embodied = ctx.avatar_mode;
  char_input.move_x = ctx.avatar_mode ? step.avatar_x : 0.0f;
  char_input.move_y = ctx.avatar_mode ? step.avatar_y : 0.0f;
  // The model's own selection changes reach the export request this frame.
  keep_selection(state.model.ui, request, board.rows, board.wires);
  for (const auto& intent : step.intents) apply_canvas_intent(world, intent);
  auto& kept = world.init_resource<CanvasState>();
  // The model moves the rows it sends commands for: those are read again.
  if (!step.cmds.empty()) board.read_at = 0;
  kept.board = std::move(board);
  kept.last = step;
  return step;
}

void apply_canvas_intent(ecs::World& world, const CanvasIntent& intent) {
  if (std::holds_alternative<intent::SaveBlueprint>(intent)) {
    world.init_resource<SaveBlueprintRequest>().pending = true;
  } else if (std::holds_alternative<intent::OpenLibrary>(intent)) {
    auto& client = world.init_resource<account::BlueprintClient>();
    client.open = true;
    if (!client.library_fetched) account::request_blueprint_library(client);
  } else if (std::holds_alternative<intent::SwitchView>(intent)) {
    auto& view = world.init_resource<ViewMode>();
    view.value = static_cast<uint8_t>(2 - view.value);
  } else {
    world.init_resource<CanvasState>().outbox.push_back(intent);
  }
}

void add_canvas(ecs::App& app, base::Log log) {
  app.insert_resource(canvas_state_at_start(log));
  app.insert_resource(CanvasLog{std::move(log)});
  app.world().init_resource<connection::SwitchHooks>().on_teardown.push_back(reset_canvas_for_switch);
  app.init_resource<Catalog>();
  app.init_resource<WireTraces>();
  app.init_resource<BugFx>();
  app.init_resource<ShotFx>();
  app.init_resource<ExportRequest>();
  app.init_resource<SaveBlueprintRequest>();
  app.init_resource<ExportDialog>();
  app.init_resource<ExportWrites>();
  app.init_resource<ViewMode>();
  app.init_resource<CanvasDrops>();
  app.init_resource<CanvasPointer>();
  app.init_resource<CanvasDrawFrame>();
  app.init_resource<CanvasClock>();
  app.init_resource<CharInput>();
  app.init_resource<AvatarInputState>();
  app.add_system(ecs::Update, "attach_avatar_input_marker", attach_avatar_input_marker);
  app.add_system(ecs::Update, "buffer_avatar_input", buffer_avatar_input);
  app.add_system(ecs::FixedUpdate, "predicted_avatar_movement", [](ecs::World& world) {
    const auto* time = world.get_resource<ecs::Time>();
    if (time != nullptr) predicted_avatar_movement(world, std::chrono::duration<float>(time->fixed_step).count());
  });
  app.add_system(ecs::Update, "receive_catalog", receive_catalog);
  app.add_system(ecs::Update, "receive_activity", static_cast<void (*)(ecs::World&)>(receive_activity));
  app.add_system(ecs::Update, "receive_bug_hits", receive_bug_hits);
  app.add_system(ecs::Update, "receive_shots", receive_shots);
  app.add_system(ecs::Update, "log_arrived_nodes", log_arrived_nodes);
  app.add_system(ecs::Update, "log_remote_cursors", log_remote_cursors);
  app.add_system(ecs::Update, "process_export_requests", process_export_requests);
  app.add_system(ecs::Update, "process_save_blueprint_requests", process_save_blueprint_requests);
  app.add_system(ecs::Update, "receive_export_writes", receive_export_writes);
}

void step_canvas(ecs::World& world) { step_canvas_frame(world); }
void draw_canvas(ecs::World& world) { draw_canvas_frame(world); }

void add_canvas_stage(ecs::App& app) {
  const std::string set(ui::kInterfaceSystems);
  app.add_systems(ecs::PostUpdate, ecs::make_system("draw_export_dialog", draw_export_dialog).in_set(set));
  app.add_systems(ecs::PostUpdate,
                  ecs::make_system("draw_blueprint_save_dialog", draw_blueprint_save_dialog).in_set(set));
}

}  // namespace vumo::gui::canvas
