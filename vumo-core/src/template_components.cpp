#include "vumo/core/template_components.hpp"

#include <tuple>

#include "vumo/core/snapshot_codecs.hpp"

namespace vumo::core {

constexpr std::string_view record_name(RecordTag<PromptComponent>) { return "PromptComponent"; }
constexpr std::string_view record_name(RecordTag<ProjectsComponent>) { return "ProjectsComponent"; }
constexpr std::string_view record_name(RecordTag<PipeComponent>) { return "PipeComponent"; }
constexpr std::string_view record_name(RecordTag<TriggerComponent>) { return "TriggerComponent"; }
constexpr std::string_view record_name(RecordTag<ContextComponent>) { return "ContextComponent"; }
constexpr std::string_view record_name(RecordTag<ToolComponent>) { return "ToolComponent"; }
constexpr std::string_view record_name(RecordTag<Components>) { return "Components"; }
constexpr std::string_view record_name(RecordTag<CronTrigger>) { return "Cron"; }
constexpr std::string_view record_name(RecordTag<FetchTrigger>) { return "Fetch"; }
constexpr std::string_view record_name(RecordTag<WebhookTrigger>) { return "Webhook"; }
constexpr std::string_view record_name(RecordTag<PromptInjectTrigger>) { return "PromptInject"; }

namespace {

using U64 = IntCodec<uint64_t>;
using TextList = SeqCodec<std::string, TextCodec>;
using MethodList = SeqCodec<HttpMethod, UnitEnumCodec<HttpMethod>>;

}  // namespace

auto record_fields(RecordTag<CronTrigger>) {
  using namespace fields;
  using R = CronTrigger;
  return std::make_tuple(required<U64>("interval_ms", &R::interval_ms), required<TextCodec>("payload", &R::payload));
}

auto record_fields(RecordTag<FetchTrigger>) {
  using namespace fields;
  using R = FetchTrigger;
  return std::make_tuple(defaulted<UnitEnumCodec<HttpMethod>>("method", &R::method),
                         required<TextCodec>("url", &R::url), defaulted<HeaderListCodec>("headers", &R::headers),
                         defaulted<TextCodec>("body", &R::body), required<U64>("interval_ms", &R::interval_ms));
}

auto record_fields(RecordTag<WebhookTrigger>) {
  using namespace fields;
  using R = WebhookTrigger;
  return std::make_tuple(required<TextCodec>("path", &R::path), optional<TextCodec>("secret", &R::secret),
                         defaulted<MethodList>("methods", &R::methods));
}

auto record_fields(RecordTag<PromptInjectTrigger>) {
  using namespace fields;
  using R = PromptInjectTrigger;
  return std::make_tuple(
      defaulted<TextCodec>("template", &R::template_text, +[] { return std::string("{{payload}}"); }));
}

namespace {

template <class Alt, class V>
Result<V> read_settings(const toml::node& content, ReadContext& cx) {
  auto r = NamedRecordCodec<Alt>::from_toml(content, cx);
  if (!r) return std::move(r).take_error();
  return V{std::move(*r)};
}

struct TriggerKindCodec {
  static Result<TriggerVariantKind> from_toml(const toml::node& n, ReadContext& cx) {
    static constexpr VariantSpec kSpecs[] = {
        {"Manual", 0, false}, {"Cron", 1, true},    {"Timer", 1, true},         {"Fetch", 2, true},
        {"HttpFetch", 2, true}, {"Webhook", 3, true}, {"PromptInject", 4, true},
    };
    static constexpr std::string_view kExpected[] = {"Manual", "Cron", "Fetch", "Webhook", "PromptInject"};
    auto v = read_data_variant(n, cx, kSpecs, std::size(kSpecs), kExpected, std::size(kExpected));
    if (!v) return std::move(v).take_error();
    using V = TriggerVariantKind;
    switch (v->index) {
      case 0: return V{ManualTrigger{}};
      case 1: return read_settings<CronTrigger, V>(*v->content, cx);
      case 2: return read_settings<FetchTrigger, V>(*v->content, cx);
      case 3: return read_settings<WebhookTrigger, V>(*v->content, cx);
      default: return read_settings<PromptInjectTrigger, V>(*v->content, cx);
    }
  }
};

struct ContextSourceCodec {
  static Result<ContextSource> from_toml(const toml::node& n, ReadContext& cx) {
    static constexpr VariantSpec kSpecs[] = {
        {"Inline", 0, false}, {"File", 1, true}, {"Url", 2, true}, {"Command", 3, true}};
    static constexpr std::string_view kExpected[] = {"Inline", "File", "Url", "Command"};
    auto v = read_data_variant(n, cx, kSpecs, std::size(kSpecs), kExpected, std::size(kExpected));
    if (!v) return std::move(v).take_error();
    if (v->index == 0) return ContextSource{InlineSource{}};
    auto text = TextCodec::from_toml(*v->content, cx);
    if (!text) return std::move(text).take_error();
    switch (v->index) {
      case 1: return ContextSource{FileSource{std::move(*text)}};
      case 2: return ContextSource{UrlSource{std::move(*text)}};
      default: return ContextSource{CommandSource{std::move(*text)}};
    }
  }
};

}  // namespace

auto record_fields(RecordTag<PromptComponent>) {
  using namespace fields;
  using R = PromptComponent;
  return std::make_tuple(required<TextCodec>("system_prompt", &R::system_prompt),
                         optional<TextCodec>("model", &R::model));
}

auto record_fields(RecordTag<ProjectsComponent>) {
  using namespace fields;
  return std::make_tuple(required<TextList>("directories", &ProjectsComponent::directories));
}

auto record_fields(RecordTag<PipeComponent>) {
  using namespace fields;
  using R = PipeComponent;
  return std::make_tuple(required<UnitEnumCodec<PipeDir>>("dir", &R::dir),
                         required<UnitEnumCodec<FlowDir>>("flow", &R::flow), optional<TextCodec>("filter", &R::filter));
}

auto record_fields(RecordTag<TriggerComponent>) {
  using namespace fields;
  return std::make_tuple(required<TriggerKindCodec>("strategy", &TriggerComponent::strategy));
}

auto record_fields(RecordTag<ContextComponent>) {
  using namespace fields;
  using R = ContextComponent;
  return std::make_tuple(required<TextCodec>("content", &R::content),
                         required<ContextSourceCodec>("source", &R::source));
}

auto record_fields(RecordTag<ToolComponent>) {
  using namespace fields;
  using R = ToolComponent;
  return std::make_tuple(required<TextCodec>("command", &R::command), required<TextList>("args", &R::args));
}

auto record_fields(RecordTag<Components>) {
  using namespace fields;
  using R = Components;
  // Optional fields written "defaulted: none": they may be left off the end
  // of the array form as well.
  return std::make_tuple(optional<NamedRecordCodec<PromptComponent, true>>("prompt", &R::prompt),
                         optional<NamedRecordCodec<ProjectsComponent>>("projects", &R::projects),
                         optional<NamedRecordCodec<PipeComponent, true>>("pipe", &R::pipe),
                         optional<NamedRecordCodec<TriggerComponent>>("trigger", &R::trigger).alias("loader"),
                         optional<NamedRecordCodec<ContextComponent>>("context", &R::context),
                         optional<NamedRecordCodec<ToolComponent>>("tool", &R::tool));
}

Result<Components> read_components_toml(const toml::node& value, ReadContext& cx) {
  return NamedRecordCodec<Components>::from_toml(value, cx);
}

void overlay_template_components(Components& acc, const Components& over) {
  if (over.prompt) acc.prompt = over.prompt;
  if (over.projects) acc.projects = over.projects;
  if (over.pipe) acc.pipe = over.pipe;
  if (over.trigger) acc.trigger = over.trigger;
  if (over.context) acc.context = over.context;
  if (over.tool) acc.tool = over.tool;
}

}  // namespace vumo::core
