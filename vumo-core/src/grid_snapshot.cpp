#include "vumo/core/grid_snapshot.hpp"

#include <chrono>
#include <cstdio>
#include <system_error>
#include <tuple>

#include "vumo/core/private_file.hpp"
#include "snapshot_record_codecs.hpp"

namespace vumo::core {

constexpr std::string_view record_name(RecordTag<GridSnapshot>) { return "GridSnapshot"; }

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

auto record_fields(RecordTag<GridSnapshot>) {
  using namespace fields;
  using R = GridSnapshot;
  return std::make_tuple(
      required<Agents>("agents", &R::agents), defaulted<Texts>("agent_runtimes", &R::agent_runtimes),
      defaulted<Texts>("agent_harnesses", &R::agent_harnesses), defaulted<Texts>("agent_models", &R::agent_models),
      defaulted<Orientations>("node_orientations", &R::node_orientations),
      defaulted<Texts>("agent_slugs", &R::agent_slugs), defaulted<Texts>("spawned_by", &R::spawned_by),
      defaulted<Texts>("node_creator", &R::node_creator), defaulted<Pipes>("pipes", &R::pipes),
      defaulted<F32Codec>("cam_x", &R::cam_x), defaulted<F32Codec>("cam_y", &R::cam_y),
      defaulted<F32Codec>("cam_zoom", &R::cam_zoom, +[] { return 1.0f; }), defaulted<Wires>("wires", &R::wires),
      defaulted<Loaders>("loaders", &R::loaders), defaulted<PromptLoaders>("prompt_loaders", &R::prompt_loaders),
      defaulted<HttpFetches>("http_fetch_loaders", &R::http_fetch_loaders),
      defaulted<Webhooks>("webhook_loaders", &R::webhook_loaders),
      optional<TextCodec>("webhook_bind", &R::webhook_bind), defaulted<Trash>("trash", &R::trash),
      defaulted<IntCodec<uint64_t>>("last_seq", &R::last_seq), defaulted<TextCodec>("last_hash", &R::last_hash));
}

size_t visit_grid_snapshot_field(std::string_view key) { return record_field_index<GridSnapshot>(key); }

Result<GridSnapshot> visit_grid_snapshot_table_toml(const toml::table& table, ReadContext& cx) {
  return read_toml_record_table<GridSnapshot>(table, cx);
}

Result<GridSnapshot> read_grid_snapshot_toml(const toml::node& value) {
  ReadContext cx;
  return NamedRecordCodec<GridSnapshot>::from_toml(value, cx);
}

Result<GridSnapshot> parse_grid_snapshot(std::string_view text) {
  auto doc = parse_toml_document(text);
  if (!doc) return std::move(doc).take_error();
  return read_grid_snapshot_toml(*doc);
}

Result<std::string> serialize_grid_snapshot(const GridSnapshot& snapshot) {
  auto table = record_to_toml_table(snapshot);
  if (!table) return std::move(table).take_error();
  return render_toml_document(*table);
}

namespace {

uint64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// Keeps the unreadable file beside itself before a checkpoint can replace it.
void keep_aside(const std::filesystem::path& path, const std::string& why) {
  auto aside = path;
  aside += fmt::format(".unreadable-{}", now_ms());
  std::error_code ec;
  std::filesystem::copy_file(path, aside, std::filesystem::copy_options::none, ec);
  if (ec) {
    fmt::print(stderr, "[snapshot] cannot read {}: {}; copying it aside to {} failed: {}\n", path.string(), why,
               aside.string(), ec.message());
  } else {
    fmt::print(stderr, "[snapshot] cannot read {}: {}; kept a copy at {}\n", path.string(), why, aside.string());
  }
}

}  // namespace

std::optional<GridSnapshot> load_snapshot_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return std::nullopt;
  auto text = read_text_file(path);
  if (!text) {
    keep_aside(path, text.error());
    return std::nullopt;
  }
  auto snapshot = parse_grid_snapshot(*text);
  if (!snapshot) {
    keep_aside(path, snapshot.error());
    return std::nullopt;
  }
  return std::move(*snapshot);
}

std::optional<GridSnapshot> load_snapshot(const DataDir& dir) { return load_snapshot_file(snapshot_path(dir)); }

Result<void> save_snapshot_file(const std::filesystem::path& path, const GridSnapshot& snapshot) {
  auto text = serialize_grid_snapshot(snapshot);
  if (!text) return std::move(text).take_error();
  return write_private_file(path, *text);
}

Result<void> save_snapshot(const DataDir& dir, const GridSnapshot& snapshot) {
  return save_snapshot_file(snapshot_path(dir), snapshot);
}

std::vector<protocol::GridRect> occupied_rects(const GridSnapshot& snapshot) {
  std::vector<protocol::GridRect> out;
  for (const auto& a : snapshot.agents)
    if (!a.unplaced) out.push_back({a.gx, a.gy, a.width, a.height});
  for (const auto& p : snapshot.pipes) out.push_back({p.gx, p.gy, 1, 1});
  return out;
}

}  // namespace vumo::core
