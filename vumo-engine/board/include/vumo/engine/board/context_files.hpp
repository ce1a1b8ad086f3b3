#pragma once
// Context text and script module files. A context node's text is a store
// document keyed by the node id, with the data directory's legacy context
// files as the fallback while no store is open. A script node's module is
// kept in the store and as "<module dir>/modules/<node id>.wasm", from which
// a script placed later with the same id gets its module back.
//
// Every file name made from a node id passes check_node_file_name: only
// ASCII letters, digits, "-", "_" and "."; no "..", no leading dot; and the
// resolved path must stay in its folder (a symbolic link out is refused).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vumo/base/encoding.hpp"
#include "vumo/base/result.hpp"
#include "vumo/engine/board/board_store.hpp"
#include "vumo/engine/common/engine_log.hpp"
#include "vumo/runtime/wires/data_notices.hpp"

namespace vumo::engine::board {

// Refuses a node id or context name that is unsafe as a file name, with an
// error naming it.
base::Result<void> check_node_file_name(std::string_view name);
// folder / (name + extension), after check_node_file_name and the check that
// the resolved path stays inside the resolved folder.
base::Result<std::filesystem::path> checked_file_in(const std::filesystem::path& folder, std::string_view name,
                                                    std::string_view extension);

// What a context write reports to the data-write drain: the one record
// every writer (the HTTP API, commands, scripts) sends.
using DataWriteNotice = runtime::wires::DataWriteNotice;

struct ContextWriter {
  std::string identity;
  // Sends the notice; never blocks. Absent: no notice.
  std::function<void(DataWriteNotice)> notify;
};

// The store document's text (empty when none); on a store error, or without
// a store, the legacy file's text; empty when that fails too.
std::string read_context_text(BoardStore* store, const std::string& node_id, const LogFn& log);
// Writes the store document (and notifies), or the legacy file without a
// store. Failures are logged, never returned.
void write_context_text(BoardStore* store, const ContextWriter& writer, const std::string& node_id,
                        const std::string& text, const std::optional<std::string>& cause_event_id, const LogFn& log);

// The data directory (JAXO_DATA_DIR, else VUMO_DATA_DIR, else the platform
// folder), or "." when it cannot be resolved.
std::filesystem::path data_dir_or_cwd();
// dir/modules/<name>.wasm, checked.
base::Result<std::filesystem::path> module_file_path(const std::filesystem::path& dir, std::string_view name);
// Writes (replacing) the module file; returns its path, or "create {}: {}",
// "write {}: {}" or the name check's error.
base::Result<std::filesystem::path> write_module_file(const std::filesystem::path& dir, std::string_view name,
                                                      const base::Bytes& bytes);
// The module id of the node's module file once stored; empty when there is
// no file, no store, or storing fails.
std::string autoload_script_module(BoardStore* store, const std::string& node_id, const LogFn& log);

}  // namespace vumo::engine::board
