// The pasted-secret scan, the clean copy of a board for publishing, and the
// board text it is published as.
#include "vumo/core/pasted_secrets.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vumo::core {
namespace {

using ::testing::HasSubstr;

TEST(SwarmSecretScan, WordTest) {
  const struct {
    std::string word;
    bool secret;
  } cases[] = {
      {"sk-ant", true},
      {"sk-ant-api03-xyz", true},
      {"SK-ANT-x", false},
      {"whsec_", true},
      {"whsec_abc", true},
      {"cus_", true},
      {"cus_N1a2b3", true},
      {"CUS_x", false},
      {"sess_", true},
      {"Sess_x", false},
      {"GOCSPX-", true},
      {"GOCSPX-abc", true},
      {"gocspx-abc", false},
      {"ghp_", true},
      {"ghp_16C7e42F292c6912E7710c838347Ae178B4a", true},
      {"gho_x", true},
      {"ghs_x", true},
      {"ghr_x", true},
      {"github_pat_", true},
      {"github_pat_11ABC", true},
      {"github_pa", false},
      {"xghp_abc", false},
      {"  \t ghp_x \n", true},
      {"\xc2\xa0sess_x\xe3\x80\x80", true},
      {"database_url", true},
      {"MyDataBase_UrlX", true},
      {"prod_signing_key_2", true},
      {"DATAB\xd0\x90SE_URL", false},  // a Cyrillic A
      {"", false},
      {"   \n\t", false},
      {"\xe2\x80\x83", false},
      {"a8Kq2Lr9Zx0Pw7Yt6Vu5Ms4Nc3Bd1Ef", false},
  };
  for (const auto& c : cases) EXPECT_EQ(looks_like_secret(c.word), c.secret) << c.word;
}

TEST(SwarmSecretScan, TextTestCutsAtSpaceAndPunctuation) {
  const struct {
    std::string text;
    bool secret;
  } cases[] = {
      {"export DATABASE_URL=postgres://u:p@db.internal/app", true},
      {"fetch https://api.example.com/v1?token=ghp_abc123&x=1", true},  // the piece after "="
      {"see https://user:hunter2@example.com/path?x", false},           // one piece, no prefix
      {"https://example.com/ghp_abc", false},                           // slashes do not cut
      {"key:ghp_abc", false},                                           // nor do colons
      {"use (ghp_abc) here", true},
      {"'sess_1'", true},
      {"\"sk-ant-1\"", true},
      {"a,cus_1;b", true},
      {"<GOCSPX-1>", true},
      {"`whsec_1`", true},
      {"line one\nline\u3000github_pat_2", true},
      {"plain words only", false},
      {"", false},
      {" \n\t\u2003", false},
  };
  for (const auto& c : cases) EXPECT_EQ(contains_pasted_secret(c.text), c.secret) << c.text;
}

AgentNode agent(std::string id, std::string name, std::string prompt = "", std::optional<std::string> doc = {}) {
  AgentNode a;
  a.id = std::move(id);
  a.name = std::move(name);
  a.system_prompt = std::move(prompt);
  a.doc_text = std::move(doc);
  return a;
}

TEST(SwarmSecretScan, RefusalNamesEveryNodeInScanOrder) {
  GridSnapshot board;
  board.agents = {agent("a1", "Alpha", "token ghp_aaa", "DATABASE_URL=x"), agent("b1", "Beta", "clean", "clean"),
                  agent("d1", "Twin", "sess_1"), agent("d2", "Twin", "sess_2"), agent("a1", "Later Alpha")};
  board.loaders = {LoaderSnapshot{"a1", 1000, "payload cus_1", Direction::Up, true, std::nullopt},
                   LoaderSnapshot{"ghost", 1000, "fine", Direction::Up, true, std::nullopt}};
  board.prompt_loaders = {PromptLoaderSnapshot{"ghost", "say sk-ant-1", Direction::Up}};
  HttpFetchSnapshot fetch;
  fetch.node_id = "b1";
  fetch.url = "https://example.com/";
  fetch.headers = {{"Accept", "text/plain"}, {"Authorization", "Bearer ghp_xyz"}};
  HttpFetchSnapshot by_url;
  by_url.node_id = "nowhere";
  by_url.url = "https://example.com/?key=GOCSPX-1";
  board.http_fetch_loaders = {fetch, by_url};
  // Not scanned: webhook secrets and wires.
  board.webhook_loaders = {WebhookSnapshot{"b1", "/hook", "whsec_1", {HttpMethod::Post}, Direction::Up, true}};
  board.wires = {WireSnapshot{"a1", "b1", std::nullopt, "ghp_wire"}};

  auto r = render_swarm_file(board);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, SwarmExportError::Kind::PastedSecrets);
  const std::vector<std::string> labels = {
      "Alpha (system prompt)",   "Alpha (context doc)",     "Twin (system prompt)", "Twin (system prompt)",
      "Alpha (trigger payload)", "ghost (prompt template)", "Beta (fetch config)",  "nowhere (fetch config)"};
  EXPECT_EQ(r.error().labels, labels);
  EXPECT_EQ(pasted_secret_message(r.error()),
            "these nodes look like they contain a pasted secret value: Alpha (system prompt), Alpha (context doc), "
            "Twin (system prompt), Twin (system prompt), Alpha (trigger payload), ghost (prompt template), "
            "Beta (fetch config), nowhere (fetch config)");
  EXPECT_EQ(pasted_secret_message(SwarmExportError::serialize("boom")), "failed to serialize swarm file: boom");
}

TEST(SwarmSecretScan, CleanCopyKeepsOnlyWhatAPublishedBoardNeeds) {
  GridSnapshot board;
  AgentNode a = agent("a1", "Alpha", "be helpful", "");
  a.gx = 3;
  a.gy = -4;
  a.width = 2;
  a.height = 1;
  a.projects = {"p1", "p2"};
  a.has_session = true;
  a.last_status = "running";
  a.template_id = "builtin-tool";
  a.template_color = Rgb{1, 2, 3};
  a.overrides = {"Color"};
  a.unplaced = true;
  a.created_by = "user-1";
  a.webhook_path = "sess_hook";
  a.portal_endpoint = "";
  a.endpoint_auth = "ghp_kept_as_is";
  a.graph_query = "MATCH (n)";
  a.tool_id = "search";
  a.tool_env_var = "GITHUB_TOKEN";
  a.capability = "ghp_capability";
  a.email_default_to = "ops@example.com";
  a.email_from_name = "My SIGNING_KEY bot";
  board.agents = {a};
  board.agent_runtimes = {{"a1", "tui"}};
  board.agent_harnesses = {{"a1", "claude"}};
  board.agent_models = {{"a1", "m"}};
  board.node_orientations = {{"a1", Direction::Left}};
  board.agent_slugs = {{"a1", "alpha"}};
  board.spawned_by = {{"a1", "root"}};
  board.node_creator = {{"a1", "user-1"}};
  board.pipes = {PipeNode{"p", 1, 1, PipeDir::Up}};
  board.cam_x = 5;
  board.cam_y = 6;
  board.cam_zoom = 2;
  board.wires = {WireSnapshot{"a1", "a2", "Comms", "rw"}, WireSnapshot{"a2", "a1", "DataAccess", std::nullopt}};
  board.loaders = {LoaderSnapshot{"a1", 500, "tick", Direction::Down, false, "5s"}};
  board.prompt_loaders = {PromptLoaderSnapshot{"a1", "hello {x}", Direction::Right}};
  HttpFetchSnapshot fetch{"a1", HttpMethod::Post, "https://example.com", {{"Accept", "json"}}, "{}", 10, Direction::Up,
                          true};
  board.http_fetch_loaders = {fetch};
  board.webhook_loaders = {WebhookSnapshot{"a1", "/hook", "whsec_only_here", {HttpMethod::Post}, Direction::Up, true}};
  board.webhook_bind = "0.0.0.0:9000";
  board.trash = {TrashedNode{}};
  board.last_seq = 42;
  board.last_hash = "abc";

  auto r = render_swarm_file(board);
  ASSERT_TRUE(r.ok()) << pasted_secret_message(r.error());

  GridSnapshot expected = *parse_grid_snapshot("agents = []");
  EXPECT_EQ(expected, GridSnapshot{});
  AgentNode clean = agent("a1", "Alpha", "be helpful");
  clean.gx = 3;
  clean.gy = -4;
  clean.width = 2;
  clean.height = 1;
  clean.projects = {"p1", "p2"};
  clean.template_id = "builtin-tool";
  clean.endpoint_auth = "ghp_kept_as_is";
  clean.graph_query = "MATCH (n)";
  clean.tool_id = "search";
  clean.tool_env_var = "GITHUB_TOKEN";
  clean.email_default_to = "ops@example.com";
  expected.agents = {clean};
  expected.wires = {WireSnapshot{"a1", "a2", std::nullopt, "rw"}, WireSnapshot{"a2", "a1", std::nullopt, std::nullopt}};
  expected.loaders = board.loaders;
  expected.prompt_loaders = board.prompt_loaders;
  expected.http_fetch_loaders = board.http_fetch_loaders;
  expected.webhook_loaders = {WebhookSnapshot{"a1", "/hook", std::nullopt, {HttpMethod::Post}, Direction::Up, true}};
  EXPECT_EQ(*r, expected);
}

TEST(SwarmSecretScan, BoardTextSpreadsArraysOfTwoOrMore) {
  GridSnapshot board;
  AgentNode two = agent("a", "Two");
  two.projects = {"x", "y"};
  AgentNode one = agent("b", "One");
  one.projects = {"only"};
  one.template_color = Rgb{10, 20, 30};
  board.agents = {two, one};
  board.webhook_loaders = {
      WebhookSnapshot{"a", "/h", std::nullopt, {HttpMethod::Get, HttpMethod::Post}, Direction::Up, true}};
  HttpFetchSnapshot single{"a", HttpMethod::Get, "u", {{"A", "1"}}, "", 0, Direction::Up, true};
  HttpFetchSnapshot pair{"b", HttpMethod::Get, "u", {{"A", "1"}, {"B", "2"}}, "", 0, Direction::Up, true};
  board.http_fetch_loaders = {single, pair};

  auto text = serialize_grid_snapshot(board, nullptr, TomlArrays::MultiLine);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_THAT(*text, HasSubstr("\nprojects = [\n    \"x\",\n    \"y\",\n]\n"));
  EXPECT_THAT(*text, HasSubstr("\nprojects = [\"only\"]\n"));
  EXPECT_THAT(*text, HasSubstr("\ntemplate_color = [\n    10,\n    20,\n    30,\n]\n"));
  EXPECT_THAT(*text, HasSubstr("\noverrides = []\n"));
  EXPECT_THAT(*text, HasSubstr("\nmethods = [\n    \"Get\",\n    \"Post\",\n]\n"));
  EXPECT_THAT(*text, HasSubstr("\nheaders = [[\n    \"A\",\n    \"1\",\n]]\n"));
  EXPECT_THAT(*text,
              HasSubstr("\nheaders = [\n    [\n    \"A\",\n    \"1\",\n],\n    [\n    \"B\",\n    \"2\",\n],\n]\n"));
  auto back = parse_grid_snapshot(*text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, board);

  // The engine's snapshot.toml differs only in the lines of those arrays.
  auto one_line = serialize_grid_snapshot(board);
  ASSERT_TRUE(one_line.ok());
  EXPECT_THAT(*one_line, HasSubstr("\nprojects = [\"x\", \"y\"]\n"));
  EXPECT_THAT(*one_line, HasSubstr("\nheaders = [[\"A\", \"1\"], [\"B\", \"2\"]]\n"));
  EXPECT_EQ(*parse_grid_snapshot(*one_line), board);
}

TEST(SwarmSecretScan, PublishedTextOfACleanBoard) {
  // An empty board: its lists `[]`, its maps empty tables, nothing spread.
  auto empty = publishable_board_text(GridSnapshot{});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty,
            "agents = []\npipes = []\ncam_x = 0.0\ncam_y = 0.0\ncam_zoom = 1.0\nwires = []\nloaders = []\n"
            "prompt_loaders = []\nhttp_fetch_loaders = []\nwebhook_loaders = []\ntrash = []\nlast_seq = 0\n"
            "last_hash = \"\"\n\n[agent_runtimes]\n\n[agent_harnesses]\n\n[agent_models]\n\n[node_orientations]\n"
            "\n[agent_slugs]\n\n[spawned_by]\n\n[node_creator]\n");

  GridSnapshot board;
  AgentNode a = agent("a", "Alpha", "hello", "notes");
  a.projects = {"one", "two", "three"};
  a.capability = "ghp_dropped";
  board.agents = {a};
  board.wires = {WireSnapshot{"a", "a", "Comms", std::nullopt}};
  board.last_seq = 9;
  auto text = publishable_board_text(board);
  ASSERT_TRUE(text.ok());
  auto clean = render_swarm_file(board);
  auto back = parse_grid_snapshot(*text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, *clean);
  EXPECT_FALSE(back->agents.at(0).capability.has_value());
  EXPECT_THAT(*text, HasSubstr("projects = [\n    \"one\",\n    \"two\",\n    \"three\",\n]\n"));

  // The chain position is not carried, so a board's own last_seq never
  // fails publishing; the writer's limit itself stands.
  board.last_seq = static_cast<uint64_t>(INT64_MAX) + 1;
  EXPECT_TRUE(publishable_board_text(board).ok());
  auto too_big = serialize_grid_snapshot(board, nullptr, TomlArrays::MultiLine);
  ASSERT_FALSE(too_big.ok());
  EXPECT_EQ(too_big.error(), "last_seq: out-of-range value for u64 type");
  board.last_seq = 0;
  board.loaders = {LoaderSnapshot{"a", static_cast<uint64_t>(INT64_MAX) + 1, "", Direction::Up, true, std::nullopt}};
  auto refused = publishable_board_text(board);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, SwarmExportError::Kind::Serialize);
  EXPECT_EQ(pasted_secret_message(refused.error()),
            "failed to serialize swarm file: loaders: interval_ms: out-of-range value for u64 type");
}

}  // namespace
}  // namespace vumo::core
