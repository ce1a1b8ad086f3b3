#include "vumo/core/templates.hpp"

#include "record_test_util.hpp"

namespace vumo::core {
namespace {

using ::testing::HasSubstr;
using testing::read_value;
using ::testing::StartsWith;
using testing::TempDir;

constexpr const char* kTemplateFile = R"(
id = "custom"
name = "CUSTOM"
kind = "Agent"
size = [3, 1]
icon = "x"
color = [1, 2, 3]
description = "d"
[components]
loader = { strategy = { Timer = { interval_ms = 5, payload = "p" } } }
)";

TEST(Components, TableForms) {
  struct Case {
    std::string text;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"v = {}", ""},
      {"v = { loader = { strategy = \"Manual\" } }", ""},
      {"v = { loader = { strategy = \"Manual\" }, trigger = { strategy = \"Manual\" } }", "duplicate field `trigger`"},
      {"v = { prompt = { model = \"m\" } }", "missing field `system_prompt`"},
      {"v = { prompt = [\"s\"] }", "invalid length 1, expected struct PromptComponent with 2 elements"},
      {"v = { pipe = { dir = \"Up\" } }", "missing field `flow`"},
      {"v = { pipe = { dir = \"Up\", flow = { Bidi = {} } } }", ""},
      {"v = { tool = { command = \"c\" } }", "missing field `args`"},
      {"v = { trigger = { strategy = \"Cron\" } }", "invalid type: unit variant, expected newtype variant"},
      {"v = { trigger = { strategy = \"Timer\" } }", "invalid type: unit variant, expected newtype variant"},
      {"v = { trigger = { strategy = { Manual = [] } } }", ""},
      {"v = { trigger = { strategy = { Fetch = { url = \"u\" } } } }", "missing field `interval_ms`"},
      {"v = { trigger = { strategy = { Cron = { interval_ms = -1, payload = \"\" } } } }",
       "invalid value: integer `-1`, expected u64"},
      {"v = { trigger = { strategy = { Cron = {}, Fetch = {} } } }", "wanted exactly 1 element, more than 1"},
      {"v = { trigger = { strategy = {} } }", "wanted exactly 1 element, found 0"},
      {"v = { trigger = { strategy = \"Nope\" } }",
       "unknown variant `Nope`, expected one of `Manual`, `Cron`, `Fetch`, `Webhook`, `PromptInject`"},
      {"v = { context = { content = \"c\", source = \"File\" } }",
       "invalid type: unit variant, expected newtype variant"},
      {"v = { context = { content = \"c\", source = { File = 3 } } }", "invalid type: integer `3`, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = read_value(c.text, read_components_toml);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_THAT(r.error(), StartsWith(c.error)) << c.text;
    }
  }
}

TEST(Components, VariantSettingsAndDefaults) {
  auto c = read_value(
      "v = { trigger = { strategy = { HttpFetch = { url = \"u\", interval_ms = 0 } } },"
      " context = { content = \"c\", source = { Url = \"https://x\" } } }",
      read_components_toml);
  ASSERT_TRUE(c.ok()) << c.error();
  const auto& fetch = std::get<FetchTrigger>(c->trigger->strategy);
  EXPECT_EQ(fetch, (FetchTrigger{HttpMethod::Get, "u", {}, "", 0}));
  EXPECT_EQ(std::get<UrlSource>(c->context->source).url, "https://x");

  auto w = read_value("v = { trigger = { strategy = { Webhook = [\"/p\"] } } }", read_components_toml);
  ASSERT_TRUE(w.ok()) << w.error();
  EXPECT_EQ(std::get<WebhookTrigger>(w->trigger->strategy), (WebhookTrigger{"/p", std::nullopt, {}}));

  auto pi = read_value("v = { trigger = { strategy = { PromptInject = {} } } }", read_components_toml);
  EXPECT_EQ(std::get<PromptInjectTrigger>(pi->trigger->strategy).template_text, "{{payload}}");
  auto empty_tpl =
      read_value("v = { trigger = { strategy = { PromptInject = { template = \"\" } } } }", read_components_toml);
  EXPECT_EQ(std::get<PromptInjectTrigger>(empty_tpl->trigger->strategy).template_text, "");

  auto arr = read_value("v = [[\"s\", \"m\"], [[\"/d\"]]]", read_components_toml);
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->prompt->model, "m");
  EXPECT_EQ(arr->projects->directories, std::vector<std::string>{"/d"});
  EXPECT_FALSE(arr->tool.has_value());
}

TEST(NodeTemplates, ReadingRules) {
  auto doc = parse_toml_document(kTemplateFile);
  ASSERT_TRUE(doc.ok());
  auto t = read_node_template_toml(*doc);
  ASSERT_TRUE(t.ok()) << t.error();
  EXPECT_FALSE(t->parent.has_value());
  EXPECT_EQ(t->size, std::make_pair(3, 1));
  EXPECT_TRUE(std::holds_alternative<CronTrigger>(t->components.trigger->strategy));

  struct Case {
    std::string replace, with, error;
  };
  const std::vector<Case> cases = {
      {"kind = \"Agent\"", "kind = \"Dataset\"", ""},
      {"kind = \"Agent\"", "kind = \"dataset\"",
       "unknown variant `dataset`, expected one of `Agent`, `Pipe`, `Context`, `Tool`, `Loop`, `PromptLoader`, "
       "`Dataset`, `Table`, `Puller`, `Vault`, `Script`, `Endpoint`, `Graph`, `Belt`, `Chest`, `Loader`, `Lab`"},
      {"icon = \"x\"\n", "", "missing field `icon`"},
      {"color = [1, 2, 3]", "color = [1, 2, 256]", "invalid value: integer `256`, expected u8"},
      {"size = [3, 1]", "size = [-3, 1]", ""},
      {"size = [3, 1]", "size = [3, 2147483648]", "invalid value: integer `2147483648`, expected i32"},
  };
  for (const auto& c : cases) {
    std::string text = kTemplateFile;
    text.replace(text.find(c.replace), c.replace.size(), c.with);
    auto d = parse_toml_document(text);
    ASSERT_TRUE(d.ok());
    auto r = read_node_template_toml(*d);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.with << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.with;
      EXPECT_THAT(r.error(), StartsWith(c.error));
    }
  }
  auto dataset = parse_toml_document(
      std::string(kTemplateFile).replace(std::string(kTemplateFile).find("\"Agent\""), 7, "\"Dataset\""));
  EXPECT_EQ(read_node_template_toml(*dataset)->kind, NodeKind::Table);

  // The array form must hold all ten positions, parent and hotkey included.
  auto arr = read_value("v = [\"i\", \"n\", \"p\", \"Tool\", {}, [1, 1], \"x\", [0, 0, 0], \"h\", \"d\"]",
                        [](const toml::node& n, ReadContext&) { return read_node_template_toml(n); });
  ASSERT_TRUE(arr.ok()) << arr.error();
  EXPECT_EQ(arr->hotkey, "h");
  auto short_arr = read_value("v = [\"i\", \"n\", \"p\", \"Tool\", {}, [1, 1], \"x\", [0, 0, 0]]",
                              [](const toml::node& n, ReadContext&) { return read_node_template_toml(n); });
  ASSERT_FALSE(short_arr.ok());
  EXPECT_THAT(short_arr.error(), StartsWith("invalid length 8, expected struct NodeTemplate with 10 elements"));
}

TEST(NodeTemplates, BuiltinCatalogue) {
  auto cat = builtin_node_templates();
  ASSERT_EQ(cat.size(), 17u);
  struct Row {
    const char* id;
    const char* name;
    NodeKind kind;
    int w, h;
    const char* icon;
    Rgb color;
    std::optional<std::string> hotkey;
  };
  const std::vector<Row> rows = {
      {"builtin-agent", "AGENT", NodeKind::Agent, 2, 2, "\u2699", {204, 0, 0}, "1"},
      {"builtin-pipe", "PIPE", NodeKind::Pipe, 1, 1, "\u2550", {255, 184, 0}, "2"},
      {"builtin-context", "CONTEXT", NodeKind::Context, 2, 1, "\U0001F4C4", {74, 158, 255}, "3"},
      {"builtin-table", "TABLE", NodeKind::Table, 2, 2, "\U0001F5C3", {0, 229, 143}, "0"},
      {"builtin-graph", "GRAPH", NodeKind::Graph, 2, 2, "\U0001F578", {157, 78, 221}, "g"},
      {"builtin-belt", "BELT", NodeKind::Belt, 1, 1, "\u2261", {125, 140, 163}, "b"},
      {"builtin-chest", "CHEST", NodeKind::Chest, 2, 2, "\U0001F4E6", {139, 94, 60}, "c"},
      {"builtin-jaxo", "LOADER", NodeKind::Loader, 1, 1, "\u2949", {224, 78, 57}, "j"},
      {"builtin-lab", "LAB", NodeKind::Lab, 2, 2, "\U0001F52C", {212, 175, 55}, "l"},
      {"builtin-endpoint", "ENDPOINT", NodeKind::Endpoint, 2, 1, "\U0001F310", {255, 122, 51}, "e"},
      {"builtin-vault", "VAULT", NodeKind::Vault, 1, 1, "\U0001F512", {74, 85, 96}, std::nullopt},
      {"builtin-loop", "LOOP", NodeKind::Loop, 1, 1, "\U0001F501", {0, 204, 204}, "4"},
      {"builtin-fetch", "FETCH", NodeKind::Loop, 1, 1, "\u25B6", {51, 204, 204}, std::nullopt},
      {"builtin-webhook", "WEBHOOK", NodeKind::Loop, 1, 1, "\u25B6", {102, 204, 255}, "9"},
      {"builtin-script", "SCRIPT", NodeKind::Script, 2, 2, "\u26ED", {0, 184, 169}, "8"},
      {"builtin-tool", "TOOL", NodeKind::Tool, 1, 1, "\U0001F527", {255, 184, 0}, "6"},
      {"builtin-email", "EMAIL", NodeKind::Tool, 1, 1, "\u2709", {51, 136, 230}, std::nullopt},
  };
  std::set<std::string> hotkeys;
  for (const auto& r : rows) {
    ASSERT_TRUE(cat.count(r.id)) << r.id;
    const auto& t = cat.at(r.id);
    EXPECT_EQ(t.name, r.name);
    EXPECT_EQ(t.kind, r.kind) << r.id;
    EXPECT_EQ(t.size, std::make_pair(r.w, r.h)) << r.id;
    EXPECT_EQ(t.icon, r.icon) << r.id;
    EXPECT_EQ(t.color, r.color) << r.id;
    EXPECT_EQ(t.hotkey, r.hotkey) << r.id;
    EXPECT_FALSE(t.parent.has_value());
    if (t.hotkey) {
      EXPECT_TRUE(hotkeys.insert(*t.hotkey).second) << "hotkey reused: " << *t.hotkey;
    }
  }
  const std::vector<std::pair<std::string, std::string>> descriptions = {
      {"builtin-agent", "Claude Code agent with terminal"},
      {"builtin-pipe", "Connects agents for message passing"},
      {"builtin-context", "Static context injected into connected agents"},
      {"builtin-table", "Writable base collection (rows \u00d7 cols) under its <name>/ key prefix"},
      {"builtin-graph", "Materialized graph query; renders its result as a graph. Read-only \u2014 Table owns writes"},
      {"builtin-belt", "ES: durable bounded FIFO segment \u2014 carries packages between nodes (belt-v1-RATIFIED)"},
      {"builtin-chest",
       "ES: workflow terminus \u2014 converts a Package into an Artifact; inventory drains, ledger never "
       "(chest-v1-RATIFIED)"},
      {"builtin-jaxo",
       "ES: the Loader \u2014 pull-based mover between belts; loads and unloads machines (loader-v1-RATIFIED)"},
      {"builtin-lab",
       "ES: the eval node \u2014 pulls an artifact under glass, a judge approves east / rejects south; every verdict "
       "is a corpus row (eval-node-v1-RATIFIED)"},
      {"builtin-endpoint",
       "HTTP egress \u2014 publishes a wired Portal/Graph as a read API (GET /api/v1/portal/<name>); the wire is the "
       "lineage and the grant"},
      {"builtin-vault", "A collection of secrets under its <name>/ key prefix; wire to an agent to grant read access"},
      {"builtin-loop", "Clock: fires an editable prompt on an interval (empty = bare tick); has a fire-now"},
      {"builtin-fetch", "Polls an HTTP endpoint on a schedule, emits response body"},
      {"builtin-webhook", "Accepts inbound HTTP requests on a path, emits each as a payload"},
      {"builtin-script", "Sandboxed Rust-wasm script \u2014 capabilities granted by its wires"},
      {"builtin-tool", "Runs a shell command, sends output to connected agents"},
      {"builtin-email", "Wire an agent to it to grant platform email send (`jaxo tool email send`)"},
  };
  for (const auto& [id, text] : descriptions) EXPECT_EQ(cat.at(id).description, text) << id;
  EXPECT_EQ(cat.at("builtin-loop").components.trigger->strategy, TriggerVariantKind(CronTrigger{60000, ""}));
  EXPECT_EQ(std::get<WebhookTrigger>(cat.at("builtin-webhook").components.trigger->strategy).methods,
            std::vector<HttpMethod>{HttpMethod::Post});
  EXPECT_EQ(cat.at("builtin-pipe").components.pipe, (PipeComponent{PipeDir::Right, FlowDir::Bidi, std::nullopt}));
  EXPECT_EQ(cat.at("builtin-agent").components.prompt, (PromptComponent{"", std::nullopt}));
  EXPECT_FALSE(cat.at("builtin-vault").components.prompt.has_value());

  EXPECT_FALSE(retired_prompt_loader_template("builtin-promptloader ").has_value());
  auto retired = retired_prompt_loader_template("builtin-promptloader");
  ASSERT_TRUE(retired.has_value());
  EXPECT_EQ(retired->kind, NodeKind::PromptLoader);
  EXPECT_EQ(retired->description, "RETIRED prompt loader (tombstone; replay/load only)");
  EXPECT_EQ(std::get<PromptInjectTrigger>(retired->components.trigger->strategy).template_text, "{{payload}}");
}

TEST(NodeTemplates, LoadOverridesAndSkipsBrokenFiles) {
  TempDir dir;
  std::string agent_override = kTemplateFile;
  agent_override.replace(agent_override.find("\"custom\""), 8, "\"builtin-agent\"");
  testing::write_file(dir.path() / "agent.toml", agent_override);
  testing::write_file(dir.path() / "custom.toml", kTemplateFile);
  testing::write_file(dir.path() / "upper.TOML", kTemplateFile);
  testing::write_file(dir.path() / "old.toml.bak", kTemplateFile);
  testing::write_file(dir.path() / "broken.toml", "id = ");

  ::testing::internal::CaptureStderr();
  auto loaded = load_templates(dir.path());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[VUMO] Failed to parse template " + (dir.path() / "broken.toml").string() + ": "));
  EXPECT_EQ(loaded.size(), 2u);

  auto catalogue = builtin_node_templates();
  for (auto& [id, t] : loaded) catalogue.insert_or_assign(id, t);
  EXPECT_EQ(catalogue.at("builtin-agent").name, "CUSTOM");
  EXPECT_EQ(catalogue.size(), 18u);
  EXPECT_TRUE(load_templates(dir.path() / "missing").empty());
}

TEST(NodeTemplates, ResolutionFollowsParentsNearestFirst) {
  auto make = [](std::string id, std::optional<std::string> parent, Components c) {
    NodeTemplate t;
    t.id = std::move(id);
    t.parent = std::move(parent);
    t.components = std::move(c);
    return t;
  };
  Components with_model;
  with_model.prompt = PromptComponent{"base", "m"};
  with_model.tool = ToolComponent{"t", {}};
  Components no_model;
  no_model.prompt = PromptComponent{"child", std::nullopt};
  Components ctx;
  ctx.context = ContextComponent{"c", InlineSource{}};

  TemplateCatalogue cat;
  cat["A"] = make("A", "B", no_model);
  cat["B"] = make("B", "C", with_model);
  cat["C"] = make("C", "A", ctx);  // cycle back to A
  auto r = resolve_template_components(cat.at("A"), cat);
  EXPECT_EQ(r.prompt, (PromptComponent{"child", std::nullopt}));
  EXPECT_EQ(r.tool->command, "t");
  EXPECT_EQ(r.context->content, "c");

  auto self = make("S", "S", ctx);
  EXPECT_EQ(resolve_template_components(self, {}), ctx);
  auto orphan = make("O", "missing", no_model);
  EXPECT_EQ(resolve_template_components(orphan, cat), no_model);
}

TEST(NodeTemplates, KindOfPersistedNodes) {
  const std::vector<std::pair<std::optional<std::string>, NodeKind>> rows = {
      {std::nullopt, NodeKind::Agent},
      {"builtin-agent", NodeKind::Agent},
      {"builtin-loader", NodeKind::Loop},
      {"builtin-jaxo", NodeKind::Loader},
      {"builtin-dataset", NodeKind::Table},
      {"builtin-email", NodeKind::Tool},
      {"builtin-promptloader", NodeKind::PromptLoader},
      {"user-thing", NodeKind::Agent},
  };
  for (const auto& [id, kind] : rows) EXPECT_EQ(node_kind_for_template_id(id), kind) << id.value_or("<none>");
  AgentNode n;
  n.id = "x";
  n.system_prompt = "sp";
  n.projects = {"/p"};
  n.has_session = true;
  n.template_id = "builtin-graph";
  auto spec = agent_node_spec(n);
  EXPECT_EQ(spec.kind, NodeKind::Graph);
  EXPECT_EQ(spec.components.prompt, (PromptComponent{"sp", std::nullopt}));
  EXPECT_EQ(spec.components.projects->directories, n.projects);
  EXPECT_TRUE(spec.has_session);
  EXPECT_TRUE(spec.overrides.empty());
}

}  // namespace
}  // namespace vumo::core
