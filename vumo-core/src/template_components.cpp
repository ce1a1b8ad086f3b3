#include "vumo/core/template_components.hpp"

#include "vumo/core/snapshot_codecs.hpp"

namespace vumo::core {

namespace {

using U64 = IntCodec<uint64_t>;
using TextList = SeqCodec<std::string, TextCodec>;
using MethodList = SeqCodec<HttpMethod, UnitEnumCodec<HttpMethod>>;

}  // namespace

VUMO_FIELDS_OF_NAMED(CronTrigger, "Cron", r, v("interval_ms", r.interval_ms, fields::required<U64>());
                     v("payload", r.payload, fields::required<TextCodec>());)

VUMO_FIELDS_OF_NAMED(FetchTrigger, "Fetch", r, v("method", r.method, fields::defaulted<UnitEnumCodec<HttpMethod>>());
                     v("url", r.url, fields::required<TextCodec>());
                     v("headers", r.headers, fields::defaulted<HeaderListCodec>());
                     v("body", r.body, fields::defaulted<TextCodec>());
                     v("interval_ms", r.interval_ms, fields::required<U64>());)

VUMO_FIELDS_OF_NAMED(WebhookTrigger, "Webhook", r, v("path", r.path, fields::required<TextCodec>());
                     v("secret", r.secret, fields::optional<SecretTextCodec>());
                     v("methods", r.methods, fields::defaulted<MethodList>());)

VUMO_FIELDS_OF_NAMED(PromptInjectTrigger, "PromptInject", r,
                     v("template", r.template_text,
                       fields::defaulted<TextCodec>([] { return std::string("{{payload}}"); }));)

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
        {"Manual", 0, false},   {"Cron", 1, true},    {"Timer", 1, true},        {"Fetch", 2, true},
        {"HttpFetch", 2, true}, {"Webhook", 3, true}, {"PromptInject", 4, true},
    };
    static constexpr std::string_view kExpected[] = {"Manual", "Cron", "Fetch", "Webhook", "PromptInject"};
    auto v = read_data_variant(n, cx, kSpecs, std::size(kSpecs), kExpected, std::size(kExpected));
    if (!v) return std::move(v).take_error();
    using V = TriggerVariantKind;
    switch (v->index) {
      case 0:
        return V{ManualTrigger{}};
      case 1:
        return read_settings<CronTrigger, V>(*v->content, cx);
      case 2:
        return read_settings<FetchTrigger, V>(*v->content, cx);
      case 3:
        return read_settings<WebhookTrigger, V>(*v->content, cx);
      default:
        return read_settings<PromptInjectTrigger, V>(*v->content, cx);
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
      case 1:
        return ContextSource{FileSource{std::move(*text)}};
      case 2:
        return ContextSource{UrlSource{std::move(*text)}};
      default:
        return ContextSource{CommandSource{std::move(*text)}};
    }
  }
};

}  // namespace

VUMO_FIELDS_OF(PromptComponent, r, v("system_prompt", r.system_prompt, fields::required<TextCodec>());
               v("model", r.model, fields::optional<TextCodec>());)

VUMO_FIELDS_OF(ProjectsComponent, r, v("directories", r.directories, fields::required<TextList>());)

VUMO_FIELDS_OF(PipeComponent, r, v("dir", r.dir, fields::required<UnitEnumCodec<PipeDir>>());
               v("flow", r.flow, fields::required<UnitEnumCodec<FlowDir>>());
               v("filter", r.filter, fields::optional<TextCodec>());)

VUMO_FIELDS_OF(TriggerComponent, r, v("strategy", r.strategy, fields::required<TriggerKindCodec>());)

VUMO_FIELDS_OF(ContextComponent, r, v("content", r.content, fields::required<TextCodec>());
               v("source", r.source, fields::required<ContextSourceCodec>());)

VUMO_FIELDS_OF(ToolComponent, r, v("command", r.command, fields::required<TextCodec>());
               v("args", r.args, fields::required<TextList>());)

// Optional fields written "defaulted: none": they may be left off the end of
// the array form as well.
VUMO_FIELDS_OF(Components, r, v("prompt", r.prompt, fields::optional<NamedRecordCodec<PromptComponent, true>>());
               v("projects", r.projects, fields::optional<NamedRecordCodec<ProjectsComponent>>());
               v("pipe", r.pipe, fields::optional<NamedRecordCodec<PipeComponent, true>>());
               v("trigger", r.trigger, fields::optional<NamedRecordCodec<TriggerComponent>>().alias("loader"));
               v("context", r.context, fields::optional<NamedRecordCodec<ContextComponent>>());
               v("tool", r.tool, fields::optional<NamedRecordCodec<ToolComponent>>());)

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
