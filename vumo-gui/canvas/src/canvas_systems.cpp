#include "vumo/gui/canvas/canvas_systems.hpp"

#include "vumo/gui/account/blueprints.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/canvas/export.hpp"
#include "vumo/gui/canvas/receivers.hpp"
#include "vumo/gui/files/ui_config.hpp"
#include "vumo/gui/ui/region.hpp"
#include "vumo/gui/ui/widgets.hpp"
#include "vumo/net/link_client_app.hpp"
#include "vumo/net/protocol.hpp"
#include "vumo/protocol/components.hpp"
#include "vumo/replication/messages.hpp"
#include "vumo/replication/replication.hpp"

namespace vumo::gui::canvas {
namespace {

namespace p = protocol;

// Below the logo bar.
constexpr float kTopBar = 36.0f;

std::optional<ecs::Entity> the_link(ecs::World& world) {
  std::optional<ecs::Entity> link;
  size_t n = 0;
  for (auto [e, conn] : world.view<const net::LinkClientConn>()) {
    link = e;
    ++n;
  }
  if (n != 1) return std::nullopt;
  return link;
}

// Writes the local cursor's components only where they changed, so
// replication carries only changes.
void publish_cursor(ecs::World& world, const CursorView& view) {
  std::optional<ecs::Entity> cursor;
  size_t n = 0;
  for (auto [e, pos] : world.view<const p::CursorPos>().without<replication::Replicated>()) {
    cursor = e;
    ++n;
  }
  if (n != 1) return;
  const ecs::Entity e = *cursor;
  if (view.pos) {
    const auto* now = world.get<p::CursorPos>(e);
    if (std::abs(now->x - (*view.pos)[0]) > 0.01f || std::abs(now->y - (*view.pos)[1]) > 0.01f)
      world.insert(e, p::CursorPos{(*view.pos)[0], (*view.pos)[1]});
  }
  const auto* drag = world.get<p::CursorDrag>(e);
  if (drag == nullptr || drag->value != view.drag) world.insert(e, p::CursorDrag{view.drag});
  const auto* marquee = world.get<p::CursorMarquee>(e);
  if (marquee == nullptr || marquee->value != view.marquee) world.insert(e, p::CursorMarquee{view.marquee});
}

void draw_canvas(ecs::World& world) {
  // The graph view takes the central area and the pointer instead.
  if (world.init_resource<ViewMode>().value == 1) return;
  const ui::PointerState ps = ui::pointer_state();
  const ui::Vec2 display = ui::display_size();
  CanvasFrame frame;
  frame.canvas = Rect{{0, kTopBar}, display};
  frame.pointer.pos = ps.pos;
  for (int i = 0; i < 3; ++i) frame.pointer.down[static_cast<size_t>(i)] = ps.down[i];
  frame.pointer.wheel = ps.wheel;
  frame.pointer.ctrl = ps.ctrl;
  frame.pointer.shift = ps.shift;
  frame.pointer.alt = ps.alt;
  frame.pointer_over_ui = ps.over_window;
  frame.text_field_active = ps.text_input;
  if (const auto* keys = world.get_resource<terminals::TermInputFrame>()) frame.keys = keys->events;
  if (auto* drops = world.get_resource<CanvasDrops>()) frame.drops = std::exchange(drops->files, {});
  terminals::UiClipboard clipboard;
  if (!run_canvas_frame(world, frame, &clipboard)) return;
  // A stand-in until the canvas is painted properly: boxes and lines.
  const auto* state = world.get_resource<CanvasState>();
  const Mapping map = Mapping::of(frame.canvas, state->model.cam);
  auto painter = ui::background_painter();
  for (const auto& w : state->board.wires) {
    const NodeRow *a = nullptr, *b = nullptr;
    for (const auto& r : state->board.rows) {
      if (a == nullptr && r.id == w.from_id) a = &r;
      if (b == nullptr && r.id == w.to_id) b = &r;
    }
    if (a != nullptr && b != nullptr)
      painter.line(map.node_rect(*a).centre(), map.node_rect(*b).centre(), {120, 170, 255, 255}, 2);
  }
  for (const auto& r : state->board.rows) {
    const Rect rect = map.node_rect(r);
    const bool selected = state->model.ui.selection.count(r.id) != 0;
    painter.rect_filled(rect.min, rect.max, {r.color[0], r.color[1], r.color[2], static_cast<uint8_t>(r.ghost ? 90 : 220)}, 4);
    if (selected) painter.rect(rect.min, rect.max, {255, 255, 255, 255}, 4, 2);
    painter.text({rect.min.x + 4, rect.min.y + 4}, {10, 10, 14, 255}, r.name.empty() ? r.icon : r.name);
  }
}

void draw_export_dialog(ecs::World& world) {
  auto* dialog = world.get_resource<ExportDialog>();
  if (dialog == nullptr || !dialog->open) return;
  const ui::Vec2 display = ui::display_size();
  bool save = false, cancel = false;
  ui::in_window("Export swarm", {display.x / 2 - 260, display.y / 2 - 50}, {520, 100}, [&] {
    ui::label("Export swarm: save as");
    ui::text_field("##export-path", dialog->path, false, 500);
    save = ui::button("save");
    ui::same_line();
    cancel = ui::button("cancel");
  });
  if (save) confirm_export(world);
  if (cancel) cancel_export(world);
}

}  // namespace

std::optional<CanvasStep> run_canvas_frame(ecs::World& world, const CanvasFrame& frame,
                                           terminals::Clipboard* clipboard) {
  const auto link = the_link(world);
  if (!link) return std::nullopt;
  const auto* log = world.get_resource<CanvasLog>();
  const base::Log out = log != nullptr ? log->log : base::Log();
  if (!world.has_resource<CanvasState>()) world.insert_resource(CanvasState{CanvasModel(out), {}, {}, {}});
  auto& state = world.init_resource<CanvasState>();
  const auto& catalog = world.init_resource<Catalog>();
  auto& request = world.init_resource<ExportRequest>();

  BoardFrame board = read_board(world);
  if (auto line = update_belt_census(state.model.ui, board.census)) out.info("{}", *line);
  prune_pending(state.model.pending, board.rows, board.wires, frame.now);
  overlay_pending(state.model.pending, catalog, board.rows, board.wires);
  keep_selection(state.model.ui, request, board.rows, board.wires);

  const auto palette = build_palette_items(catalog);
  CanvasContext ctx;
  ctx.palette = palette;
  if (const auto* sessions = world.get_resource<CanvasSessions>()) ctx.running_sessions = sessions->running;
  ctx.signed_in = account::current_access_token().has_value();
  if (const auto* cfg = world.get_resource<files::UiCfg>()) ctx.preferred_harness = cfg->config.preferred_harness;
  ctx.avatar_mode = world.init_resource<ViewMode>().value == 2;
  ctx.clipboard = clipboard;
  ctx.board = [&world] { return read_board_copy(world); };
  auto& term_ui = world.init_resource<terminals::TermUi>();

  CanvasStep step = state.model.step(frame, board.rows, board.wires, ctx, term_ui);
  for (const auto& cmd : step.cmds) {
    if (auto sent = replication::send_message(world, *link, net::kCmdChannel, cmd); !sent)
      out.error("[gui] command {} not sent: {}", net::cmd_name(cmd), sent.error());
  }
  publish_cursor(world, step.cursor);
  // The model's own selection changes reach the export request this frame.
  keep_selection(state.model.ui, request, board.rows, board.wires);
  for (const auto& intent : step.intents) apply_canvas_intent(world, intent);
  auto& kept = world.init_resource<CanvasState>();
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
  app.insert_resource(CanvasState{CanvasModel(log), {}, {}, {}});
  app.insert_resource(CanvasLog{std::move(log)});
  app.init_resource<Catalog>();
  app.init_resource<WireTraces>();
  app.init_resource<BugFx>();
  app.init_resource<ShotFx>();
  app.init_resource<ExportRequest>();
  app.init_resource<SaveBlueprintRequest>();
  app.init_resource<ExportDialog>();
  app.init_resource<ExportWrites>();
  app.init_resource<ViewMode>();
  app.init_resource<CanvasSessions>();
  app.init_resource<CanvasDrops>();
  app.add_system(ecs::Update, "receive_catalog", receive_catalog);
  app.add_system(ecs::Update, "receive_activity", static_cast<void (*)(ecs::World&)>(receive_activity));
  app.add_system(ecs::Update, "receive_bug_hits", receive_bug_hits);
  app.add_system(ecs::Update, "receive_shots", receive_shots);
  app.add_system(ecs::Update, "log_arrived_nodes", log_arrived_nodes);
  app.add_system(ecs::Update, "process_export_requests", process_export_requests);
  app.add_system(ecs::Update, "process_save_blueprint_requests", process_save_blueprint_requests);
  app.add_system(ecs::Update, "receive_export_writes", receive_export_writes);
}

void add_canvas_stage(ecs::App& app) {
  app.add_system(ecs::PostUpdate, "draw_canvas", draw_canvas);
  app.add_system(ecs::PostUpdate, "draw_export_dialog", draw_export_dialog);
}

}  // namespace vumo::gui::canvas
