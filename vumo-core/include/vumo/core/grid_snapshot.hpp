#pragma once
// GridSnapshot: the persisted board (snapshot.toml). Holds every node and
// pipe record, the wires, the loader settings, seven side tables keyed by
// node id, the saved camera, the trash and the chain position it includes.
//
// The empty board is what the one-line document `agents = []` reads as.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vumo/core/data_dir.hpp"
#include "vumo/core/node_records.hpp"
#include "vumo/core/record.hpp"
#include "vumo/core/runtime_nodes.hpp"
#include "vumo/core/sealed_text.hpp"
#include "vumo/core/trash.hpp"
#include "vumo/core/wire_records.hpp"
#include "vumo/protocol/swarm_file.hpp"

namespace vumo::core {

using TextMap = std::map<std::string, std::string>;

struct GridSnapshot {
  std::vector<AgentNode> agents;  // the only required field
  TextMap agent_runtimes;         // node id -> "tui" | "cloud"
  TextMap agent_harnesses;
  TextMap agent_models;
  std::map<std::string, Direction> node_orientations;
  TextMap agent_slugs;
  TextMap spawned_by;    // node id -> placing agent id or "root"
  TextMap node_creator;  // node id -> principal id
  std::vector<PipeNode> pipes;
  float cam_x = 0.0f;
  float cam_y = 0.0f;
  float cam_zoom = 1.0f;
  std::vector<WireSnapshot> wires;
  std::vector<LoaderSnapshot> loaders;
  std::vector<PromptLoaderSnapshot> prompt_loaders;
  std::vector<HttpFetchSnapshot> http_fetch_loaders;
  std::vector<WebhookSnapshot> webhook_loaders;
  std::optional<std::string> webhook_bind;
  std::vector<TrashedNode> trash;  // oldest first
  uint64_t last_seq = 0;
  std::string last_hash;  // empty: no chain line to verify

  // Set while chain records past a break have not been applied: the board
  // kept from before them (a file beside the snapshot) with its stamp, the
  // seq range left out and where those lines were copied. A restart on the
  // repaired chain loads the kept board and replays from its stamp; every
  // checkpoint carries these keys until then. A snapshot without them reads
  // as before.
  std::optional<std::string> kept_base;
  std::optional<uint64_t> kept_base_seq;
  std::optional<uint64_t> unapplied_from;
  std::optional<uint64_t> unapplied_to;
  std::optional<std::string> unapplied_copy;

  // Where the chain's line after last_seq begins; none in a snapshot
  // written before boards recorded it (the chain is then read from its
  // first line).
  std::optional<uint64_t> last_offset;

  bool operator==(const GridSnapshot&) const = default;
};

size_t visit_grid_snapshot_field(std::string_view key);

// The webhook secrets and fetch header values a snapshot holds, in the
// board's loaders and in its trash, are secrets (sealed_text.hpp): with a
// `sealing` that has the vault key they are written sealed and read opened;
// without one they are read and written as they stand, so a reader without
// the key (or a file from before sealing) still reads every other field.
// A read that fails leaves the sealing's counts as they were.

// Table form through visit_grid_snapshot_table_toml, or the array form.
Result<GridSnapshot> read_grid_snapshot_toml(const toml::node& value, SecretSealing* sealing = nullptr);
Result<GridSnapshot> visit_grid_snapshot_table_toml(const toml::table& table, ReadContext& cx);
// Parses the document text, then reads its root table.
Result<GridSnapshot> parse_grid_snapshot(std::string_view text, SecretSealing* sealing = nullptr);

// The document text. Fails only for a last_seq or interval beyond the signed
// 64-bit range ("out-of-range value for u64 type", after the field's path),
// or a secret that could not be sealed. `snapshot.toml` keeps every inline
// array on one line; the board text for publishing is the same document with
// MultiLine arrays.
Result<std::string> serialize_grid_snapshot(const GridSnapshot& snapshot, SecretSealing* sealing = nullptr,
                                            TomlArrays arrays = TomlArrays::OneLine);

// The snapshot at `path`, or none when it is missing. A file that exists but
// cannot be read or parsed is reported on standard error and copied aside
// (beside it, with a ".unreadable-<ms>" suffix) so that the next checkpoint
// cannot destroy the only copy; the result is then none as well.
std::optional<GridSnapshot> load_snapshot_file(const std::filesystem::path& path, SecretSealing* sealing = nullptr);

// load_snapshot_file on the data directory's snapshot.toml.
std::optional<GridSnapshot> load_snapshot(const DataDir& dir, SecretSealing* sealing = nullptr);

// Writes the document to `path` atomically: a temporary file with mode 0600
// beside it, fsync, rename, fsync of the folder. The file holds webhook
// secrets and fetch headers (sealed only with a key), so it is never
// readable by others.
Result<void> save_snapshot_file(const std::filesystem::path& path, const GridSnapshot& snapshot,
                                SecretSealing* sealing = nullptr);

Result<void> save_snapshot(const DataDir& dir, const GridSnapshot& snapshot, SecretSealing* sealing = nullptr);

// Cells taken on the board: placed agent nodes, then pipe tiles.
std::vector<protocol::GridRect> occupied_rects(const GridSnapshot& snapshot);

}  // namespace vumo::core
