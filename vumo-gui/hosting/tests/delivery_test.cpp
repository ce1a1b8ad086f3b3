#include <gtest/gtest.h>

#include "hosting_test_support.hpp"
#include "vumo/gui/hosting/delivery.hpp"

namespace vumo::gui::hosting {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::Recorded;

net::PromptDelivery prompt(std::string id, std::string content, std::string to = "a2") {
  return net::PromptDelivery{std::move(to), "a1", std::move(content), std::move(id), "c-" + std::string("x")};
}

bool logged(const common::ClientLog& log, const std::string& line) {
  for (const auto& e : log.entries)
    if (e.line == line) return true;
  return false;
}
size_t count_logged(const common::ClientLog& log, const std::string& prefix) {
  size_t n = 0;
  for (const auto& e : log.entries) n += e.line.starts_with(prefix) ? 1 : 0;
  return n;
}

TEST(GuiHostingPaste, ThePasteCanNeitherEndEarlyNorPressKeys) {
  struct Case {
    std::string content, inside;
  } cases[] = {
      {"", ""},
      {"hello there", "hello there"},
      {"a\r\nb", "a\nb"},
      {"a\rb\n\tc", "a\nb\n\tc"},
      {"\x1b[201~\x03ls\r", "[201~ls\n"},
      {"x\x1b\x7f\x01\x1fy", "xy"},
      {"caf\xc3\xa9 \xe2\x9c\x93", "caf\xc3\xa9 \xe2\x9c\x93"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_prompt_paste(c.content), "\x1b[200~" + c.inside + "\x1b[201~") << c.content;
  }
}

TEST(GuiHostingPaste, PreviewKeepsFortyCharacters) {
  EXPECT_EQ(prompt_preview(std::string(40, 'a')), std::string(40, 'a'));
  EXPECT_EQ(prompt_preview(std::string(41, 'a')), std::string(40, 'a') + "...");
  // Characters, not bytes.
  std::string accents;
  for (int i = 0; i < 41; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(prompt_preview(accents), accents.substr(0, 80) + "...");
}

struct GuiHostingDelivery : ::testing::Test {
  FakeClock clock;
  std::shared_ptr<Recorded> typed = std::make_shared<Recorded>();
  Sessions sessions;
  PtyHostConfig config = pty_host_config(false);
  HeldDeliveries held;
  SeenPrompts seen;
  PendingSubmits pending;
  common::ClientLog log;
  RefusalMemo memo;
  std::vector<std::string> out, events;

  DeliveryIo io() {
    return DeliveryIo{[this] { return clock.now; }, [this](std::string_view l) { out.emplace_back(l); },
                      [this](std::string_view level, std::string_view tag, std::string_view text) {
                        events.push_back(fmt::format("{} {} {}", level, tag, text));
                      }};
  }
  void run(std::vector<net::PromptDelivery> in = {}) {
    deliver_prompts(std::move(in), sessions, config, held, seen, pending, log, memo, io());
  }
  void host() { sessions.by_id.emplace("a2", testing::ready_session(typed, clock.now)); }
  void submit_all() {
    for (auto& r : pending.records) r.last_attempt = clock.now;
  }
};

TEST_F(GuiHostingDelivery, DuplicateIdsAreDroppedSilentlyAndEqualContentsWithoutIdBothGo) {
  host();
  run({prompt("p1", "one"), prompt("p1", "one again"), prompt("", "same"), prompt("", "same")});
  EXPECT_EQ(count_logged(log, "[gui] prompt p1 RECEIVED"), 1u);
  EXPECT_EQ(count_logged(log, "[gui] prompt  RECEIVED for agent a2"), 2u);
  EXPECT_EQ(typed->text(), "\x1b[200~one\x1b[201~");
  EXPECT_EQ(held.held.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    submit_all();
    run();
  }
  EXPECT_EQ(typed->text(), "\x1b[200~one\x1b[201~\x1b[200~same\x1b[201~\x1b[200~same\x1b[201~");
  EXPECT_TRUE(held.held.empty());
}

TEST_F(GuiHostingDelivery, ThreeInOneFrameWaitForTheFirstOnesEnter) {
  host();
  run({prompt("p1", "one"), prompt("p2", "two"), prompt("p3", "three")});
  EXPECT_EQ(typed->text(), "\x1b[200~one\x1b[201~");
  ASSERT_EQ(held.held.size(), 2u);
  EXPECT_EQ(held.held[0].delivery.prompt_id, "p2");
  EXPECT_EQ(held.held[1].delivery.prompt_id, "p3");
  const std::string why =
      "a previous prompt has not been submitted yet \u2014 injecting now would concatenate two prompts in the one "
      "input box (max ~2s)";
  EXPECT_TRUE(logged(log, "[gui] prompt p2 NOT injected: " + why));
  run();  // the same reason is not logged twice
  EXPECT_EQ(count_logged(log, "[gui] prompt p2 NOT injected"), 1u);
  submit_all();
  run();
  EXPECT_EQ(held.held.size(), 1u);
  EXPECT_EQ(held.held[0].delivery.prompt_id, "p3");
}

TEST_F(GuiHostingDelivery, APromptWaitsForStartAndForPaintWhereThatIsRequired) {
  AgentSession s = testing::ready_session(typed, clock.now);
  s.started = false;
  s.shared.painted->store(false);
  sessions.by_id.emplace("a2", std::move(s));
  run({prompt("p1", "one"), prompt("p9", "other", "nobody")});
  EXPECT_TRUE(logged(log, "[gui] prompt p1 NOT injected: the session exists but has NOT STARTED"));
  EXPECT_TRUE(logged(log,
                     "[gui] prompt p9 NOT injected: this client has NO SESSION for that agent \u2014 it is not "
                     "the host"));
  sessions.find("a2")->started = true;
  run();
  EXPECT_TRUE(logged(log,
                     "[gui] prompt p1 NOT injected: the terminal has not PAINTED yet (warmup) \u2014 injecting "
                     "now could lose bytes"));
  EXPECT_TRUE(typed->text().empty());
  config = pty_host_config(true);  // the headless host takes it unpainted
  run();
  EXPECT_EQ(typed->text(), "\x1b[200~one\x1b[201~");
}

TEST_F(GuiHostingDelivery, SixtySecondsHeldIsYoungAndAnyMoreIsDropped) {
  run({prompt("p1", "one")});
  clock.advance(60s);
  run();
  EXPECT_EQ(held.held.size(), 1u);
  clock.advance(1ms);
  run();
  EXPECT_TRUE(held.held.empty());
  EXPECT_EQ(out, std::vector<std::string>{"[gui] DROP held prompt a1 -> a2 (held > 60s)"});
  host();
  run({prompt("p1", "one")});  // accepted as new
  EXPECT_EQ(typed->text(), "\x1b[200~one\x1b[201~");
}

TEST_F(GuiHostingDelivery, TheInjectedCountIsTheCleanedPaste) {
  host();
  run({prompt("p0", "")});
  EXPECT_TRUE(logged(log, "[gui] prompt p0 INJECTED into agent a2 (12 bytes)"));
  EXPECT_EQ(events.back(), "INFO prompt event=injected id=p0 to=a2 received=0 injected=12");
  submit_all();
  run({prompt("p1", "a\r\nb\x03" + std::string(41, 'z'))});
  EXPECT_TRUE(logged(log, "[gui] prompt p1 INJECTED into agent a2 (56 bytes)"));
  EXPECT_EQ(out.back(), "[gui] DELIVER a1 -> a2: a  b " + std::string(35, 'z') + "...");
  ASSERT_EQ(pending.records.size(), 2u);
  EXPECT_EQ(pending.records[1].submit_due - pending.records[1].injected_at, std::chrono::seconds(2));
}

struct GuiHostingSubmit : GuiHostingDelivery {
  DeliveredPrompts delivered;
  LocalStatus status;
  std::set<std::string> failed;
  std::vector<std::string> err;
  void paste(std::string id) {
    pending.records.push_back(PendingSubmit{"a2", std::move(id), clock.now, clock.now + kSubmitDue, 0, std::nullopt});
  }
  void retry(std::vector<std::string> delivered_now = {}) {
    retry_pending_submits(delivered_now, sessions, delivered, failed, status, pending, log, clock.now,
                          [this](std::string_view l) { err.emplace_back(l); });
  }
  size_t enters() {
    const std::string t = typed->text();
    return static_cast<size_t>(std::count(t.begin(), t.end(), '\r'));
  }
  void words_now() { *sessions.find("a2")->shared.last_words_at->lock() = clock.now; }
  void output_now() { *sessions.find("a2")->shared.last_output_at->lock() = clock.now; }
};

TEST_F(GuiHostingSubmit, TheFirstEnterGoesAfter120QuietOr150AtTheLatest) {
  host();
  paste("p1");
  words_now();
  retry();
  EXPECT_EQ(enters(), 0u);
  clock.advance(119ms);
  retry();
  EXPECT_EQ(enters(), 0u);
  clock.advance(1ms);
  retry();
  EXPECT_EQ(enters(), 1u);  // 120 ms quiet

  pending.records.clear();
  paste("p2");
  for (int i = 0; i < 14; ++i) {  // a terminal that keeps printing words
    clock.advance(10ms);
    words_now();
    retry();
  }
  EXPECT_EQ(enters(), 1u);
  clock.advance(10ms);
  words_now();
  retry();
  EXPECT_EQ(enters(), 2u);  // 150 ms after the paste
}

TEST_F(GuiHostingSubmit, RepeatsDoubleAndPauseWhileTheAgentWorks) {
  host();
  clock.advance(5s);
  paste("p1");
  retry();
  ASSERT_EQ(enters(), 1u);
  // 100, 200, 400 ms of quiet each bring one more press.
  for (uint64_t pause : {100, 200, 400}) {
    clock.advance(std::chrono::milliseconds(pause - 1));
    retry();
    clock.advance(1ms);
    retry();
  }
  EXPECT_EQ(enters(), 4u);
  status.by_agent["a2"] = AgentStatus::Active;
  for (int i = 0; i < 20; ++i) {
    clock.advance(1s);
    retry();
  }
  EXPECT_EQ(enters(), 4u);
  status.by_agent["a2"] = AgentStatus::Waiting;
  output_now();  // recent output postpones too
  clock.advance(1s);
  retry();
  EXPECT_EQ(enters(), 4u);
  retry({"p1"});
  EXPECT_TRUE(pending.records.empty());
  EXPECT_TRUE(delivered.ids.empty());
  EXPECT_EQ(err, std::vector<std::string>{"[gui] SUBMIT-STOP a2 \u2014 delivered (transcript ack)"});
  EXPECT_TRUE(logged(log, "submit a2: delivered (transcript ack)"));
}

TEST_F(GuiHostingSubmit, AnEmptyIdGivesUpAfterSixRepeatsAndFailuresEndRetries) {
  host();
  clock.advance(5s);
  paste("");
  for (int i = 0; i < 200 && !pending.records.empty(); ++i) {
    clock.advance(100ms);
    retry();
  }
  EXPECT_EQ(enters(), 7u);
  EXPECT_EQ(err, std::vector<std::string>{"[gui] SUBMIT-STOP a2 \u2014 delivery failed \u2014 stop retrying"});

  err.clear();
  paste("p1");
  paste("p2");
  retry({"p9"});  // an id no record carries is forgotten at once
  EXPECT_TRUE(delivered.ids.empty());
  failed = {"p1", "p2"};
  retry({"p2"});
  EXPECT_TRUE(pending.records.empty());
  EXPECT_EQ(err, (std::vector<std::string>{"[gui] SUBMIT-STOP a2 \u2014 delivery failed \u2014 stop retrying",
                                           "[gui] SUBMIT-STOP a2 \u2014 delivered (transcript ack)"}));
  paste("p3");
  sessions.by_id.clear();
  retry();
  EXPECT_TRUE(pending.records.empty());
  EXPECT_EQ(err.size(), 2u);  // a gone session ends its records silently
}

TEST_F(GuiHostingSubmit, StatusIsReportedOnlyOnChange) {
  std::vector<net::AgentStatusReport> sent;
  auto detect = [&](std::set<std::string> cloud = {}) {
    detect_status(sessions, config, status, cloud, clock.now, [&](net::AgentStatusReport r) { sent.push_back(r); });
  };
  AgentSession idle = new_idle_session();
  sessions.by_id.emplace("a1", std::move(idle));
  sessions.by_id.emplace("cloud", new_idle_session());
  host();
  words_now();
  detect({"cloud"});
  detect({"cloud"});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (net::AgentStatusReport{"a1", AgentStatus::Idle}));
  EXPECT_EQ(sent[1], (net::AgentStatusReport{"a2", AgentStatus::Active}));
  clock.advance(2s);
  detect({"cloud"});
  EXPECT_EQ(sent.size(), 2u);  // exactly idle_after is still Active
  clock.advance(1ms);
  detect({"cloud"});
  EXPECT_EQ(sent.back(), (net::AgentStatusReport{"a2", AgentStatus::Waiting}));
  sessions.find("a2")->shared.painted->store(false);
  detect({"cloud"});
  EXPECT_EQ(sent.back(), (net::AgentStatusReport{"a2", AgentStatus::Active}));
  sessions.find("a2")->shared.alive->store(false);
  detect({"cloud"});
  EXPECT_EQ(sent.back(), (net::AgentStatusReport{"a2", AgentStatus::Dead}));
  EXPECT_EQ(sent.size(), 5u);
}

}  // namespace
}  // namespace vumo::gui::hosting
