#include "vumo/gui/canvas/export.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "vumo/gui/account/blueprints.hpp"
#include "vumo/gui/account/token_client.hpp"
#include "vumo/gui/canvas/receivers.hpp"
#include "vumo/gui/canvas/rows.hpp"
#include "vumo/gui/canvas/swarm_glue.hpp"
#include "vumo/gui/common/atomic_file.hpp"
#include "vumo/gui/common/env_text.hpp"
#include "vumo/gui/common/workers.hpp"
#include "vumo/gui/files/selection_swarm.hpp"
#include "vumo/protocol/components.hpp"

namespace vumo::gui::canvas {
namespace {

base::Log log_of(ecs::World& world) {
  const auto* l = world.get_resource<CanvasLog>();
  return l != nullptr ? l->log : base::Log();
}

void print_warnings(const base::Log& log, const SwarmText& text) {
  if (text.cut_wires != 0) log.info("[export] {} boundary wire(s) cut by the selection", text.cut_wires);
  if (!text.secret_suspects.empty()) {
    log.info("[export] WARNING: {} context box(es) look like they contain a credential and were written IN FULL: {}",
             text.secret_suspects.size(), fmt::join(text.secret_suspects, ", "));
  }
}

void send_blueprint(ecs::World& world, account::BlueprintClient& client, account::NewBlueprint blueprint) {
  log_of(world).info("[blueprint] saving \u201c{}\u201d to your library\u2026", blueprint.name);
  client.status = fmt::format("saving \u201c{}\u201d\u2026", blueprint.name);
  client.error.reset();
  account::save_blueprint(client, blueprint);
}

}  // namespace

std::filesystem::path default_export_dir() {
  if (auto documents = common::env_text("XDG_DOCUMENTS_DIR")) return *documents;
  if (auto home = common::env_text("HOME")) return *home;
  return ".";
}

base::Result<void> write_export_file(const std::filesystem::path& path, std::string_view text) {
  // A file the operator made read-only (no write bit at all) stays as it
  // is, though the rename beside it could replace it.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return base::Err(std::strerror(EACCES));
  if (::access(path.c_str(), F_OK) == 0 && ::access(path.c_str(), W_OK) != 0) return base::Err(std::strerror(errno));
  return common::atomic_write_file(path, text);
}

void process_export_requests(ecs::World& world) {
  auto* request = world.get_resource<ExportRequest>();
  if (request == nullptr || !request->pending) return;
  const bool selection_only = *request->pending;
  request->pending.reset();
  const auto log = log_of(world);
  auto text = export_swarm_text(read_board_copy(world), request->selected_ids, selection_only);
  if (!text) {
    log.error("[export] {}", text.error());
    return;
  }
  print_warnings(log, *text);
  auto& dialog = world.init_resource<ExportDialog>();
  dialog.open = true;
  dialog.path = (default_export_dir() / (selection_only ? "selection.swarm.toml" : "swarm.toml")).string();
  dialog.nodes = text->nodes;
  dialog.wires = text->wires;
  dialog.text = std::move(text->text);
}

void confirm_export(ecs::World& world) {
  auto* dialog = world.get_resource<ExportDialog>();
  if (dialog == nullptr || !dialog->open) return;
  dialog->open = false;
  auto& writes = world.init_resource<ExportWrites>();
  ++writes.in_flight;
  common::spawn_worker("gui-export", [tx = writes.tx, path = dialog->path, text = std::move(dialog->text),
                                      nodes = dialog->nodes, wires = dialog->wires](std::stop_token) {
    auto done = write_export_file(path, text);
    tx.send(ExportWritten{path, nodes, wires, done ? std::nullopt : std::optional<std::string>(done.error())});
  });
  dialog->text.clear();
}

void cancel_export(ecs::World& world) {
  auto* dialog = world.get_resource<ExportDialog>();
  if (dialog == nullptr || !dialog->open) return;
  *dialog = ExportDialog{};
  log_of(world).info("[export] cancelled");
}

void receive_export_writes(ecs::World& world) {
  auto* writes = world.get_resource<ExportWrites>();
  if (writes == nullptr) return;
  const auto log = log_of(world);
  while (auto w = writes->rx->try_recv()) {
    if (writes->in_flight > 0) --writes->in_flight;
    if (w->error)
      log.error("[export] write {} failed: {}", w->path, *w->error);
    else
      log.info("[export] wrote {} nodes + {} wires \u2192 {}", w->nodes, w->wires, w->path);
  }
}

void process_save_blueprint_requests(ecs::World& world) {
  auto* request = world.get_resource<SaveBlueprintRequest>();
  if (request == nullptr || !request->pending) return;
  request->pending = false;
  const auto log = log_of(world);
  auto& client = world.init_resource<account::BlueprintClient>();
  if (!client.access_token.get()) {
    log.error("[blueprint] sign in to save blueprints (JAXO menu \u2192 sign in)");
    client.error = "sign in to save blueprints";
    return;
  }
  const auto* exported = world.get_resource<ExportRequest>();
  if (exported == nullptr || exported->selected_ids.empty()) {
    log.error("[blueprint] nothing selected \u2014 select nodes, then Cmd/Ctrl+B to save");
    return;
  }
  const BoardCopy board = read_board_copy(world);
  auto text = selection_swarm_text(board, exported->selected_ids);
  if (!text) {
    log.error("[blueprint] nothing saveable in the selection");
    return;
  }
  if (text->cut_wires != 0) log.info("[blueprint] {} wire(s) crossed the selection edge and were cut", text->cut_wires);
  std::string name = "Blueprint";
  // Named after the first selected node, whatever its kind (a pipe too).
  for (auto [e, id, node_name] : world.view<const protocol::NodeId, const protocol::NodeName>()) {
    if (id.value != exported->selected_ids.front()) continue;
    name = fmt::format("{} blueprint", node_name.value);
    break;
  }
  account::NewBlueprint blueprint{name,         fmt::format("{} node(s), {} wire(s)", text->nodes, text->wires),
                                  std::nullopt, "org",
                                  "2gb",        std::move(text->text)};
  if (text->secret_message) {
    log.error("[blueprint] {} \u2014 nothing was saved; press \u201c{}\u201d to save it as it is",
              *text->secret_message, files::kExportAnywayLabel);
    client.error = *text->secret_message;
    world.insert_resource(BlueprintSaveConfirm{true, *text->secret_message, std::move(blueprint)});
    return;
  }
  send_blueprint(world, client, std::move(blueprint));
}

void confirm_blueprint_save(ecs::World& world) {
  auto* held = world.get_resource<BlueprintSaveConfirm>();
  if (held == nullptr || !held->open || !held->blueprint) return;
  auto blueprint = std::move(*held->blueprint);
  *held = BlueprintSaveConfirm{};
  log_of(world).info("[blueprint] saving despite the pasted-secret warning, as the operator confirmed");
  send_blueprint(world, world.init_resource<account::BlueprintClient>(), std::move(blueprint));
}

void cancel_blueprint_save(ecs::World& world) {
  auto* held = world.get_resource<BlueprintSaveConfirm>();
  if (held == nullptr || !held->open) return;
  *held = BlueprintSaveConfirm{};
  log_of(world).info("[blueprint] save cancelled");
}

}  // namespace vumo::gui::canvas
