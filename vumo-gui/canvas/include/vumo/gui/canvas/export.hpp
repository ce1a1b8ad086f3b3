#pragma once
// Export and blueprint-save requests. An export builds the board's (or the
// selection's) swarm file and opens the in-client save field: a path,
// proposed in $XDG_DOCUMENTS_DIR (else $HOME) as "swarm.toml" or
// "selection.swarm.toml"; confirmed, a worker writes the file beside the
// path and renames it over the path, so a failed write leaves what was
// there. A blueprint save hands the selection's swarm file to the library;
// a selection with a document that looks like a pasted secret is held until
// the operator confirms it ("export anyway") or cancels, and nothing is
// sent before.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vumo/base/channel.hpp"
#include "vumo/base/result.hpp"
#include "vumo/ecs/world.hpp"
#include "vumo/gui/account/blueprints.hpp"
#include "vumo/gui/common/inbox.hpp"

namespace vumo::gui::canvas {

// World resource: the save field while it is open.
struct ExportDialog {
  bool open = false;
  std::string path;  // what the operator typed
  std::string text;  // the swarm file
  size_t nodes = 0, wires = 0;
};

// World resource: a blueprint save held for the operator's word.
struct BlueprintSaveConfirm {
  bool open = false;
  std::string message;  // the pasted-secret message
  std::optional<account::NewBlueprint> blueprint;
};

struct ExportWritten {
  std::string path;
  size_t nodes = 0, wires = 0;
  std::optional<std::string> error;
};

// World resource: the writes in flight.
struct ExportWrites : common::Inbox<ExportWritten> {
  size_t in_flight = 0;
};

// $XDG_DOCUMENTS_DIR when set, else $HOME, else the working folder.
std::filesystem::path default_export_dir();

// A temporary file beside `path`, flushed, renamed over it.
base::Result<void> write_export_file(const std::filesystem::path& path, std::string_view text);

// Systems.
void process_export_requests(ecs::World& world);
void process_save_blueprint_requests(ecs::World& world);
void receive_export_writes(ecs::World& world);

// The save field's buttons.
void confirm_export(ecs::World& world);
void cancel_export(ecs::World& world);

// The held blueprint save's buttons: sent as it is, or dropped.
void confirm_blueprint_save(ecs::World& world);
void cancel_blueprint_save(ecs::World& world);

}  // namespace vumo::gui::canvas
