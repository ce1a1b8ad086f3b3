#include "vumo/core/grid_snapshot.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>

#include "vumo/core/private_file.hpp"
#include "snapshot_record_codecs.hpp"
#include "toml_chunks.hpp"
#include "vumo/sink/terminal.hpp"
#include "vumo/base/clock.hpp"

namespace vumo::core {

namespace {

using namespace snapshot_codecs;
using Agents = SeqCodec<AgentNode, AgentCodec>;
using Pipes = SeqCodec<PipeNode, PipeCodec>;
using Wires = SeqCodec<WireSnapshot, WireCodec>;
using Loaders = SeqCodec<LoaderSnapshot, LoaderCodec>;
using PromptLoaders = SeqCodec<PromptLoaderSnapshot, PromptLoaderCodec>;
using HttpFetches = SeqCodec<HttpFetchSnapshot, HttpCodec>;
using Webhooks = SeqCodec<WebhookSnapshot, WebhookCodec>;
using Trash =
    SeqCodec<TrashedNode, FnRecordCodec<TrashedNode, deserialize_trashed_node_value_toml, write_trashed_node_toml>>;
using Texts = TextKeyMapCodec<std::string, TextCodec>;
using Orientations = TextKeyMapCodec<Direction, UnitEnumCodec<Direction>>;

}  // namespace

VUMO_FIELDS_OF(GridSnapshot, r, v("agents", r.agents, fields::required<Agents>());
               v("agent_runtimes", r.agent_runtimes, fields::defaulted<Texts>());
               v("agent_harnesses", r.agent_harnesses, fields::defaulted<Texts>());
               v("agent_models", r.agent_models, fields::defaulted<Texts>());
               v("node_orientations", r.node_orientations, fields::defaulted<Orientations>());
               v("agent_slugs", r.agent_slugs, fields::defaulted<Texts>());
               v("spawned_by", r.spawned_by, fields::defaulted<Texts>());
               v("node_creator", r.node_creator, fields::defaulted<Texts>());
               v("pipes", r.pipes, fields::defaulted<Pipes>()); v("cam_x", r.cam_x, fields::defaulted<F32Codec>());
               v("cam_y", r.cam_y, fields::defaulted<F32Codec>());
               v("cam_zoom", r.cam_zoom, fields::defaulted<F32Codec>([] { return 1.0f; }));
               v("wires", r.wires, fields::defaulted<Wires>()); v("loaders", r.loaders, fields::defaulted<Loaders>());
               v("prompt_loaders", r.prompt_loaders, fields::defaulted<PromptLoaders>());
               v("http_fetch_loaders", r.http_fetch_loaders, fields::defaulted<HttpFetches>());
               v("webhook_loaders", r.webhook_loaders, fields::defaulted<Webhooks>());
               v("webhook_bind", r.webhook_bind, fields::optional<TextCodec>());
               v("trash", r.trash, fields::defaulted<Trash>());
               v("last_seq", r.last_seq, fields::defaulted<IntCodec<uint64_t>>());
               v("last_hash", r.last_hash, fields::defaulted<TextCodec>());
               v("kept_base", r.kept_base, fields::optional<TextCodec>());
               v("kept_base_seq", r.kept_base_seq, fields::optional<IntCodec<uint64_t>>());
               v("unapplied_from", r.unapplied_from, fields::optional<IntCodec<uint64_t>>());
               v("unapplied_to", r.unapplied_to, fields::optional<IntCodec<uint64_t>>());
               v("unapplied_copy", r.unapplied_copy, fields::optional<TextCodec>());
               // Last: the fields before it keep their places in the array form.
               v("last_offset", r.last_offset, fields::optional<IntCodec<uint64_t>>());)

size_t visit_grid_snapshot_field(std::string_view key) { return record_field_index<GridSnapshot>(key); }

Result<GridSnapshot> visit_grid_snapshot_table_toml(const toml::table& table, ReadContext& cx) {
  return read_toml_record_table<GridSnapshot>(table, cx);
}

Result<GridSnapshot> read_grid_snapshot_toml(const toml::node& value, SecretSealing* sealing) {
  ReadContext cx(sealing);
  return NamedRecordCodec<GridSnapshot>::from_toml(value, cx);
}

namespace {

// One long list of a board, read from the shares of its array on threads of
// their own (each share freed by the thread that read it). The elements'
// places are left out of the read context: a fault sends the text through
// the plain parse, which names them.
template <class V, class C>
struct SharedList {
  std::vector<toml::array> shares;
  std::vector<std::optional<std::vector<V>>> parts;

  void read(size_t i) {
    ReadContext cx;
    std::vector<V> out;
    out.reserve(shares[i].size());
    for (auto& element : shares[i]) {
      auto r = C::from_toml(element, cx);
      if (!r) return;
      out.push_back(std::move(*r));
    }
    shares[i].clear();
    parts[i] = std::move(out);
  }
  bool join(std::vector<V>& into) {
    for (auto& p : parts) {
      if (!p) return false;
      into.insert(into.end(), std::make_move_iterator(p->begin()), std::make_move_iterator(p->end()));
    }
    return true;
  }
};

// Takes a long array of the document out to be read in shares (an empty one
// stays for the record's reader).
template <class V, class C>
SharedList<V, C> take_list(toml::table& doc, std::string_view key) {
  SharedList<V, C> list;
  auto* arr = doc.get_as<toml::array>(key);
  if (arr == nullptr) return list;
  list.shares = deal_out(*arr, 2 * toml_threads());
  list.parts.resize(list.shares.size());
  return list;
}

// A large board parsed and read in chunks, or nullopt for the plain parse.
// The shared lists (nodes and wires) hold no secrets.
std::optional<GridSnapshot> read_in_chunks(std::string_view text, SecretSealing* sealing) {
  auto doc = parse_toml_in_chunks(text);
  if (!doc) return std::nullopt;
  auto agents = take_list<AgentNode, AgentCodec>(*doc, "agents");
  auto wires = take_list<WireSnapshot, WireCodec>(*doc, "wires");
  const size_t a = agents.shares.size();
  on_threads(a + wires.shares.size(), [&](size_t i) { i < a ? agents.read(i) : wires.read(i - a); });
  auto rest = read_grid_snapshot_toml(*doc, sealing);
  release_toml_in_chunks(std::move(*doc));
  if (!rest || !agents.join(rest->agents) || !wires.join(rest->wires)) return std::nullopt;
  return std::move(*rest);
}

}  // namespace

Result<GridSnapshot> parse_grid_snapshot(std::string_view text, SecretSealing* sealing) {
  // A large board is parsed in chunks. Whatever they do not settle alone,
  // a fault included, goes through one parse of the whole text, which puts
  // the fault where it stands in the file.
  // The secrets are counted only for the read that is kept.
  auto counted = [sealing] { return SecretSealing{sealing ? sealing->key : nullptr}; };
  SecretSealing chunked = counted();
  if (auto board = read_in_chunks(text, sealing ? &chunked : nullptr)) {
    if (sealing) *sealing = chunked;
    return std::move(*board);
  }
  auto doc = parse_toml_document(text);
  if (!doc) return std::move(doc).take_error();
  SecretSealing whole = counted();
  auto board = read_grid_snapshot_toml(*doc, sealing ? &whole : nullptr);
  if (board && sealing) *sealing = whole;
  return board;
}

Result<std::string> serialize_grid_snapshot(const GridSnapshot& snapshot, SecretSealing* sealing, TomlArrays arrays) {
  return write_toml_document(
      [&](TomlWriter& w) {
        w.set_sealing(sealing);
        return write_toml_record_table(w, snapshot);
      },
      arrays);
}

namespace {

// Keeps the unreadable file beside itself before a checkpoint can replace it.
void keep_aside(const std::filesystem::path& path, const std::string& why) {
  auto aside = path;
  aside += fmt::format(".unreadable-{}", base::unix_now_ms());
  std::error_code ec;
  std::filesystem::copy_file(path, aside, std::filesystem::copy_options::none, ec);
  if (ec) {
    sink::terminal_line(sink::Severity::Error,
                        fmt::format("[snapshot] cannot read {}: {}; copying it aside to {} failed: {}", path.string(),
                                    why, aside.string(), ec.message()));
  } else {
    sink::terminal_line(sink::Severity::Warn, fmt::format("[snapshot] cannot read {}: {}; kept a copy at {}",
                                                          path.string(), why, aside.string()));
  }
}

}  // namespace

std::optional<GridSnapshot> load_snapshot_file(const std::filesystem::path& path, SecretSealing* sealing) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  auto text = read_text_file(path);
  if (!text) {
    keep_aside(path, text.error());
    return std::nullopt;
  }
  auto snapshot = parse_grid_snapshot(*text, sealing);
  if (!snapshot) {
    keep_aside(path, snapshot.error());
    return std::nullopt;
  }
  return std::move(*snapshot);
}

std::optional<GridSnapshot> load_snapshot(const DataDir& dir, SecretSealing* sealing) {
  return load_snapshot_file(snapshot_path(dir), sealing);
}

Result<void> save_snapshot_file(const std::filesystem::path& path, const GridSnapshot& snapshot,
                                SecretSealing* sealing) {
  auto text = serialize_grid_snapshot(snapshot, sealing);
  if (!text) return std::move(text).take_error();
  return write_private_file(path, *text);
}

Result<void> save_snapshot(const DataDir& dir, const GridSnapshot& snapshot, SecretSealing* sealing) {
  return save_snapshot_file(snapshot_path(dir), snapshot, sealing);
}

std::vector<protocol::GridRect> occupied_rects(const GridSnapshot& snapshot) {
  std::vector<protocol::GridRect> out;
  for (const auto& a : snapshot.agents)
    if (!a.unplaced) out.push_back({a.gx, a.gy, a.width, a.height});
  for (const auto& p : snapshot.pipes) out.push_back({p.gx, p.gy, 1, 1});
  return out;
}

}  // namespace vumo::core
