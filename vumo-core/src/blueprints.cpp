#include "vumo/core/blueprints.hpp"

#include <cstdio>

#include "vumo/core/snapshot_codecs.hpp"
#include "vumo/core/templates.hpp"
#include "vumo/sink/terminal.hpp"

namespace vumo::core {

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

VUMO_FIELDS_OF(BlueprintNode, r, v("template_id", r.template_id, fields::required<TextCodec>());
               v("rel_x", r.rel_x, fields::required<I32>()); v("rel_y", r.rel_y, fields::required<I32>());
               v("width", r.width, fields::required<I32>()); v("height", r.height, fields::required<I32>());
               v("slot_name", r.slot_name, fields::required<TextCodec>());
               v("component_overrides", r.component_overrides, fields::defaulted<ComponentsCodec>());
               v("prompt_layer", r.prompt_layer, fields::optional<PromptLayerCodec>());)

VUMO_FIELDS_OF(BlueprintPipe, r, v("rel_x", r.rel_x, fields::required<I32>());
               v("rel_y", r.rel_y, fields::required<I32>());
               v("dir", r.dir, fields::required<UnitEnumCodec<PipeDir>>());)

VUMO_FIELDS_OF(BlueprintRef, r, v("blueprint_id", r.blueprint_id, fields::required<TextCodec>());
               v("rel_x", r.rel_x, fields::required<I32>()); v("rel_y", r.rel_y, fields::required<I32>());)

VUMO_FIELDS_OF(Blueprint, r, v("id", r.id, fields::required<TextCodec>());
               v("name", r.name, fields::required<TextCodec>());
               v("description", r.description, fields::defaulted<TextCodec>());
               v("width", r.width, fields::required<I32>()); v("height", r.height, fields::required<I32>());
               v("nodes", r.nodes, fields::required<SeqCodec<BlueprintNode, NamedRecordCodec<BlueprintNode>>>());
               v("pipes", r.pipes, fields::required<SeqCodec<BlueprintPipe, NamedRecordCodec<BlueprintPipe>>>());
               v("sub_blueprints", r.sub_blueprints,
                 fields::defaulted<SeqCodec<BlueprintRef, NamedRecordCodec<BlueprintRef>>>());)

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
      sink::terminal_line(sink::Severity::Warn,
                          fmt::format("[VUMO] Failed to parse blueprint {}: {}", path.string(), bp.error()));
      return;
    }
    std::string id = bp->id;
    out.insert_or_assign(std::move(id), std::move(*bp));
  });
  return out;
}

BlueprintCatalogue load_blueprints(const DataDir& dir) { return load_blueprints(dir.root / "blueprints"); }

}  // namespace vumo::core
