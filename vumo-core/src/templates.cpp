#include "vumo/core/templates.hpp"

#include <cstdio>
#include <system_error>

#include "vumo/core/private_file.hpp"
#include "vumo/core/snapshot_codecs.hpp"
#include "vumo/sink/terminal.hpp"

namespace vumo::core {

namespace {

constexpr std::string_view kKindNames[] = {"Agent", "Pipe",   "Context", "Tool",   "Loop",     "PromptLoader",
                                           "Table", "Puller", "Vault",   "Script", "Endpoint", "Graph",
                                           "Belt",  "Chest",  "Loader",  "Lab"};

struct NodeKindCodec {
  static Result<NodeKind> from_toml(const toml::node& n, ReadContext& cx) { return read_node_kind_toml(n, cx); }
};

struct ComponentsCodec {
  static Result<Components> from_toml(const toml::node& n, ReadContext& cx) { return read_components_toml(n, cx); }
};

// The footprint is an array of two integers.
using SizeCodec = I32PairCodec;

}  // namespace

std::string_view node_kind_name(NodeKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

std::optional<NodeKind> node_kind_named(std::string_view name) {
  if (name == "Dataset") return NodeKind::Table;
  for (size_t i = 0; i < std::size(kKindNames); ++i)
    if (kKindNames[i] == name) return static_cast<NodeKind>(i);
  return std::nullopt;
}

Result<NodeKind> read_node_kind_toml(const toml::node& value, ReadContext& cx) {
  static constexpr VariantSpec kSpecs[] = {
      {"Agent", 0},   {"Pipe", 1},  {"Context", 2}, {"Tool", 3},    {"Loop", 4},   {"PromptLoader", 5},
      {"Dataset", 6}, {"Table", 6}, {"Puller", 7},  {"Vault", 8},   {"Script", 9}, {"Endpoint", 10},
      {"Graph", 11},  {"Belt", 12}, {"Chest", 13},  {"Loader", 14}, {"Lab", 15}};
  static constexpr std::string_view kExpected[] = {"Agent",   "Pipe",  "Context", "Tool",   "Loop",   "PromptLoader",
                                                   "Dataset", "Table", "Puller",  "Vault",  "Script", "Endpoint",
                                                   "Graph",   "Belt",  "Chest",   "Loader", "Lab"};
  auto v = read_data_variant(value, cx, kSpecs, std::size(kSpecs), kExpected, std::size(kExpected));
  if (!v) return std::move(v).take_error();
  return static_cast<NodeKind>(v->index);
}

VUMO_FIELDS_OF(NodeTemplate, r, v("id", r.id, fields::required<TextCodec>());
               v("name", r.name, fields::required<TextCodec>()); v("parent", r.parent, fields::optional<TextCodec>());
               v("kind", r.kind, fields::required<NodeKindCodec>());
               v("components", r.components, fields::required<ComponentsCodec>());
               v("size", r.size, fields::required<SizeCodec>()); v("icon", r.icon, fields::required<TextCodec>());
               v("color", r.color, fields::required<RgbCodec>()); v("hotkey", r.hotkey, fields::optional<TextCodec>());
               v("description", r.description, fields::required<TextCodec>());)

std::string_view override_kind_name(OverrideKind kind) {
  static constexpr std::string_view kNames[] = {"Prompt", "Projects", "Pipe", "Trigger", "Context", "Tool"};
  return kNames[static_cast<size_t>(kind)];
}

void for_each_toml_file(const std::filesystem::path& folder,
                        const std::function<void(const std::filesystem::path&, const std::string&)>& fn) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const auto path = it->path();
    if (path.extension() != ".toml") continue;
    auto text = read_text_file(path);
    if (!text) continue;
    fn(path, *text);
  }
}

std::string default_prompt_inject_template() { return "{{payload}}"; }

namespace {

NodeTemplate make_builtin(std::string id, std::string name, NodeKind kind, int32_t w, int32_t h, std::string icon,
                          Rgb color, std::optional<std::string> hotkey, std::string description,
                          Components components = {}) {
  NodeTemplate t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.kind = kind;
  t.components = std::move(components);
  t.size = {w, h};
  t.icon = std::move(icon);
  t.color = color;
  t.hotkey = std::move(hotkey);
  t.description = std::move(description);
  return t;
}

Components with_trigger(TriggerVariantKind strategy) {
  Components c;
  c.trigger = TriggerComponent{std::move(strategy)};
  return c;
}

}  // namespace

TemplateCatalogue builtin_node_templates(std::string_view fetch_url) {
  using K = NodeKind;
  Components agent;
  agent.prompt = PromptComponent{"", std::nullopt};
  agent.projects = ProjectsComponent{};
  Components pipe;
  pipe.pipe = PipeComponent{PipeDir::Right, FlowDir::Bidi, std::nullopt};
  Components context;
  context.context = ContextComponent{"", InlineSource{}};
  Components tool;
  tool.tool = ToolComponent{"", {}};

  std::vector<NodeTemplate> all = {
      make_builtin("builtin-agent", "AGENT", K::Agent, 2, 2, "\u2699", {204, 0, 0}, "1",
                   "Claude Code agent with terminal", agent),
      make_builtin("builtin-pipe", "PIPE", K::Pipe, 1, 1, "\u2550", {255, 184, 0}, "2",
                   "Connects agents for message passing", pipe),
      make_builtin("builtin-context", "CONTEXT", K::Context, 2, 1, "\U0001F4C4", {74, 158, 255}, "3",
                   "Static context injected into connected agents", context),
      make_builtin("builtin-table", "TABLE", K::Table, 2, 2, "\U0001F5C3", {0, 229, 143}, "0",
                   "Writable base collection (rows \u00d7 cols) under its <name>/ key prefix"),
      make_builtin("builtin-graph", "GRAPH", K::Graph, 2, 2, "\U0001F578", {157, 78, 221}, "g",
                   "Materialized graph query; renders its result as a graph. Read-only \u2014 Table owns writes"),
      make_builtin("builtin-belt", "BELT", K::Belt, 1, 1, "\u2261", {125, 140, 163}, "b",
                   "ES: durable bounded FIFO segment \u2014 carries packages between nodes (belt-v1-RATIFIED)"),
      make_builtin("builtin-chest", "CHEST", K::Chest, 2, 2, "\U0001F4E6", {139, 94, 60}, "c",
                   "ES: workflow terminus \u2014 converts a Package into an Artifact; inventory drains, ledger never "
                   "(chest-v1-RATIFIED)"),
      make_builtin("builtin-jaxo", "LOADER", K::Loader, 1, 1, "\u2949", {224, 78, 57}, "j",
                   "ES: the Loader \u2014 pull-based mover between belts; loads and unloads machines "
                   "(loader-v1-RATIFIED)"),
      make_builtin("builtin-lab", "LAB", K::Lab, 2, 2, "\U0001F52C", {212, 175, 55}, "l",
                   "ES: the eval node \u2014 pulls an artifact under glass, a judge approves east / rejects south; "
                   "every verdict is a corpus row (eval-node-v1-RATIFIED)"),
      make_builtin("builtin-endpoint", "ENDPOINT", K::Endpoint, 2, 1, "\U0001F310", {255, 122, 51}, "e",
                   "HTTP egress \u2014 publishes a wired Portal/Graph as a read API (GET /api/v1/portal/<name>); the "
                   "wire is the lineage and the grant"),
      make_builtin("builtin-vault", "VAULT", K::Vault, 1, 1, "\U0001F512", {74, 85, 96}, std::nullopt,
                   "A collection of secrets under its <name>/ key prefix; wire to an agent to grant read access"),
      make_builtin("builtin-loop", "LOOP", K::Loop, 1, 1, "\U0001F501", {0, 204, 204}, "4",
                   "Clock: fires an editable prompt on an interval (empty = bare tick); has a fire-now",
                   with_trigger(CronTrigger{60000, ""})),
      make_builtin("builtin-fetch", "FETCH", K::Loop, 1, 1, "\u25B6", {51, 204, 204}, std::nullopt,
                   "Polls an HTTP endpoint on a schedule, emits response body",
                   with_trigger(FetchTrigger{HttpMethod::Get, std::string(fetch_url), {}, "", 60000})),
      make_builtin("builtin-webhook", "WEBHOOK", K::Loop, 1, 1, "\u25B6", {102, 204, 255}, "9",
                   "Accepts inbound HTTP requests on a path, emits each as a payload",
                   with_trigger(WebhookTrigger{"", std::nullopt, {HttpMethod::Post}})),
      make_builtin("builtin-script", "SCRIPT", K::Script, 2, 2, "\u26ED", {0, 184, 169}, "8",
                   "Sandboxed Rust-wasm script \u2014 capabilities granted by its wires"),
      make_builtin("builtin-tool", "TOOL", K::Tool, 1, 1, "\U0001F527", {255, 184, 0}, "6",
                   "Runs a shell command, sends output to connected agents", tool),
      make_builtin("builtin-email", "EMAIL", K::Tool, 1, 1, "\u2709", {51, 136, 230}, std::nullopt,
                   "Wire an agent to it to grant platform email send (`jaxo tool email send`)"),
  };
  TemplateCatalogue out;
  for (auto& t : all) {
    std::string id = t.id;
    out.emplace(std::move(id), std::move(t));
  }
  return out;
}

std::optional<NodeTemplate> retired_prompt_loader_template(std::string_view id) {
  if (id != "builtin-promptloader") return std::nullopt;
  return make_builtin("builtin-promptloader", "PROMPT", NodeKind::PromptLoader, 1, 1, "\u25B6", {255, 153, 51},
                      std::nullopt, "RETIRED prompt loader (tombstone; replay/load only)",
                      with_trigger(PromptInjectTrigger{default_prompt_inject_template()}));
}

Result<NodeTemplate> read_node_template_toml(const toml::node& value) {
  ReadContext cx;
  return NamedRecordCodec<NodeTemplate, true>::from_toml(value, cx);
}

TemplateCatalogue load_templates(const std::filesystem::path& folder) {
  TemplateCatalogue out;
  for_each_toml_file(folder, [&](const std::filesystem::path& path, const std::string& text) {
    auto doc = parse_toml_document(text);
    auto tmpl = doc ? read_node_template_toml(*doc) : Result<NodeTemplate>(std::move(doc).take_error());
    if (!tmpl) {
      sink::terminal_line(sink::Severity::Warn,
                          fmt::format("[VUMO] Failed to parse template {}: {}", path.string(), tmpl.error()));
      return;
    }
    std::string id = tmpl->id;
    out.insert_or_assign(std::move(id), std::move(*tmpl));
  });
  return out;
}

TemplateCatalogue load_templates(const DataDir& dir) { return load_templates(dir.root / "templates"); }

Components resolve_template_components(const NodeTemplate& tmpl, const TemplateCatalogue& catalogue) {
  std::vector<const NodeTemplate*> chain = {&tmpl};
  std::set<std::string> visited = {tmpl.id};
  const std::optional<std::string>* parent = &tmpl.parent;
  while (parent->has_value()) {
    if (!visited.insert(**parent).second) break;
    auto it = catalogue.find(**parent);
    if (it == catalogue.end()) break;
    chain.push_back(&it->second);
    parent = &it->second.parent;
  }
  Components out;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) overlay_template_components(out, (*it)->components);
  return out;
}

NodeKind node_kind_for_template_id(const std::optional<std::string>& template_id) {
  if (!template_id) return NodeKind::Agent;
  static const std::unordered_map<std::string_view, NodeKind> kTable = {
      {"builtin-context", NodeKind::Context},
      {"builtin-tool", NodeKind::Tool},
      {"builtin-email", NodeKind::Tool},
      {"builtin-loop", NodeKind::Loop},
      {"builtin-fetch", NodeKind::Loop},
      {"builtin-webhook", NodeKind::Loop},
      {"builtin-trigger", NodeKind::Loop},
      {"builtin-loader", NodeKind::Loop},
      {"builtin-promptloader", NodeKind::PromptLoader},
      {"builtin-table", NodeKind::Table},
      {"builtin-dataset", NodeKind::Table},
      {"builtin-puller", NodeKind::Puller},
      {"builtin-vault", NodeKind::Vault},
      {"builtin-script", NodeKind::Script},
      {"builtin-endpoint", NodeKind::Endpoint},
      {"builtin-graph", NodeKind::Graph},
      {"builtin-belt", NodeKind::Belt},
      {"builtin-chest", NodeKind::Chest},
      {"builtin-jaxo", NodeKind::Loader},
      {"builtin-lab", NodeKind::Lab},
  };
  auto it = kTable.find(*template_id);
  return it == kTable.end() ? NodeKind::Agent : it->second;
}

NodeSpec agent_node_spec(const AgentNode& node) {
  NodeSpec spec;
  spec.components.prompt = PromptComponent{node.system_prompt, std::nullopt};
  spec.components.projects = ProjectsComponent{node.projects};
  spec.id = node.id;
  spec.name = node.name;
  spec.template_id = node.template_id;
  spec.gx = node.gx;
  spec.gy = node.gy;
  spec.width = node.width;
  spec.height = node.height;
  spec.has_session = node.has_session;
  spec.kind = node_kind_for_template_id(node.template_id);
  return spec;
}

}  // namespace vumo::core
