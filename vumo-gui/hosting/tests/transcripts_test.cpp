#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>
#include <sstream>

#include "hosting_test_support.hpp"
#include "scoped_env.hpp"
#include "support/stub_http_server.hpp"
#include "vumo/gui/hosting/claude_files.hpp"
#include "vumo/gui/hosting/transcripts.hpp"

namespace vumo::gui::hosting {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kEngine = "http://127.0.0.1:9";

struct GuiHostingTranscripts : ::testing::Test {
  vumo::testing::TempDir dir;
  fs::path home = dir.path() / "home", data = dir.path() / "data";
  testing::FakeClock clock;
  Sessions sessions;
  common::ClientLog log;
  std::vector<TranscriptPostJob> jobs;
  std::vector<std::string> out;
  std::optional<TranscriptTails> tails;

  void SetUp() override {
    fs::create_directories(data);
    tails.emplace(transcript_tails(data));
  }
  fs::path workspace(const std::string& id) { return data / "agents" / id; }
  fs::path transcript(const std::string& id, const std::string& session = "s1") {
    const fs::path folder = home / ".claude" / "projects" / claude_project_folder_name(workspace(id));
    fs::create_directories(folder);
    return folder / (session + ".jsonl");
  }
  void host(const std::string& id) {
    fs::create_directories(workspace(id));
    AgentSession s = new_idle_session();
    s.started = true;
    s.token = "tok-" + id;
    s.spawn_target = connection::ConnectedSpawnTarget{kEngine, std::nullopt};
    sessions.by_id.insert_or_assign(id, std::move(s));
  }
  // A hosted agent whose transcript (its cwd line only) is being tailed.
  fs::path tailing(const std::string& id);
  static std::string cwd_line(const fs::path& ws) {
    return json{{"type", "summary"}, {"cwd", ws.string()}}.dump() + "\n";
  }
  void append(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::app | std::ios::binary) << text;
  }
  TranscriptEnv env() {
    TranscriptEnv e;
    e.now = [this] { return clock.now; };
    e.home = home;
    e.workspace = [this](const std::string& id) { return workspace(id); };
    e.post = [this](TranscriptPostJob job, base::Sender<TranscriptPostResult>) { jobs.push_back(std::move(job)); };
    e.out = [this](std::string_view l) { out.emplace_back(l); };
    return e;
  }
  // One pass, 400 ms after the last.
  void pass(std::optional<std::string> engine = std::string(kEngine)) {
    clock.advance(kTranscriptPace);
    forward_tui_transcripts(sessions, *tails, engine, log, env());
  }
  // One pass at `at`, whatever the pace says.
  void run_at(Instant at) {
    tails->last_run.reset();
    clock.now = at;
    forward_tui_transcripts(sessions, *tails, std::string(kEngine), log, env());
  }
  void answer(const TranscriptPostJob& job, bool ok) {
    tails->tx.send(TranscriptPostResult{job.agent_id, job.file, job.end_offset, ok});
  }
  std::vector<uint64_t> offsets(const TranscriptPostJob& job) {
    std::vector<uint64_t> o;
    for (const auto& e : job.events) o.push_back(e["offset"].get<uint64_t>());
    return o;
  }
};

fs::path GuiHostingTranscripts::tailing(const std::string& id) {
  host(id);
  const fs::path t = transcript(id);
  append(t, cwd_line(workspace(id)));
  pass();
  return t;
}

TEST_F(GuiHostingTranscripts, ANewTailStartsAtTheEndAndSendsOnlyNewLines) {
  host("a2");
  const fs::path t = transcript("a2");
  std::string before = cwd_line(workspace("a2"));
  before += std::string(5000 - before.size() - 1, 'x') + "\n";
  append(t, before);
  pass();
  EXPECT_TRUE(jobs.empty());
  append(t, "{\"type\":\"user\",\"n\":1}\nplain words\n{}\n{\"unfinished\":");
  pass();
  ASSERT_EQ(jobs.size(), 1u);
  const auto& job = jobs[0];
  EXPECT_EQ(offsets(job), (std::vector<uint64_t>{5000, 5034}));  // the plain line is dropped, but consumed
  EXPECT_EQ(job.events[0]["seq"], 5000);
  EXPECT_EQ(job.events[0]["event"]["n"], 1);
  EXPECT_EQ(job.session_id, "s1");
  EXPECT_EQ(job.token, "tok-a2");
  EXPECT_EQ(job.base_url, kEngine);
  EXPECT_EQ(job.end_offset, 5037u);
  pass();
  EXPECT_EQ(jobs.size(), 1u);  // one batch in flight at a time
  answer(job, true);
  append(t, "true}\n");
  pass();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(offsets(jobs[1]), std::vector<uint64_t>{5037});
  const json saved = json::parse(std::ifstream(data / "transcript-checkpoints.json"));
  EXPECT_EQ(saved, (json{{"a2", {{"file", t.string()}, {"offset", 5037}}}}));
}

TEST_F(GuiHostingTranscripts, ATranscriptBegunAfterTheLaunchIsSentFromItsStart) {
  host("a2");
  const fs::path old = transcript("a2", "old");
  append(old, cwd_line(workspace("a2")) + "{\"old\":1}\n");
  sessions.find("a2")->started_at = Clock::now();
  // A birth time the file system's clock puts after the launch.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const fs::path fresh = transcript("a2", "new");
  append(fresh, cwd_line(workspace("a2")) + "{\"type\":\"user\"}\n");
  struct statx st {};
  if (::statx(AT_FDCWD, fresh.c_str(), 0, STATX_BTIME, &st) != 0 || (st.stx_mask & STATX_BTIME) == 0) {
    GTEST_SKIP() << "no birth times on this file system";
  }
  pass();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].session_id, "new");
  EXPECT_EQ(offsets(jobs[0]), (std::vector<uint64_t>{0, cwd_line(workspace("a2")).size()}));
}

TEST_F(GuiHostingTranscripts, ACheckpointSurvivesARestartAndNothingIsSentTwice) {
  const fs::path t = tailing("a2");
  append(t, "{\"n\":1}\n");
  pass();
  ASSERT_EQ(jobs.size(), 1u);
  answer(jobs[0], true);
  pass();
  append(t, "{\"n\":2}\n");
  tails.emplace(transcript_tails(data));  // the client restarts
  jobs.clear();
  pass();
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(jobs[0].events.size(), 1u);
  EXPECT_EQ(jobs[0].events[0]["event"]["n"], 2);

  // A checkpoint beyond a shorter file resumes at its end.
  std::ofstream(data / "transcript-checkpoints.json")
      << json{{"a2", {{"file", t.string()}, {"offset", 1200}}}, {"gone", {{"file", "/x"}, {"offset", 3}}}}.dump();
  tails.emplace(transcript_tails(data));
  EXPECT_EQ(tails->checkpoints.at("a2").offset, 1200u);
  jobs.clear();
  pass();
  EXPECT_EQ(tails->tails.at("a2").read_offset, fs::file_size(t));
  EXPECT_TRUE(jobs.empty());
}

TEST_F(GuiHostingTranscripts, FailedPostsBackOffAndTheFirstSuccessResets) {
  const fs::path t = tailing("a2");
  append(t, "{\"n\":1}\n");
  pass();
  const std::vector<int> waits = {1, 2, 4, 8, 16, 32, 60, 60};
  for (int wait : waits) {
    ASSERT_FALSE(jobs.empty());
    const size_t before = jobs.size();
    answer(jobs.back(), false);
    pass();  // takes the failure: read again from the acked offset, later
    const auto retry_at = *tails->tails.at("a2").retry_at;
    EXPECT_EQ(std::chrono::round<std::chrono::seconds>(retry_at - clock.now), std::chrono::seconds(wait));
    run_at(retry_at - 1ms);
    EXPECT_EQ(jobs.size(), before);
    run_at(retry_at);
    ASSERT_EQ(jobs.size(), before + 1);
    EXPECT_EQ(offsets(jobs.back()), offsets(jobs.front()));
  }
  answer(jobs.back(), true);
  pass();
  EXPECT_EQ(tails->tails.at("a2").failures, 0u);
}

TEST_F(GuiHostingTranscripts, BatchesAreBoundedInEventsAndBytes) {
  const fs::path t = tailing("a2");
  std::string many;
  for (int i = 0; i < 3000; ++i) many += "{}\n";
  append(t, many);
  pass();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].events.size(), 1024u);
  answer(jobs[0], true);
  pass();
  answer(jobs[1], true);
  pass();
  answer(jobs[2], true);
  EXPECT_EQ(jobs[2].events.size(), 3000u - 2048u);

  const std::string big = "\"" + std::string(300 * 1024, 'b') + "\"\n";
  append(t, big + "{}\n");
  pass();
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[3].events.size(), 1u);  // the big first line goes alone
  answer(jobs[3], true);
  pass();
  answer(jobs[4], true);
  append(t, "{}\n" + big);
  pass();
  ASSERT_EQ(jobs.size(), 6u);
  EXPECT_EQ(jobs[5].events.size(), 1u);  // a big line after another waits for the next batch
  EXPECT_EQ(jobs[5].events[0]["event"], json::object());
}

TEST_F(GuiHostingTranscripts, ATruncatedTranscriptRestartsAtItsLengthAndLosesItsCheckpoint) {
  const fs::path t = tailing("a2");
  append(t, "{\"n\":1}\n{\"n\":2}\n");
  pass();
  answer(jobs[0], true);
  pass();
  ASSERT_TRUE(tails->checkpoints.contains("a2"));
  std::ofstream(t, std::ios::trunc) << cwd_line(workspace("a2"));
  pass();
  EXPECT_EQ(tails->tails.at("a2").read_offset, fs::file_size(t));
  EXPECT_EQ(tails->tails.at("a2").acked_offset, fs::file_size(t));
  EXPECT_FALSE(tails->checkpoints.contains("a2"));
  EXPECT_EQ(json::parse(std::ifstream(data / "transcript-checkpoints.json")), json::object());
}

TEST_F(GuiHostingTranscripts, AnotherWorkspacesTranscriptIsRefusedOnce) {
  host("a.b");
  fs::create_directories(workspace("a_b"));
  const fs::path t = transcript("a.b");  // the same folder as a_b's
  append(t, "not json\n" + cwd_line(workspace("a_b")));
  pass();
  pass();
  const std::string refusal = fmt::format(
      "[gui] REFUSE-TAIL a.b: session file cwd {} != workspace {} (lossy claude-project-dir encoding collided two "
      "workspaces; not tailing another agent's transcript)",
      workspace("a_b").string(), workspace("a.b").string());
  EXPECT_EQ(out, std::vector<std::string>{refusal});
  EXPECT_EQ(log.entries.size(), 1u);
  EXPECT_TRUE(tails->tails.empty());
  // Without an engine nothing is tailed, whatever is found.
  host("c");
  append(transcript("c"), cwd_line(workspace("c")));
  pass(std::nullopt);
  EXPECT_TRUE(tails->tails.empty());
  // A token minted by another engine is not posted to this one.
  sessions.find("c")->spawn_target->engine_url = "http://127.0.0.1:10";
  pass();
  EXPECT_TRUE(tails->tails.empty());
}

TEST(GuiHostingTranscriptPost, OneRpcWithTheAgentsTokenAndItsStatus) {
  gui::testing::StubHttpServer stub;
  stub.on("POST", "/cap/v1/rpc", {200, "{}"});
  stub.start();
  TranscriptPostJob job{stub.url() + "/",
                        "s1",
                        json::array({json{{"seq", 7}, {"offset", 7}, {"event", {{"a", 1}}}}}),
                        "agent-token",
                        "a2",
                        "/t.jsonl",
                        20};
  auto http = common::curl_http_client();
  const auto ok = run_transcript_post_worker(*http, job);
  EXPECT_TRUE(ok.ok);
  EXPECT_EQ(ok.end_offset, 20u);
  ASSERT_EQ(stub.seen().size(), 1u);
  const auto seen = stub.seen()[0];
  EXPECT_EQ(seen.headers.at("Authorization"), "Bearer agent-token");
  EXPECT_EQ(json::parse(seen.body), (json{{"jsonrpc", "2.0"},
                                          {"id", 1},
                                          {"method", "agent.stream"},
                                          {"params", {{"turn_id", ""}, {"session", "s1"}, {"events", job.events}}}}));
  stub.on("POST", "/cap/v1/rpc", {500, "{}"});
  EXPECT_FALSE(run_transcript_post_worker(*http, job).ok);
}

}  // namespace
}  // namespace vumo::gui::hosting
