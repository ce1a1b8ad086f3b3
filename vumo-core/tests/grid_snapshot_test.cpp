#include "vumo/core/grid_snapshot.hpp"

#include <sys/stat.h>

#include "record_test_util.hpp"

namespace vumo::core {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;

constexpr const char* kEmptyBoard =
    "agents = []\n"
    "pipes = []\n"
    "cam_x = 0.0\n"
    "cam_y = 0.0\n"
    "cam_zoom = 1.0\n"
    "wires = []\n"
    "loaders = []\n"
    "prompt_loaders = []\n"
    "http_fetch_loaders = []\n"
    "webhook_loaders = []\n"
    "trash = []\n"
    "last_seq = 0\n"
    "last_hash = \"\"\n"
    "\n[agent_runtimes]\n"
    "\n[agent_harnesses]\n"
    "\n[agent_models]\n"
    "\n[node_orientations]\n"
    "\n[agent_slugs]\n"
    "\n[spawned_by]\n"
    "\n[node_creator]\n";

GridSnapshot full_board() {
  GridSnapshot s;
  AgentNode a;
  a.id = "a1";
  a.name = "Scout \"one\"";
  a.gx = -3;
  a.gy = 4;
  a.width = 2;
  a.height = 2;
  a.system_prompt = "line1\nline2";
  a.projects = {"/tmp/p"};
  a.has_session = true;
  a.last_status = "idle";
  a.template_id = "builtin-agent";
  a.template_color = Rgb{1, 2, 255};
  a.overrides = {"Prompt"};
  a.created_by = "u1";
  a.graph_query = "q";
  a.doc_text = "doc";
  AgentNode b;
  b.id = "b2";
  b.name = "Loop";
  b.unplaced = true;
  s.agents = {a, b};
  s.agent_runtimes = {{"a1", "tui"}};
  s.agent_harnesses = {{"a1", "claude"}};
  s.agent_models = {{"a1", "m"}};
  s.node_orientations = {{"b2", Direction::Left}, {"odd key.x", Direction::Up}};
  s.agent_slugs = {{"a1", "scout_one"}};
  s.spawned_by = {{"b2", "root"}};
  s.node_creator = {{"b2", "p1"}};
  s.pipes = {PipeNode{"p1", 5, 5, PipeDir::Down}};
  s.cam_x = 0.1f;
  s.cam_y = -12.5f;
  s.cam_zoom = 2.0f;
  s.wires = {WireSnapshot{"a1", "b2", "Comms", std::nullopt}, WireSnapshot{"b2", "a1", std::nullopt, "read"}};
  s.loaders = {LoaderSnapshot{"b2", 1000, "tick", Direction::Right, false, "1s"}};
  s.prompt_loaders = {PromptLoaderSnapshot{"pl", "{{payload}}", Direction::Down}};
  s.http_fetch_loaders = {
      HttpFetchSnapshot{"f1", HttpMethod::Patch, "https://x", {{"A", "1"}, {"A", "2"}}, "b", 5, Direction::Up, true}};
  s.webhook_loaders = {
      WebhookSnapshot{"w1", "/hook", "s3cret", {HttpMethod::Post, HttpMethod::Get}, Direction::Left, true}};
  s.webhook_bind = "127.0.0.1:9000";
  TrashedNode t;
  t.deleted_at_epoch_ms = -5;
  t.doc_text = "gone";
  t.agent = a;
  t.pipe = PipeNode{"p9", 0, 0, PipeDir::Up};
  t.trigger_cfg = s.loaders[0];
  t.prompt_loader_cfg = s.prompt_loaders[0];
  t.http_cfg = s.http_fetch_loaders[0];
  t.webhook_cfg = s.webhook_loaders[0];
  t.wires = s.wires;
  TrashedNode bare;
  bare.deleted_at_epoch_ms = 7;
  s.trash = {t, bare};
  s.last_seq = INT64_MAX;
  s.last_hash = std::string(64, 'a');
  s.kept_base = "snapshot.toml.before-break-1";
  s.kept_base_seq = 3;
  s.unapplied_from = 5;
  s.unapplied_to = 9;
  s.unapplied_copy = "/data/events.jsonl.unapplied-1";
  return s;
}

TEST(GridSnapshot, EmptyBoardTextIsExact) {
  auto text = serialize_grid_snapshot(GridSnapshot{});
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text, kEmptyBoard);

  auto read = parse_grid_snapshot("agents = []");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, GridSnapshot{});
  EXPECT_EQ(read->cam_zoom, 1.0f);
}

TEST(GridSnapshot, EveryRecordKindRoundTrips) {
  const GridSnapshot board = full_board();
  auto text = serialize_grid_snapshot(board);
  ASSERT_TRUE(text.ok()) << text.error();
  auto back = parse_grid_snapshot(*text);
  ASSERT_TRUE(back.ok()) << back.error() << "\n" << *text;
  EXPECT_EQ(*back, board);
  // Records with entries become arrays of tables; empty lists stay inline.
  EXPECT_THAT(*text, HasSubstr("\n[[agents]]\n"));
  EXPECT_THAT(*text, HasSubstr("cam_x = 0.1\n"));
  EXPECT_THAT(*text, HasSubstr("\"odd key.x\" = \"Up\""));
  EXPECT_THAT(*text, HasSubstr("\nkept_base = \"snapshot.toml.before-break-1\"\nkept_base_seq = 3\n"
                               "unapplied_from = 5\nunapplied_to = 9\n"));
}

TEST(GridSnapshot, PythonTomllibReadsWhatWeWrite) {
  if (!testing::have_python_tomllib()) GTEST_SKIP() << "python3 with tomllib not available";
  TempDir dir;
  for (const GridSnapshot& board : {GridSnapshot{}, full_board()}) {
    auto text = serialize_grid_snapshot(board);
    ASSERT_TRUE(text.ok());
    EXPECT_TRUE(testing::python_reads_toml(*text, dir.path() / "s.toml")) << *text;
  }
}

TEST(GridSnapshot, ReadingRules) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  const std::vector<Case> cases = {
      {"", "missing field `agents`"},
      {"pipes = []\ncam_x = 1.0", "missing field `agents`"},
      {"agents = []\ncam_x = \"1\"", "invalid type: string \"1\", expected f32"},
      {"agents = []\nlast_seq = -1", "invalid value: integer `-1`, expected u64"},
      {"agents = []\n[node_orientations]\nn = \"up\"",
       "unknown variant `up`, expected one of `Up`, `Down`, `Left`, `Right`"},
      {"agents = []\nagent_models = 3", "invalid type: integer `3`, expected a map"},
      {"agents = {}", "invalid type: map, expected a sequence"},
      {"agents = []\nfuture = { deep = [1, 2] }\n[[more]]\nx = 1", ""},
      {"agents = []\n[[trash]]\ndoc_text = \"x\"", "missing field `deleted_at_epoch_ms`"},
      {"agents = []\n[[trash]]\ndeleted_at_epoch_ms = 1\n[trash.agent]\nname = \"n\"", "missing field `gx`"},
  };
  for (const auto& c : cases) {
    auto r = parse_grid_snapshot(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_THAT(r.error(), StartsWith(c.error)) << c.text;
    }
  }
  auto zoom = parse_grid_snapshot("agents = []\ncam_zoom = 2");
  ASSERT_TRUE(zoom.ok());
  EXPECT_EQ(zoom->cam_zoom, 2.0f);
}

TEST(GridSnapshot, ErrorsCarryThePosition) {
  auto r = parse_grid_snapshot("agents = []\n\nlast_seq = -1\n");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), HasSubstr("line 3"));
}

TEST(GridSnapshot, FirstFailingValueInDocumentOrder) {
  // toml++ keeps keys sorted; document order must decide which error wins.
  auto r = parse_grid_snapshot("agents = []\nlast_seq = -1\ncam_x = \"x\"\n");
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error(), StartsWith("invalid value: integer `-1`"));
}

TEST(GridSnapshot, ArrayForm) {
  auto doc = parse_toml_document("v = [[]]\nw = []\n");
  ASSERT_TRUE(doc.ok());
  auto one = read_grid_snapshot_toml(*doc->get("v"));
  ASSERT_TRUE(one.ok()) << one.error();
  EXPECT_EQ(*one, GridSnapshot{});
  auto empty = read_grid_snapshot_toml(*doc->get("w"));
  ASSERT_FALSE(empty.ok());
  EXPECT_THAT(empty.error(), StartsWith("invalid length 0, expected struct GridSnapshot with 27 elements"));
}

TEST(GridSnapshot, LastSeqLimits) {
  GridSnapshot s;
  s.last_seq = static_cast<uint64_t>(INT64_MAX) + 1;
  EXPECT_FALSE(serialize_grid_snapshot(s).ok());
  s.last_seq = INT64_MAX;
  auto text = serialize_grid_snapshot(s);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(parse_grid_snapshot(*text)->last_seq, static_cast<uint64_t>(INT64_MAX));
}

TEST(GridSnapshotFile, SaveIsPrivateAndLoadReadsBack) {
  TempDir dir;
  const auto path = dir.path() / "snapshot.toml";
  EXPECT_FALSE(load_snapshot_file(path).has_value());
  ASSERT_TRUE(save_snapshot_file(path, full_board()).ok());
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto loaded = load_snapshot_file(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(*loaded, full_board());
}

TEST(GridSnapshotFile, UnreadableSnapshotIsKeptAside) {
  TempDir dir;
  const auto path = dir.path() / "snapshot.toml";
  testing::write_file(path, "agents = [ broken");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(load_snapshot_file(path).has_value());
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("[snapshot] cannot read"));
  size_t kept = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    if (e.path().filename().string().rfind("snapshot.toml.unreadable-", 0) == 0) {
      ++kept;
      std::ifstream in(e.path());
      std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_EQ(body, "agents = [ broken");
    }
  }
  EXPECT_EQ(kept, 1u);
}

TEST(GridSnapshot, OccupiedRectsSkipUnplacedAndAddPipes) {
  auto rects = occupied_rects(full_board());
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0], (protocol::GridRect{-3, 4, 2, 2}));
  EXPECT_EQ(rects[1], (protocol::GridRect{5, 5, 1, 1}));
}

TEST(GridSnapshot, SwarmStampingAvoidsPlacedNodes) {
  GridSnapshot board;
  AgentNode placed;
  placed.id = "taken";
  placed.gx = 0;
  placed.gy = 0;
  placed.width = 2;
  placed.height = 2;
  board.agents = {placed};
  protocol::SwarmAgent a;
  a.id = "a";
  a.name = "A";
  a.width = 1;
  a.height = 1;
  auto ids = protocol::recorded_id_generator({"taken", "fresh"});
  auto plan = protocol::stamp_swarm_file(protocol::SwarmFile{{a}, {}}, 1, 1, occupied_rects(board), {"taken"}, ids);
  ASSERT_TRUE(plan.ok()) << plan.error();
  // Ring 1 around (1,1): the top row's (0,0) and (1,0) are taken, (2,0) is free.
  EXPECT_EQ(plan->anchor, std::make_pair(2, 0));
  EXPECT_EQ(plan->agents[0].id, "fresh");
}

TEST(GridSnapshot, FieldMatcher) {
  EXPECT_EQ(visit_grid_snapshot_field("agents"), 0u);
  EXPECT_EQ(visit_grid_snapshot_field("cam_zoom"), 11u);
  EXPECT_EQ(visit_grid_snapshot_field("last_hash"), 20u);
  EXPECT_EQ(visit_grid_snapshot_field("unapplied_copy"), 25u);
  EXPECT_EQ(visit_grid_snapshot_field("last_offset"), 26u);
  EXPECT_EQ(visit_grid_snapshot_field("Agents"), 27u);
}

}  // namespace
}  // namespace vumo::core
