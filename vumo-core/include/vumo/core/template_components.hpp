#pragma once
// The six optional components a node template (or a blueprint node's
// overrides) carries: prompt, projects, pipe, trigger, context and tool.
// Only read from template and blueprint files and built in code; never
// written.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vumo/core/node_records.hpp"
#include "vumo/core/record.hpp"
#include "vumo/core/runtime_nodes.hpp"

namespace vumo::core {

struct PromptComponent {
  std::string system_prompt;
  std::optional<std::string> model;
  bool operator==(const PromptComponent&) const = default;
};

struct ProjectsComponent {
  std::vector<std::string> directories;
  bool operator==(const ProjectsComponent&) const = default;
};

enum class FlowDir : uint8_t { Forward = 0, Reverse, Bidi };

constexpr std::array<std::string_view, 3> enum_names(RecordTag<FlowDir>) { return {"Forward", "Reverse", "Bidi"}; }

struct PipeComponent {
  PipeDir dir = PipeDir::Right;
  FlowDir flow = FlowDir::Forward;
  std::optional<std::string> filter;
  bool operator==(const PipeComponent&) const = default;
};

// Trigger variants. `Cron` is also read as "Timer", `Fetch` as "HttpFetch".
struct ManualTrigger {
  bool operator==(const ManualTrigger&) const = default;
};
struct CronTrigger {
  uint64_t interval_ms = 0;
  std::string payload;
  bool operator==(const CronTrigger&) const = default;
};
struct FetchTrigger {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  HttpHeaders headers;
  std::string body;
  uint64_t interval_ms = 0;
  bool operator==(const FetchTrigger&) const = default;
};
struct WebhookTrigger {
  std::string path;
  std::optional<std::string> secret;
  std::vector<HttpMethod> methods;
  bool operator==(const WebhookTrigger&) const = default;
};
struct PromptInjectTrigger {
  std::string template_text = "{{payload}}";  // key "template"
  bool operator==(const PromptInjectTrigger&) const = default;
};

using TriggerVariantKind = std::variant<ManualTrigger, CronTrigger, FetchTrigger, WebhookTrigger, PromptInjectTrigger>;

struct TriggerComponent {
  TriggerVariantKind strategy;
  bool operator==(const TriggerComponent&) const = default;
};

// Inline, or the file path / address / command the content comes from.
struct InlineSource {
  bool operator==(const InlineSource&) const = default;
};
struct FileSource {
  std::string path;
  bool operator==(const FileSource&) const = default;
};
struct UrlSource {
  std::string url;
  bool operator==(const UrlSource&) const = default;
};
struct CommandSource {
  std::string command;
  bool operator==(const CommandSource&) const = default;
};
using ContextSource = std::variant<InlineSource, FileSource, UrlSource, CommandSource>;

struct ContextComponent {
  std::string content;
  ContextSource source;
  bool operator==(const ContextComponent&) const = default;
};

struct ToolComponent {
  std::string command;
  std::vector<std::string> args;
  bool operator==(const ToolComponent&) const = default;
};

// Each component absent by default. The trigger is also read from "loader".
struct Components {
  std::optional<PromptComponent> prompt;
  std::optional<ProjectsComponent> projects;
  std::optional<PipeComponent> pipe;
  std::optional<TriggerComponent> trigger;
  std::optional<ContextComponent> context;
  std::optional<ToolComponent> tool;
  bool operator==(const Components&) const = default;
};

// Table form or array form (prompt, projects, pipe, trigger, context, tool).
Result<Components> read_components_toml(const toml::node& value, ReadContext& cx);

// Replaces, in `acc`, every component that `over` holds, each as a whole.
void overlay_template_components(Components& acc, const Components& over);

}  // namespace vumo::core
