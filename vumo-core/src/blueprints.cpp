#include "vumo/core/blueprints.hpp"

#include <cstdio>
#include <tuple>

#include "vumo/core/snapshot_codecs.hpp"
#include "vumo/core/templates.hpp"

namespace vumo::core {

constexpr std::string_view record_name(RecordTag<Blueprint>) { return "Blueprint"; }
constexpr std::string_view record_name(RecordTag<BlueprintNode>) { return "BlueprintNode"; }
constexpr std::string_view record_name(RecordTag<BlueprintPipe>) { return "BlueprintPipe"; }
constexpr std::string_view record_name(RecordTag<BlueprintRef>) { return "BlueprintRef"; }

namespace {

using I32 = IntCodec<int32_t>;

struct ComponentsCodec {
  static Result<Components> from_toml(const toml::node& n, ReadContext& cx) { return read_components_toml(n, cx); }
};

// Both variants carry a text, so only the one-entry table form reads.
struct PromptLayerCodec {
  static Result<PromptLayer> from_toml(const toml::node& n, ReadContext& cx) {
    static constexpr VariantSpec kSpecs[] = {{"Append", 0, true}, {"Replace", 1, true}};
    static constexpr std::string_view kExpected[] = {"Append", "Replace"};
    auto v = read_data_variant(n, cx, kSpecs, std::size(kSpecs), kExpected, std::size(kExpected));
    if (!v) return std::move(v).take_error();
    auto text = TextCodec::from_toml(*v->content, cx);
    if (!text) return std::move(text).take_error();
    if (v->index == 0) return PromptLayer{PromptLayerAppend{std::move(*text)}};
    return PromptLayer{PromptLayerReplace{std::move(*text)}};
  }
};

}  // namespace

auto record_fields(RecordTag<BlueprintNode>) {
  using namespace fields;
  using R = BlueprintNode;
  return std::make_tuple(required<TextCodec>("template_id", &R::template_id), required<I32>("rel_x", &R::rel_x),
                         required<I32>("rel_y", &R::rel_y), required<I32>("width", &R::width),
                         required<I32>("height", &R::height), required<TextCodec>("slot_name", &R::slot_name),
                         defaulted<ComponentsCodec>("component_overrides", &R::component_overrides),
                         optional<PromptLayerCodec>("prompt_layer", &R::prompt_layer));
}

auto record_fields(RecordTag<BlueprintPipe>) {
  using namespace fields;
  using R = BlueprintPipe;
  return std::make_tuple(required<I32>("rel_x", &R::rel_x), required<I32>("rel_y", &R::rel_y),
                         required<UnitEnumCodec<PipeDir>>("dir", &R::dir));
}

auto record_fields(RecordTag<BlueprintRef>) {
  using namespace fields;
  using R = BlueprintRef;
  return std::make_tuple(required<TextCodec>("blueprint_id", &R::blueprint_id), required<I32>("rel_x", &R::rel_x),
                         required<I32>("rel_y", &R::rel_y));
}

auto record_fields(RecordTag<Blueprint>) {
  using namespace fields;
  using R = Blueprint;
  return std::make_tuple(
      required<TextCodec>("id", &R::id), required<TextCodec>("name", &R::name),
      defaulted<TextCodec>("description", &R::description), required<I32>("width", &R::width),
      required<I32>("height", &R::height),
      required<SeqCodec<BlueprintNode, NamedRecordCodec<BlueprintNode>>>("nodes", &R::nodes),
      required<SeqCodec<BlueprintPipe, NamedRecordCodec<BlueprintPipe>>>("pipes", &R::pipes),
      defaulted<SeqCodec<BlueprintRef, NamedRecordCodec<BlueprintRef>>>("sub_blueprints", &R::sub_blueprints));
}

Result<Blueprint> read_blueprint_toml(const toml::node& document) {
  ReadContext cx;
  return NamedRecordCodec<Blueprint>::from_toml(document, cx);
}

BlueprintCatalogue load_blueprints(const std::filesystem::path& folder) {
  BlueprintCatalogue out;
  for_each_toml_file(folder, [&](const std::filesystem::path& path, const std::string& text) {
    auto doc = parse_toml_document(text);
    auto bp = doc ? read_blueprint_toml(*doc) : Result<Blueprint>(std::move(doc).take_error());
    if (!bp) {
      fmt::print(stderr, "[VUMO] Failed to parse blueprint {}: {}\n", path.string(), bp.error());
      return;
    }
    std::string id = bp->id;
    out.insert_or_assign(std::move(id), std::move(*bp));
  });
  return out;
}

BlueprintCatalogue load_blueprints(const DataDir& dir) { return load_blueprints(dir.root / "blueprints"); }

}  // namespace vumo::core
