#include "vumo/engine/commands/apply_commands.hpp"
#include "vumo/engine/commands/frame_commit.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "scoped_env.hpp"
#include "vumo/core/swarm_file_json.hpp"
#include "vumo/core/types.hpp"
#include "vumo/engine/board/checkpoint.hpp"
#include "vumo/engine/commands/cmd_outcome.hpp"
#include "vumo/engine/commands/cmd_placement.hpp"
#include "vumo/engine/commands/cmd_render.hpp"
#include "vumo/engine/commands/lab_verdicts.hpp"
#include "vumo/engine/commands/prompt_drafts.hpp"
#include "vumo/engine/commands/replay.hpp"
#include "vumo/engine/commands/swarm_stamp.hpp"
#include "vumo/engine/commands/undo.hpp"
#include "vumo/net/facts.hpp"

namespace vumo::engine::commands {
namespace {

namespace fs = std::filesystem;
namespace c = net::cmd;
using nlohmann::json;
using runtime::principals::Role;

const PeerId kGuest{7};
const PeerId kMember{42};
const PeerId kOwner{12345};

core::AgentNode node(std::string id, std::optional<std::string> tmpl, int32_t gx = 0, int32_t gy = 0) {
  core::AgentNode n;
  n.id = id;
  n.name = id;
  n.gx = gx;
  n.gy = gy;
  n.width = 2;
  n.height = 2;
  n.template_id = std::move(tmpl);
  return n;
}

core::GridSnapshot starting_board() {
  core::GridSnapshot s;
  s.agents = {node("a1", std::nullopt),
              node("a2", std::nullopt, 4),
              node("ctx", "builtin-context", 8),
              node("loop", "builtin-loop", 12),
              node("pl", "builtin-promptloader", 16),
              node("vault", "builtin-vault", 20)};
  s.agents[2].doc_text = "hello";
  auto tray = node("tray", "builtin-context");
  tray.unplaced = true;
  tray.created_by = "owner-1";
  s.agents.push_back(tray);
  s.pipes = {{"p1", 0, 10, core::PipeDir::Right}};
  s.loaders = {{"loop", 1000, "tick", protocol::Direction::Right, true, std::nullopt}};
  s.prompt_loaders = {{"pl", "{{payload}}", protocol::Direction::Up}};
  s.wires = {{"a1", "a2", std::string("Comms"), std::nullopt}};
  s.node_creator = {{"a1", "owner-1"}, {"ctx", "member-1"}};
  return s;
}

// The board as text, with everything that legitimately differs after undo,
// redo or replay (record order, trash, stamp, creator entries, rebuilt
// schedule texts) normalised away; document texts come from the entities.
std::string normalized(core::GridSnapshot s, ecs::World* w = nullptr) {
  auto by_id = [](const auto& a, const auto& b) { return a.id < b.id; };
  std::sort(s.agents.begin(), s.agents.end(), by_id);
  std::sort(s.pipes.begin(), s.pipes.end(), by_id);
  std::sort(s.wires.begin(), s.wires.end(),
            [](const auto& a, const auto& b) { return std::tie(a.from, a.to) < std::tie(b.from, b.to); });
  for (auto& w : s.wires) w.kind.reset();
  for (auto& a : s.agents) {
    a.doc_text.reset();
    if (!w) continue;
    for (auto [e, nid, doc] : w->view<const protocol::NodeId, const protocol::DocText>())
      if (nid.value == a.id) a.doc_text = doc.value;
  }
  for (auto& l : s.loaders) l.schedule.reset();
  s.trash.clear();
  s.last_seq = 0;
  s.last_hash.clear();
  s.last_offset.reset();
  s.node_orientations.clear();
  s.agent_slugs.clear();
  s.node_creator.clear();
  auto text = core::serialize_grid_snapshot(s);
  return text ? *text : text.error();
}

class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("vumo-cmds-{}-{}", ::getpid(), counter_++);
    fs::create_directories(dir_);
    env_.set("JAXO_DATA_DIR", dir_.string());
    world_ = std::make_unique<ecs::World>();
    world_->insert_resource(EngineLog{[this](LogLevel, std::string_view l) { log_.emplace_back(l); }});
    start(starting_board());
  }
  void TearDown() override {
    world_.reset();
    fs::remove_all(dir_);
  }

  void start(core::GridSnapshot s) {
    EngineSnapshot b;
    b.board = std::move(s);
    b.path = dir_ / "snapshot.toml";
    spawn_board(*world_, b.board);
    world_->insert_resource(std::move(b));
    auto chain = open_board_chain(dir_ / "events.jsonl");
    ASSERT_TRUE(chain.ok()) << chain.error();
    world_->insert_resource(std::move(*chain));
    init_command_resources(*world_);
    auto& links = *world_->get_resource<ClientLinks>();
    links.links = {{kGuest, {}, {}}, {kMember, {}, {}}, {kOwner, {}, {}}};
    auto& bindings = *world_->get_resource<PeerBindings>();
    bindings.by_peer[kMember.text()] = {"member-1", Role::kMember};
    bindings.by_peer[kOwner.text()] = {"owner-1", Role::kOwner};
  }

  // Sends the commands from `peer` in one frame; answers the frame's lines.
  std::vector<std::string> frame(const PeerId& peer, std::vector<net::Cmd> cmds) {
    auto& links = *world_->get_resource<ClientLinks>();
    for (auto& c : cmds) links.find(peer)->inbox.push_back(std::move(c));
    for (auto& l : links.links) l.outbox.clear();
    apply_commands(*world_);
    commit_frame(*world_);
    return links.find(kGuest)->outbox;
  }

  void with_catalog() {
    BoardCatalog catalog;
    catalog.templates = core::builtin_node_templates();
    core::Blueprint bp;
    bp.id = "bp";
    bp.nodes = {{"builtin-context", 0, 0, 2, 1, "", {}, {}}, {"builtin-table", 3, 0, 2, 2, "", {}, {}}};
    bp.pipes = {{0, 3, core::PipeDir::Down}};
    catalog.blueprints["bp"] = bp;
    world_->insert_resource(std::move(catalog));
  }

  core::GridSnapshot& snap() { return world_->get_resource<EngineSnapshot>()->board; }

  std::vector<json> chain_payloads() {
    std::ifstream in(dir_ / "events.jsonl");
    std::vector<json> out;
    for (std::string line; std::getline(in, line);) out.push_back(json::parse(line));
    return out;
  }

  std::vector<std::string> chain_lines() {
    std::ifstream in(dir_ / "events.jsonl");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  static inline int counter_ = 0;
  vumo::testing::ScopedEnv env_;
  fs::path dir_;
  std::unique_ptr<ecs::World> world_;
  std::vector<std::string> log_;
};

TEST(CmdRender, FieldsInDeclarationOrderAndUnitVariantsBare) {
  EXPECT_EQ(render_cmd(c::MoveNode{"node-a", 3, -2}), "MoveNode { id: \"node-a\", gx: 3, gy: -2 }");
  EXPECT_EQ(render_cmd(c::Undo{}), "Undo");
  EXPECT_EQ(render_cmd(c::UpdateAgent{"a", std::nullopt, "p\"q", std::vector<std::string>{"x", "y"}}),
            "UpdateAgent { id: \"a\", name: None, system_prompt: Some(\"p\\\"q\"), projects: Some([\"x\", \"y\"]) }");
  EXPECT_EQ(render_cmd(c::PlacePipe{"p", 1, 2, protocol::PipeDirTag::Up}),
            "PlacePipe { id: \"p\", gx: 1, gy: 2, dir: Up }");
}

// The chain's payload written straight is the tree's dump: verdicts, the
// refusal's reason, what was resolved, and a trigger's secrets masked. Text
// the tree refuses is left to the tree.
TEST(CmdEventPayload, TextIsTheTreesDump) {
  using nlohmann::json;
  using protocol::HttpMethod;
  namespace trigger = protocol::trigger;
  const net::Cmd hook = c::UpdateTrigger{"t1", trigger::Webhook{"/h", std::string("s3cret"), {HttpMethod::Post}}, true};
  const net::Cmd fetch = c::UpdateTrigger{
      "t2", trigger::HttpFetch{HttpMethod::Get, "https://x.test", {{"Authorization", "k"}}, "", 5}, false};
  struct Case {
    bool applied;
    net::Cmd cmd;
    json resolved;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {true, c::MoveNode{"n1", 3, -2}, json{{"from", {1, 2}}, {"to", {3, -2}}}, std::nullopt},
      {false, c::MoveNode{"n\"1", 0, 0}, json::object(), std::string("MoveNode n\"1: unknown node\n")},
      {true, c::Undo{}, json{{"op", "caf\xc3\xa9"}}, std::nullopt},
      {true, hook, json::object(), std::nullopt},
      {false, fetch, json::object(), std::string("role guest may not perform Config")},
  };
  for (const auto& k : cases) {
    const auto text = cmd_event_payload_text(k.applied, k.cmd, k.resolved, k.reason);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, cmd_event_payload(k.applied, k.cmd, k.resolved, k.reason).dump());
    EXPECT_EQ(text->find("s3cret"), std::string::npos);
    EXPECT_EQ(text->find("\"k\""), std::string::npos) << *text;
  }
  EXPECT_FALSE(cmd_event_payload_text(true, c::MoveNode{"bad\xff", 0, 0}, json::object(), std::nullopt));
  EXPECT_FALSE(cmd_event_payload_text(true, c::MoveNode{"n1", 0, 0}, json{{"x", "bad\xff"}}, std::nullopt));
  EXPECT_FALSE(cmd_event_payload_text(false, c::MoveNode{"n1", 0, 0}, json::object(), std::string("bad\xff")));
}

TEST_F(CommandsTest, GuestIsDeniedAndNothingMoves) {
  auto lines = frame(kGuest, {c::MoveNode{"a1", 5, 5}});
  ASSERT_EQ(lines.size(), 1u);  // no CHKPT for a frame of refusals
  EXPECT_EQ(lines[0], "DENY role=guest class=Create cmd=MoveNode { id: \"a1\", gx: 5, gy: 5 }");
  EXPECT_EQ(snap().agents[0].gx, 0);
  auto events = chain_payloads();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["kind"], "cmd.denied");
  EXPECT_EQ(events[0]["actor"]["peer_id"], "Netcode(7)");
  const auto& p = events[0]["payload"];
  EXPECT_EQ(p["verdict"], "rejected");
  EXPECT_EQ(p["reason"], "role guest may not perform Create");
  EXPECT_EQ(p["resolved"], json::object());
  // Keys are written sorted, exactly these four.
  const std::string line = chain_lines()[0];
  const auto at = [&](std::string_view k) { return line.find(fmt::format("\"{}\":", k), line.find("\"payload\"")); };
  EXPECT_LT(at("cmd"), at("reason"));
  EXPECT_LT(at("reason"), at("resolved"));
  EXPECT_LT(at("resolved"), at("verdict"));
  EXPECT_EQ(p.size(), 4u);
}

// The engine writes its snapshots on the writer's thread, which appends the
// checkpoint record after the file: the line waits for it and names it, not
// the stamp before it.
TEST_F(CommandsTest, TheCheckpointLineNamesTheRecordTheWriterAppended) {
  auto writer =
      std::make_shared<board::SnapshotWriter>([](LogLevel, std::string_view) {}, std::chrono::milliseconds(0));
  world_->insert_resource(board::SnapshotWriterRes{writer});
  auto lines = frame(kOwner, {c::MoveNode{"a1", 1, 1}, c::MoveNode{"a1", 2, 2}, c::MoveNode{"a2", 3, 3}});
  ASSERT_EQ(lines.size(), 3u);
  for (const auto& l : lines) EXPECT_EQ(l.rfind("APPLY", 0), 0u) << l;
  writer->drain();
  EXPECT_EQ(world_->get_resource<Chain>()->last_seq(), 4u);
  EXPECT_EQ(frame(kOwner, {}), std::vector<std::string>{"CHKPT   chain checkpoint (seq 4)"});
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "[engine] CHKPT   chain checkpoint (seq 4)"), 1);
  EXPECT_TRUE(frame(kOwner, {}).empty());
}

// While the writer would only hold a board back, the frames that change the
// board owe their checkpoint instead of copying the board each: the board
// written is the last one, stamped with every record before it, and one owed
// at shutdown is still written.
TEST_F(CommandsTest, AChangedBoardWaitsForTheWriterAndTheLastOneIsWritten) {
  auto writer = std::make_shared<board::SnapshotWriter>([](LogLevel, std::string_view) {}, std::chrono::hours(1));
  world_->insert_resource(board::SnapshotWriterRes{writer});
  auto saved = [&] {
    writer->drain();
    auto s = core::load_snapshot_file(dir_ / "snapshot.toml");
    return s ? std::pair{s->agents[0].gx, s->last_seq} : std::pair{-1, uint64_t{0}};
  };
  frame(kOwner, {c::MoveNode{"a1", 1, 1}});
  EXPECT_EQ(saved(), std::pair(1, uint64_t{1}));
  frame(kOwner, {c::MoveNode{"a1", 2, 2}});
  frame(kOwner, {c::MoveNode{"a1", 3, 3}});
  EXPECT_EQ(saved(), std::pair(1, uint64_t{1}));  // within the interval: nothing handed over
  EXPECT_TRUE(world_->get_resource<FrameCommit>()->checkpoint_owed);
  settle_owed_checkpoint(*world_);
  // Seq 2 is the first write's checkpoint record.
  EXPECT_EQ(saved(), std::pair(3, uint64_t{4}));
  EXPECT_FALSE(world_->get_resource<FrameCommit>()->checkpoint_owed);
}

// An owed checkpoint is handed over by the first frame in which the writer
// would start it, changed or not, and its line is told then.
TEST_F(CommandsTest, AnOwedCheckpointIsToldOnceTheWriterTakesIt) {
  auto writer =
      std::make_shared<board::SnapshotWriter>([](LogLevel, std::string_view) {}, std::chrono::milliseconds(100));
  world_->insert_resource(board::SnapshotWriterRes{writer});
  std::vector<std::string> told;
  auto run = [&](std::vector<net::Cmd> cmds) {
    for (auto& l : frame(kOwner, std::move(cmds)))
      if (l.rfind("CHKPT", 0) == 0) told.push_back(std::move(l));
  };
  run({c::MoveNode{"a1", 1, 1}});
  run({c::MoveNode{"a1", 2, 2}});  // the first write's interval runs
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (told.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    run({});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  writer->drain();
  // The first write's record may land before or after the second move's.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[1], board::checkpoint_line(world_->get_resource<Chain>()->last_seq()));
  auto s = core::load_snapshot_file(dir_ / "snapshot.toml");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->agents[0].gx, 2);
  EXPECT_GE(s->last_seq, 2u);
}

TEST_F(CommandsTest, MemberEditsOnlyNodesItPlaced) {
  struct Case {
    net::Cmd cmd;
    std::string expect_prefix;
  };
  const std::vector<Case> cases = {
      {c::UpdateDoc{"ctx", "mine"}, "APPLY UpdateDoc ctx (4 chars)"},
      {c::UpdateDoc{"a1", "x"}, "DENY role=member class=Edit"},
      {c::RenameNode{"a1", "evil"}, "DENY role=member class=Edit"},
      {c::DeleteNode{"a2"}, "DENY role=member class=Delete"},
      {c::WireNodes{"a2", "a1"}, "APPLY WireNodes"},
      {c::Undo{}, "Undo peer-42 unwire a2 -> a1"},
  };
  for (const auto& c : cases) {
    auto lines = frame(kMember, {c.cmd});
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind(c.expect_prefix, 0), 0u) << lines[0];
  }
  auto events = chain_payloads();
  EXPECT_EQ(events[1]["payload"]["reason"], "role member may not perform Edit on a node it did not create");
  EXPECT_EQ(snap().agents[0].name, "a1");
}

TEST_F(CommandsTest, OneCheckpointPerFrameAfterTheApplyLines) {
  auto lines = frame(kOwner, {c::MoveNode{"a1", 1, 1}, c::MoveNode{"a1", 2, 2}, c::MoveNode{"a2", 3, 3}});
  ASSERT_EQ(lines.size(), 4u);
  // The checkpoint's own record comes after the stamp.
  EXPECT_EQ(lines[3], "CHKPT   chain checkpoint (seq 4)");
  auto saved = core::load_snapshot_file(dir_ / "snapshot.toml");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->last_seq, 3u);
  EXPECT_EQ(saved->agents[0].gx, 2);
  EXPECT_EQ(chain_payloads()[0]["payload"]["resolved"]["from"], json::array({0, 0}));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "events.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(CommandsTest, LabVerdictAdmission) {
  auto verdict = [](std::string subject, std::optional<float> scalar = std::nullopt) {
    return c::LabVerdict{"lab", net::EvalDispositionTag::Reject, "", {}, false, scalar, {}, "c", std::move(subject)};
  };
  auto& queue = world_->get_resource<LabVerdicts>()->queue;
  frame(kMember, {verdict("item")});  // no wire from a member's node to the lab
  EXPECT_TRUE(queue.empty());
  frame(kOwner, {verdict(""), verdict("item", std::nanf(""))});  // refused even for the owner
  EXPECT_TRUE(queue.empty());
  // A Comms wire made earlier in the same frame from a node the member
  // placed counts.
  frame(kMember, {c::PlaceNode{"lab", "Lab", 90, 90, 1, 1, {}}, c::PlaceNode{"mine", "Mine", 94, 90, 1, 1, {}},
                  c::WireNodes{"mine", "lab"}, verdict("item")});
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].judge, "member-1");
  EXPECT_FALSE(queue[0].approve);
  EXPECT_TRUE(frame(kGuest, {verdict("item")})[0].rfind("DENY role=guest class=Judge", 0) == 0);
}

TEST_F(CommandsTest, DraftsHaveOneHolderAtATime) {
  world_->get_resource<PeerBindings>()->by_peer[kGuest.text()] = {"owner-2", Role::kOwner};
  const std::string long_label(70, 'x');
  frame(kOwner, {c::AcquireDraft{"a1", long_label}, c::UpdateDraft{"a1", "draft text"}});
  auto e = find_node_entity(*world_, "a1");
  const auto* draft = world_->get<protocol::PromptDraft>(*e);
  EXPECT_EQ(draft->owner, kOwner.client_id);
  EXPECT_EQ(draft->label, std::string(64, 'x'));
  EXPECT_EQ(draft->text, "draft text");
  auto lines = frame(kGuest, {c::AcquireDraft{"a1", "me"}, c::UpdateDraft{"a1", "mine"}});
  EXPECT_EQ(lines[0], "REJECT UpdateDraft a1: Netcode(7) does not hold the draft");
  release_drafts_on_disconnect(*world_, *world_->get_resource<DraftAuthority>(), kOwner);
  EXPECT_EQ(world_->get<protocol::PromptDraft>(*e)->text, "draft text");
  frame(kGuest, {c::AcquireDraft{"a1", "me"}, c::ReleaseDraft{"a1", true}});
  draft = world_->get<protocol::PromptDraft>(*e);
  EXPECT_EQ(draft->owner, 0u);
  EXPECT_EQ(draft->text, "");
}

// The agent commands belong to the agent runtime above the commands. A world
// without its hooks refuses them by a logged line alone, as the families'
// own refusals go, and the commands beside them still run.
TEST_F(CommandsTest, AgentCommandsWithoutTheRuntimeAreRefusedByALineAlone) {
  const size_t events_before = chain_lines().size();
  log_.clear();
  auto lines = frame(kOwner, {c::StartAgent{"a1"}, c::Prompt{"a1", "a2", "hi"}, c::StopAgent{"a2"},
                              c::RunScript{"s", "in"}, c::FireTrigger{"loop"}});
  const std::vector<std::string> refusals = {"REJECT StartAgent a1: agent runtime unavailable",
                                             "REJECT Prompt a1 -> a2: agent runtime unavailable",
                                             "REJECT StopAgent a2: agent runtime unavailable"};
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), refusals);
  EXPECT_EQ(lines[3], "REJECT RunScript s: unknown node");
  EXPECT_EQ(lines[4], "APPLY FireTrigger loop (timer, manual)");
  for (const auto& line : refusals)
    EXPECT_NE(std::find(log_.begin(), log_.end(), "[engine] " + line), log_.end()) << line;
  // Only the script run's refusal and the fire reach the chain.
  auto chain = chain_payloads();
  ASSERT_EQ(chain.size(), events_before + 2);
  EXPECT_EQ(chain[events_before]["kind"], "script.run_requested");
  EXPECT_EQ(chain[events_before + 1]["kind"], "trigger.fire_requested");
  EXPECT_EQ(world_->get_resource<ManualFireQueue>()->fires.size(), 1u);
}

// An operator's fire asks the ES drive's hook about the node only once the
// fire's event is appended, and warns with the hook's text after the APPLY
// line; a loop the hook vouches for, a refused fire and an engine without the
// hook log nothing more, and the fire is queued either way.
TEST_F(CommandsTest, FireTriggerWarnsWithTheDrivesReasonAfterItsEvent) {
  struct Case {
    const char* name;
    bool hook;
    std::optional<std::string> reason;
    std::string id;
    std::vector<std::string> asked;      // ids the hook was asked about
    std::optional<std::string> warning;  // the line after the APPLY/REJECT line
  };
  const std::vector<Case> cases = {
      {"unrecognized loop",
       true,
       "FIRED but this Loop is not part of a recognized atom — no belt",
       "loop",
       {"loop"},
       "[es] loop loop: FIRED but this Loop is not part of a recognized atom — no belt"},
      {"recognized loop", true, std::nullopt, "loop", {"loop"}, std::nullopt},
      {"not a trigger", true, "never asked", "a1", {}, std::nullopt},
      {"no hook", false, std::nullopt, "loop", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<LogLevel, std::string>> log;
    world_->insert_resource(EngineLog{[&log](LogLevel l, std::string_view line) { log.emplace_back(l, line); }});
    std::vector<std::string> asked;
    std::vector<uint64_t> seq_when_asked;
    world_->remove_resource<FireTriggerHooks>();
    if (c.hook) {
      world_->insert_resource(FireTriggerHooks{[&](ecs::World& w, const std::string& id) {
        asked.push_back(id);
        seq_when_asked.push_back(w.get_resource<Chain>()->last_seq());
        return c.reason;
      }});
    }
    const uint64_t seq_before = world_->get_resource<Chain>()->last_seq();
    const size_t queued = world_->get_resource<ManualFireQueue>()->fires.size();
    frame(kOwner, {c::FireTrigger{c.id}});
    EXPECT_EQ(asked, c.asked);
    // The fire's own event is on the chain when the hook is asked.
    for (uint64_t seq : seq_when_asked) EXPECT_EQ(seq, seq_before + 1);
    EXPECT_EQ(world_->get_resource<ManualFireQueue>()->fires.size(), queued + (c.id == "loop" ? 1 : 0));
    size_t at = log.size();
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].second.find(" FireTrigger " + c.id) != std::string::npos) at = i;
    ASSERT_LT(at, log.size());
    std::vector<std::pair<LogLevel, std::string>> es_lines;
    for (const auto& l : log)
      if (l.second.rfind("[es] ", 0) == 0) es_lines.push_back(l);
    if (c.warning) {
      ASSERT_EQ(es_lines.size(), 1u);
      EXPECT_EQ(es_lines[0].first, LogLevel::kWarning);
      EXPECT_EQ(es_lines[0].second, *c.warning);
      ASSERT_LT(at + 1, log.size());
      EXPECT_EQ(log[at + 1].second, *c.warning);
    } else {
      EXPECT_TRUE(es_lines.empty()) << es_lines.front().second;
    }
  }
}

class ScriptCommandsTest : public CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    // A board of its own with a script node; the first world's chain closes first.
    world_ = std::make_unique<ecs::World>();
    world_->insert_resource(EngineLog{[this](LogLevel, std::string_view l) { log_.emplace_back(l); }});
    auto board = starting_board();
    board.agents.push_back(node("s1", "builtin-script", 24));
    start(board);
  }
  protocol::ScriptModule module_of(const std::string& id) {
    return *world_->get<protocol::ScriptModule>(*find_node_entity(*world_, id));
  }
  std::vector<json> events_of(const std::string& kind) {
    std::vector<json> out;
    for (auto& e : chain_payloads())
      if (e["kind"] == kind) out.push_back(e["payload"]);
    return out;
  }
};

TEST_F(ScriptCommandsTest, ScriptCommandsRefuseInOrderWithoutTheScriptHost) {
  struct Case {
    net::Cmd cmd;
    std::string line;
  };
  const std::vector<Case> before_module = {
      {c::RunScript{"nope", "x"}, "REJECT RunScript nope: unknown node"},
      {c::RunScript{"ctx", "x"}, "REJECT RunScript ctx: not a Script node"},
      {c::RunScript{"s1", "x"}, "REJECT RunScript s1: no wasm tool attached (set one with `jaxo set-module`)"},
      {c::InvokeScript{"a1", "s1", "x"}, "REJECT InvokeScript a1->s1: runtime unavailable"},
      {c::SetScriptModule{"s1", "AAAA"}, "REJECT SetScriptModule s1: script runtime unavailable"},
  };
  for (const auto& c : before_module) EXPECT_EQ(frame(kOwner, {c.cmd}).at(0), c.line);
  world_->get_mut<protocol::ScriptModule>(*find_node_entity(*world_, "s1"))->value = "abc";
  EXPECT_EQ(frame(kOwner, {c::RunScript{"s1", "x"}}).at(0), "REJECT RunScript s1: script runtime unavailable");

  auto runs = events_of("script.run_requested");
  ASSERT_EQ(runs.size(), 4u);
  EXPECT_EQ(runs[1]["verdict"], "rejected");
  EXPECT_EQ(runs[1]["reason"], "RunScript ctx: not a Script node");
  EXPECT_EQ(runs[1]["resolved"], json::object());
  // The refused upload's reason is the host's text alone; the invocation wrote nothing.
  auto updates = events_of("graph.node.updated");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["reason"], "script runtime unavailable");
}

TEST_F(ScriptCommandsTest, ScriptCommandsApplyThroughTheHostsHooks) {
  std::vector<std::string> asked;
  ScriptCommandHooks hooks;
  hooks.run = [&](ecs::World&, const EngineSnapshot&, const std::string& id, const std::string& module,
                  const std::string& input) -> base::Result<json> {
    asked.push_back(id + "/" + module + "/" + input);
    if (input == "fail")
      return base::Err("RunScript {}: wasm module set but its bytes are missing or failed to compile", id);
    return json{{"corr", "C1"}, {"input_len", input.size()}, {"wasm_module", true}};
  };
  hooks.set_module = [](ecs::World&, const std::string&, const std::string& b64) -> base::Result<std::string> {
    if (b64 == "@@@") return base::Err("bad base64: invalid symbol");
    return std::string("d1g35t");
  };
  world_->insert_resource(std::move(hooks));

  auto lines = frame(kOwner, {c::SetScriptModule{"s1", "AGFzbQ=="}, c::SetScriptModule{"s1", "@@@"},
                              c::SetScriptModule{"a1", "AGFzbQ=="}, c::SetScriptModule{"ghost", "AGFzbQ=="},
                              c::RunScript{"s1", "hello"}, c::RunScript{"s1", "fail"}});
  EXPECT_EQ(lines[0], "APPLY SetScriptModule s1: d1g35t");
  EXPECT_EQ(lines[1], "REJECT SetScriptModule s1: bad base64: invalid symbol");
  EXPECT_EQ(lines[2],
            "REJECT SetScriptModule a1: node exists but has no ScriptModule slot (spawned without script_node_bundle)");
  EXPECT_EQ(lines[3], "REJECT SetScriptModule ghost: unknown node id");
  EXPECT_EQ(lines[4], "APPLY RunScript s1 (corr C1)");
  EXPECT_EQ(lines[5], "REJECT RunScript s1: wasm module set but its bytes are missing or failed to compile");
  EXPECT_EQ(module_of("s1").value, "d1g35t");  // the refused second upload left it
  EXPECT_EQ(asked, (std::vector<std::string>{"s1/d1g35t/hello", "s1/d1g35t/fail"}));

  auto updates = events_of("graph.node.updated");
  ASSERT_EQ(updates.size(), 4u);
  EXPECT_EQ(updates[0]["resolved"], (json{{"wasm_sha256", "d1g35t"}}));
  EXPECT_EQ(updates[1]["reason"], "bad base64: invalid symbol");
  auto runs = events_of("script.run_requested");
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["verdict"], "applied");
  EXPECT_EQ(runs[0]["resolved"], (json{{"corr", "C1"}, {"input_len", 5}, {"wasm_module", true}}));
}

TEST_F(CommandsTest, MaterializedNodesReplayAndPlace) {
  core::Event e;
  e.seq = 99;
  e.kind = "graph.node.materialized";
  e.payload = {{"verdict", "applied"},
               {"resolved", net::materialize_facts_to_json_value({"d1", "sales", true, false, "a1", std::nullopt})}};
  e.payload["resolved"]["auto_wire"] = json::array({"a1", "d1"});
  BoardCtx b{*world_, *world_->get_resource<EngineSnapshot>(), nullptr};
  auto r = replay_one(b, nullptr, e);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, "materialize d1 (dataset)");
  EXPECT_TRUE(find_agent(snap(), "d1")->unplaced);
  EXPECT_EQ(snap().wires.back().from, "a1");
  EXPECT_EQ(replay_one(b, nullptr, e).error(), "Materialize d1: id already exists");

  auto lines = frame(kOwner, {c::PlaceMaterialized{"d1", 5, 6}, c::PlaceMaterialized{"d1", 5, 6}});
  EXPECT_EQ(lines[0], "APPLY PlaceMaterialized { id: \"d1\", gx: 5, gy: 6 } (materialized)");
  EXPECT_EQ(lines[1], "REJECT PlaceMaterialized d1: not awaiting placement");
  lines = frame(kOwner, {c::Undo{}});
  EXPECT_EQ(lines[0], "Undo peer-2345 unplace d1 (back to tray)");
  EXPECT_TRUE(world_->has<protocol::Unplaced>(*find_node_entity(*world_, "d1")));
}

TEST(CommandSystems, CommandsWaitForTheReplay) {
  ecs::App app;
  auto& w = app.world();
  w.insert_resource(EngineLog{[](LogLevel, std::string_view) {}});
  EngineSnapshot es;
  es.board = starting_board();
  spawn_board(w, es.board);
  w.insert_resource(std::move(es));
  init_command_resources(w);
  w.get_resource<PeerBindings>()->by_peer[kOwner.text()] = {"owner-1", Role::kOwner};
  w.get_resource<ClientLinks>()->links = {{kOwner, {c::MoveNode{"a1", 3, 3}}, {}}};
  w.insert_resource(ReplayQueue{true});
  core::Event unreadable;
  unreadable.kind = "graph.node.moved";
  w.init_resource<ReplayBacklog>().events.push_back(unreadable);
  add_command_systems(app);

  app.update();  // replays (skips) the one record; commands still wait
  EXPECT_EQ(w.get_resource<ClientLinks>()->links[0].inbox.size(), 1u);
  app.update();  // finds the backlog empty: the gate opens in the same frame
  EXPECT_TRUE(w.get_resource<ClientLinks>()->links[0].inbox.empty());
  EXPECT_EQ(w.get_resource<EngineSnapshot>()->board.agents[0].gx, 3);
}

TEST_F(CommandsTest, LabVerdictKeepsTheFramesCheckpoint) {
  auto lines =
      frame(kOwner, {c::MoveNode{"a1", 1, 1},
                     c::LabVerdict{"lab", net::EvalDispositionTag::Approve, "", {}, false, {}, {}, "c", "item"}});
  EXPECT_EQ(lines.back().rfind("CHKPT", 0), 0u);
  EXPECT_EQ(world_->get_resource<LabVerdicts>()->queue.size(), 1u);
}

TEST_F(CommandsTest, DuplicateIdsAndDuplicateWiresAreRefused) {
  auto lines =
      frame(kOwner, {c::PlaceNode{"p1", "x", 0, 0, 1, 1, {}}, c::PlacePipe{"a1", 0, 0, {}}, c::WireNodes{"a1", "a2"}});
  EXPECT_EQ(lines[0], "REJECT PlaceNode p1: id already exists");
  EXPECT_EQ(lines[1], "REJECT PlacePipe a1: id already exists");
  EXPECT_EQ(lines[2], "REJECT WireNodes a1->a2: already wired");
  EXPECT_EQ(snap().wires.size(), 1u);
}

TEST_F(CommandsTest, NamesHoldingControlCharactersAreRefusedNamingTheField) {
  protocol::SwarmFile file;
  file.agents.push_back(protocol::SwarmAgent{.id = "s1", .name = "ring\x07", .width = 2, .height = 2});
  const std::string kept =
      "Ren\xc3\xa9"
      "e \"quoted\" \\ \xf0\x9f\x99\x82";
  auto lines =
      frame(kOwner, {c::PlaceNode{"n1", std::string("a\0b", 3), 30, 30, 1, 1, {}}, c::RenameNode{"a1", "line\nbreak"},
                     c::UpdateAgent{"a2", std::string("tab\there"), std::nullopt, std::nullopt},
                     c::RenameNode{"a2", "next\xc2\x85line"},  // U+0085, a C1 control
                     c::StampSwarm{core::write_swarm_file_json(file), 60, 60}, c::RenameNode{"a1", kept}});
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "REJECT PlaceNode n1: name must not contain control characters");
  EXPECT_EQ(lines[1], "REJECT RenameNode a1: new_name must not contain control characters");
  EXPECT_EQ(lines[2], "REJECT UpdateAgent a2: name must not contain control characters");
  EXPECT_EQ(lines[3], "REJECT RenameNode a2: new_name must not contain control characters");
  EXPECT_EQ(lines[4], "REJECT StampSwarm: node s1: name must not contain control characters");
  EXPECT_FALSE(find_agent(snap(), "n1"));
  EXPECT_FALSE(find_agent(snap(), "s1"));
  EXPECT_EQ(find_agent(snap(), "a2")->name, "a2");
  EXPECT_EQ(find_agent(snap(), "a1")->name, kept);  // everything else is a name
}

TEST_F(CommandsTest, NamesPastTheLengthLimitAreRefusedOnEveryCommand) {
  const std::string longest(core::kMaxNodeNameChars, 'n');
  const std::string over = longest + "\xc3\xa9";  // one character more, whatever its bytes
  protocol::SwarmFile file;
  file.agents.push_back(protocol::SwarmAgent{.id = "s1", .name = over, .width = 2, .height = 2});
  auto lines = frame(kOwner, {c::PlaceNode{"n1", over, 30, 30, 1, 1, {}}, c::RenameNode{"a1", over},
                              c::UpdateAgent{"a2", over, std::nullopt, std::nullopt},
                              c::StampSwarm{core::write_swarm_file_json(file), 60, 60},
                              c::PlaceNode{"n2", longest, 40, 40, 1, 1, {}}, c::RenameNode{"a2", longest}});
  ASSERT_GE(lines.size(), 6u);
  const std::string too_long = "must be at most 200 characters long (got 201)";
  EXPECT_EQ(lines[0], "REJECT PlaceNode n1: name " + too_long);
  EXPECT_EQ(lines[1], "REJECT RenameNode a1: new_name " + too_long);
  EXPECT_EQ(lines[2], "REJECT UpdateAgent a2: name " + too_long);
  EXPECT_EQ(lines[3], "REJECT StampSwarm: node s1: name " + too_long);
  EXPECT_FALSE(find_agent(snap(), "n1"));
  EXPECT_FALSE(find_agent(snap(), "s1"));
  EXPECT_EQ(find_agent(snap(), "a1")->name, "a1");
  ASSERT_TRUE(find_agent(snap(), "n2"));
  EXPECT_EQ(find_agent(snap(), "n2")->name, longest);  // the limit itself is a name
  EXPECT_EQ(find_agent(snap(), "a2")->name, longest);
}

TEST_F(CommandsTest, SecretsNeverReachLinesOrChain) {
  protocol::trigger::Webhook hook{"/hook", std::string("s3cret"), {protocol::HttpMethod::Post}};
  protocol::trigger::HttpFetch fetch{
      protocol::HttpMethod::Get, "https://x.test", {{"Authorization", "Bearer s3cret2"}}, "", 1000};
  std::vector<std::string> lines;
  for (auto batch : {std::vector<net::Cmd>{c::UpdateTrigger{"loop", hook, true}, c::UpdateTrigger{"nope", hook, true}},
                     std::vector<net::Cmd>{c::UpdateTrigger{"loop", fetch, true}}, std::vector<net::Cmd>{c::Undo{}}}) {
    auto got = frame(kOwner, batch);
    lines.insert(lines.end(), got.begin(), got.end());
  }
  EXPECT_EQ(lines[0], "APPLY UpdateTrigger loop (enabled=true)");
  EXPECT_NE(chain_lines()[1].find("\"secret\":\"***\""), std::string::npos);
  frame(kGuest, {c::UpdateTrigger{"loop", fetch, true}});  // DENY renders the command
  for (const auto& l : lines) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
  for (const auto& l : log_) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
  for (const auto& l : chain_lines()) EXPECT_EQ(l.find("s3cret"), std::string::npos) << l;
  // The board itself keeps the real values (the undo restored the webhook).
  ASSERT_EQ(snap().webhook_loaders.size(), 1u);
  EXPECT_EQ(snap().webhook_loaders[0].secret, "s3cret");
}

TEST_F(CommandsTest, AMaskedSecretSentBackKeepsTheStoredValue) {
  using protocol::HttpMethod;
  namespace trigger = protocol::trigger;
  struct Case {
    const char* name;
    protocol::TriggerConfig stored;
    protocol::TriggerConfig sent;
    protocol::TriggerConfig want;
  };
  const std::vector<Case> cases = {
      {"webhook", trigger::Webhook{"/h", std::string("s3cret"), {HttpMethod::Post}},
       trigger::Webhook{"/h2", std::string("***"), {HttpMethod::Post}},
       trigger::Webhook{"/h2", std::string("s3cret"), {HttpMethod::Post}}},
      {"fetch",
       trigger::HttpFetch{HttpMethod::Get, "https://x.test", {{"Authorization", "Bearer t"}, {"X", "y"}}, "", 1000},
       trigger::HttpFetch{HttpMethod::Post, "https://x.test", {{"X", "new"}, {"Authorization", "***"}}, "", 2000},
       trigger::HttpFetch{HttpMethod::Post, "https://x.test", {{"X", "new"}, {"Authorization", "Bearer t"}}, "", 2000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(frame(kOwner, {c::UpdateTrigger{"loop", c.stored, true}})[0], "APPLY UpdateTrigger loop (enabled=true)");
    ASSERT_EQ(frame(kOwner, {c::UpdateTrigger{"loop", c.sent, true}})[0], "APPLY UpdateTrigger loop (enabled=true)");
    std::optional<protocol::TriggerConfig> held;
    for (auto [e, id, config] : world_->view<const protocol::NodeId, const protocol::TriggerConfig>())
      if (id.value == "loop") held = config;
    EXPECT_EQ(held, c.want);
    // Undo brings back what was stored before, secrets included.
    frame(kOwner, {c::Undo{}});
    for (auto [e, id, config] : world_->view<const protocol::NodeId, const protocol::TriggerConfig>())
      if (id.value == "loop") held = config;
    EXPECT_EQ(held, c.stored);
  }
  ASSERT_EQ(snap().webhook_loaders.size() + snap().http_fetch_loaders.size(), 1u);
  ASSERT_EQ(snap().http_fetch_loaders.size(), 1u);
  EXPECT_EQ(snap().http_fetch_loaders[0].headers[0].second, "Bearer t");
}

// Every undo operation: apply, undo (board as before), redo (board as after).
TEST_F(CommandsTest, UndoRedoRoundTripsEveryOperation) {
  const std::vector<net::Cmd> cmds = {
      c::MoveNode{"a1", 9, 9},
      c::PlaceNode{"n1", "New", 1, 1, 2, 2, {1, 2, 3}},
      c::WireNodes{"a2", "ctx"},
      c::UnwireNodes{"a1", "a2"},
      c::UpdateAgent{"a1", "Alpha", "be brief", std::vector<std::string>{"/src"}},
      c::UpdateTrigger{"loop", protocol::trigger::Timer{5000, "go"}, false},
      c::UpdatePromptTemplate{"pl", "new {{payload}}"},
      c::UpdateDoc{"ctx", "rewritten"},
      c::RotateNode{"loop"},
      c::RotateNode{"p1"},
      c::PlaceMaterialized{"tray", 30, 30},
      c::RenameNode{"vault", "Keys"},
      c::DeleteNode{"a2"},
  };
  for (const auto& c : cmds) {
    SCOPED_TRACE(render_cmd(c));
    const auto before = normalized(snap(), world_.get());
    auto applied = frame(kOwner, {c});
    ASSERT_TRUE(std::any_of(applied.begin(), applied.end(), [](const auto& l) { return l.rfind("APPLY", 0) == 0; }))
        << applied[0];
    const auto after = normalized(snap(), world_.get());
    EXPECT_NE(before, after);
    auto undone = frame(kOwner, {c::Undo{}});
    ASSERT_EQ(undone[0].rfind("Undo peer-2345 ", 0), 0u) << undone[0];
    EXPECT_EQ(normalized(snap(), world_.get()), before);
    auto redone = frame(kOwner, {c::Redo{}});
    ASSERT_EQ(redone[0].rfind("Redo peer-2345 ", 0), 0u) << redone[0];
    EXPECT_EQ(normalized(snap(), world_.get()), after);
  }
  EXPECT_EQ(frame(kOwner, {c::Redo{}})[0], "REJECT Redo peer-2345: nothing to redo");
}

TEST_F(CommandsTest, JournalKeepsTheHundredNewest) {
  std::vector<net::Cmd> moves;
  for (int i = 1; i <= 101; ++i) moves.push_back(c::MoveNode{"a1", i, 0});
  frame(kOwner, moves);
  std::vector<net::Cmd> undos(101, c::Undo{});
  auto lines = frame(kOwner, undos);
  EXPECT_EQ(lines[99], "Undo peer-2345 move a1 -> (1,0)");
  EXPECT_EQ(lines[100], "REJECT Undo peer-2345: nothing to undo");
  EXPECT_EQ(snap().agents[0].gx, 1);
}

TEST_F(CommandsTest, DeleteThenUndoRestoresSurvivingWiresAndTrashIsCapped) {
  world_->get_resource<PeerBindings>()->by_peer[kGuest.text()] = {"owner-2", Role::kOwner};
  frame(kOwner, {c::WireNodes{"ctx", "a1"}, c::WireNodes{"a1", "p1"}});
  auto lines = frame(kOwner, {c::DeleteNode{"a1"}});
  EXPECT_EQ(lines[0], "APPLY DeleteNode { id: \"a1\" } (cascaded 3 wires, trashed)");
  EXPECT_EQ(snap().trash.back().wires.size(), 3u);
  frame(kGuest, {c::DeleteNode{"p1"}});  // another client takes one wire end away
  lines = frame(kOwner, {c::Undo{}});
  EXPECT_EQ(lines[0], "Undo peer-2345 restore [a1] from trash (1 dead wire(s) skipped)");
  EXPECT_EQ(snap().wires.size(), 2u);
  EXPECT_TRUE(find_node_entity(*world_, "a1"));
  size_t wire_entities = 0;
  for (auto [e, link] : world_->view<const protocol::WireLink>())
    wire_entities += (link.from_id == "a1" || link.to_id == "a1");
  EXPECT_EQ(wire_entities, 2u);

  for (int i = 0; i < 205; ++i) {
    const std::string id = fmt::format("t{}", i);
    frame(kOwner, {c::PlacePipe{id, i, 50, {}}, c::DeleteNode{id}});
  }
  EXPECT_EQ(snap().trash.size(), kTrashCap);
  EXPECT_EQ(core::trashed_node_id(snap().trash.front()), "t5");
}

TEST_F(CommandsTest, CatalogPlacements) {
  auto lines = frame(kOwner, {c::PlaceFromTemplate{"builtin-table", "t1", 0, 40, protocol::Direction::Up}});
  EXPECT_EQ(lines[0], "REJECT PlaceFromTemplate t1: catalog not loaded");
  with_catalog();
  lines = frame(kOwner, {c::PlaceFromTemplate{"builtin-table", "t1", 0, 40, protocol::Direction::Up},
                         c::PlaceFromTemplate{"builtin-promptloader", "t2", 0, 44, protocol::Direction::Up},
                         c::PlaceBlueprint{"bp", 50, 50}, c::PlaceBlueprint{"bp", 51, 50}});
  EXPECT_EQ(lines[0].rfind("APPLY PlaceFromTemplate", 0), 0u) << lines[0];
  EXPECT_EQ(find_agent(snap(), "t1")->name, "table_8");
  EXPECT_EQ(lines[1].rfind("REJECT PlaceFromTemplate t2: builtin-promptloader is retired", 0), 0u);
  EXPECT_EQ(lines[2], "APPLY PlaceBlueprint bp at (50,50): 2 nodes, 1 pipes");
  EXPECT_EQ(lines[3], "REJECT PlaceBlueprint bp at (51,50): collision");
  auto placed = chain_payloads();
  EXPECT_EQ(placed[1]["payload"]["resolved"]["name"], "table_8");
  EXPECT_EQ(placed[3]["payload"]["resolved"]["node_ids"].size(), 2u);
  // Undo deletes both blueprint nodes (the pipe is not part of the inverse).
  lines = frame(kOwner, {c::Undo{}});
  EXPECT_EQ(lines[0].rfind("Undo peer-2345 delete [", 0), 0u) << lines[0];
  EXPECT_EQ(snap().pipes.size(), 2u);
}

// A long backlog is replayed many records a frame, in chain order: a node
// placed, moved, wired and deleted within one frame's share ends as the
// commands left it, and the log tells how far the replay is.
TEST_F(CommandsTest, ALongReplayTakesManyRecordsAFrameInChainOrder) {
  frame(kOwner, {c::MoveNode{"a1", 0, 0}});  // a checkpoint to crash back to
  const core::GridSnapshot checkpointed = snap();
  constexpr int kPlaced = 150;
  for (int i = 0; i < kPlaced; ++i) {
    const std::string id = fmt::format("r{}", i);
    std::vector<net::Cmd> cmds = {c::PlaceNode{id, id, 100 + 3 * (i % 40), 100 + 3 * (i / 40), 2, 2, {}},
                                  c::MoveNode{id, 100 + 3 * (i % 40), 200 + 3 * (i / 40)}, c::WireNodes{id, "a1"}};
    if (i % 3 == 0) cmds.push_back(c::DeleteNode{id});
    frame(kOwner, std::move(cmds));
  }
  const auto expected = normalized(snap());

  world_.reset();
  world_ = std::make_unique<ecs::World>();
  world_->insert_resource(EngineLog{[this](LogLevel, std::string_view l) { log_.emplace_back(l); }});
  start(checkpointed);
  ASSERT_TRUE(queue_chain_replay(*world_, checkpointed.last_seq).ok());
  const size_t records = world_->get_resource<ReplayBacklog>()->events.size();
  ASSERT_EQ(records, static_cast<size_t>(kPlaced * 3 + kPlaced / 3));
  log_.clear();
  int frames = 0;
  for (; frames < 2000 && world_->get_resource<ReplayQueue>()->pending; ++frames) replay_chain_events(*world_);
  EXPECT_FALSE(world_->get_resource<ReplayQueue>()->pending);
  // One frame a record would take as many frames as there are records; a
  // slow machine still fits several in a frame's share.
  EXPECT_LT(frames, static_cast<int>(records / 4)) << records << " records";
  EXPECT_EQ(normalized(snap()), expected);
  size_t told = 0, replayed = 0;
  for (const auto& l : log_) {
    told += l.find(" of " + std::to_string(records) + " event(s) replayed") != std::string::npos ? 1 : 0;
    replayed += l.rfind("[engine] replay seq ", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(replayed, records);
  // Told after the first frame (the replay was not done by then), then
  // once a second at most.
  if (frames > 2) {
    EXPECT_GE(told, 1u);
  }
  EXPECT_EQ(log_.back(), fmt::format("[engine] chain replay: {} applied -> seq {}", records,
                                     world_->get_resource<Chain>()->last_seq()));
}

TEST_F(CommandsTest, ReplayAfterCrashReproducesTheBoard) {
  with_catalog();
  frame(kOwner, {c::MoveNode{"a1", 0, 0}});  // a checkpoint to crash back to
  const std::string checkpointed = [&] {
    std::ifstream in(dir_ / "snapshot.toml");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }();
  const uint64_t stamp = snap().last_seq;
  protocol::SwarmFile file;
  for (auto [id, name, x] : {std::tuple{"s1", "Scout", 0}, std::tuple{"s2", "Scribe", 3}}) {
    protocol::SwarmAgent a;
    a.id = id;
    a.name = name;
    a.gx = x;
    a.width = 2;
    a.height = 2;
    file.agents.push_back(a);
  }
  file.wires = {{"s1", "s2", std::nullopt}};
  frame(kOwner, {c::MoveNode{"a1", 7, 7}, c::PlaceNode{"n1", "New", 40, 40, 2, 2, {}}, c::WireNodes{"n1", "a1"},
                 c::StampSwarm{core::write_swarm_file_json(file), 60, 60}, c::RenameNode{"a2", "Beta"}});
  frame(kOwner,
        {c::Undo{}, c::RotateNode{"p1"}, c::DeleteNode{"ctx"},
         c::PlaceFromTemplate{"builtin-vault", "v2", 0, 70, protocol::Direction::Up}, c::PlaceBlueprint{"bp", 80, 80}});
  const auto expected = normalized(snap());
  const auto creators = snap().node_creator;
  const auto stamped_ids = std::count_if(snap().agents.begin(), snap().agents.end(),
                                         [](const auto& a) { return a.name == "Scout" || a.name == "Scribe"; });

  // The process dies after the chain appends and before the checkpoint.
  world_.reset();
  std::ofstream(dir_ / "snapshot.toml", std::ios::trunc) << checkpointed;
  world_ = std::make_unique<ecs::World>();
  world_->insert_resource(EngineLog{[this](LogLevel, std::string_view l) { log_.emplace_back(l); }});
  auto loaded = core::load_snapshot_file(dir_ / "snapshot.toml");
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->last_seq, stamp);
  start(*loaded);
  with_catalog();
  ASSERT_TRUE(queue_chain_replay(*world_, loaded->last_seq).ok());
  EXPECT_FALSE(replay_finished(ecs::OptRes<ReplayQueue>(world_->get_resource<ReplayQueue>())));
  for (int i = 0; i < 20 && world_->get_resource<ReplayQueue>()->pending; ++i) replay_chain_events(*world_);
  EXPECT_TRUE(replay_finished(ecs::OptRes<ReplayQueue>(world_->get_resource<ReplayQueue>())));
  EXPECT_EQ(normalized(snap()), expected);
  EXPECT_EQ(snap().node_creator, creators);
  EXPECT_EQ(std::count_if(snap().agents.begin(), snap().agents.end(),
                          [](const auto& a) { return a.name == "Scout" || a.name == "Scribe"; }),
            stamped_ids);
  const bool finished = std::any_of(log_.begin(), log_.end(), [](const std::string& l) {
    return l.rfind("[engine] chain replay: 10 applied -> seq", 0) == 0;
  });
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace vumo::engine::commands

namespace vumo::engine::commands {
namespace {

uint64_t durable_seq_of(ecs::World& w) {
  return w.get_resource<Chain>()->with_log([](core::ChainLog& l) { return l.durable_seq(); }).value_or(0);
}

// Every event of a frame, refusals and denials included, is on disk when the
// frame's lines are handed out, and the checkpoint stamps the last of them.
TEST_F(CommandsTest, AFramesEventsAreOnDiskBeforeItsLinesGoOut) {
  frame(kGuest, {c::MoveNode{"a1", 9, 9}});
  auto lines = frame(kOwner, {c::MoveNode{"a1", 1, 1}, c::MoveNode{"nope", 1, 1}, c::MoveNode{"a2", 3, 3}});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "REJECT MoveNode nope: unknown node");
  const auto events = chain_payloads();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0]["kind"], "cmd.denied");
  EXPECT_EQ(events[2]["payload"]["verdict"], "rejected");
  EXPECT_GE(durable_seq_of(*world_), 4u);
  EXPECT_EQ(snap().last_seq, 4u);
}

// A frame whose flush fails: every event of it is taken back and reported as
// a failed append of its kind; the commands stay applied and their lines
// still go out; the stamp names only what is on disk; the next frame reuses
// the sequence numbers. The write fails for real: the file size limit is
// lowered in a child process.
TEST_F(CommandsTest, AFailedFrameFlushIsReportedForEveryCommandOfTheFrame) {
  frame(kOwner, {c::MoveNode{"a1", 1, 1}});
  // Nothing buffered is left for this process's own log to write at its end.
  world_->get_resource<Chain>()->with_log([](core::ChainLog& l) { return core::flush_chain(l).ok(); });
  const uint64_t before = durable_seq_of(*world_);
  ASSERT_EQ(before, 2u);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto fail = [](int code) { ::_exit(code); };
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{};
    ::getrlimit(RLIMIT_FSIZE, &lim);
    rlimit small = lim;
    small.rlim_cur = fs::file_size(dir_ / "events.jsonl");
    ::setrlimit(RLIMIT_FSIZE, &small);
    log_.clear();
    auto lines = frame(kOwner, {c::MoveNode{"a1", 2, 2}, c::MoveNode{"nope", 0, 0}, c::MoveNode{"a2", 5, 5}});
    size_t reports = 0, moved = 0;
    for (const auto& l : log_) {
      if (l.find("chain append failed (") == std::string::npos) continue;
      ++reports;
      if (l.find("chain append failed (graph.node.moved): cannot flush ") != std::string::npos) ++moved;
    }
    if (reports != 3 || moved != 3) fail(10);
    if (lines.size() != 4 || lines[0] != "APPLY MoveNode { id: \"a1\", gx: 2, gy: 2 }") fail(11);
    // Only the checkpoint's record follows what is on disk.
    if (durable_seq_of(*world_) != before || world_->get_resource<Chain>()->last_seq() != before + 1) fail(12);
    if (snap().agents[0].gx != 2 || snap().last_seq != before) fail(13);
    ::setrlimit(RLIMIT_FSIZE, &lim);
    frame(kOwner, {c::MoveNode{"a1", 3, 3}});
    // Its event follows the failed frame's checkpoint record, written with it.
    if (durable_seq_of(*world_) != before + 2) fail(14);
    world_.reset();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  world_.reset();
  auto log = core::open_event_log(dir_ / "events.jsonl");
  ASSERT_TRUE(log) << log.error();
  EXPECT_FALSE(log->broken_at());
  auto events = core::read_chain_since(*log, 1);
  ASSERT_TRUE(events);
  std::vector<std::string> kinds;
  for (const auto& e : *events) kinds.push_back(e.kind);
  // The failed frame left only its checkpoint's record (stamped 2); the next
  // frame's move follows it.
  EXPECT_EQ(kinds, (std::vector<std::string>{"graph.node.moved", "chain.checkpoint", "chain.checkpoint",
                                             "graph.node.moved", "chain.checkpoint"}));
  ASSERT_EQ(events->size(), 5u);
  EXPECT_EQ((*events)[2].payload["last_seq"], 2);
}

}  // namespace
}  // namespace vumo::engine::commands
