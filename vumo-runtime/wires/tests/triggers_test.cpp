#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "vumo/runtime/wires/data_notices.hpp"
#include "wire_runtime_fixture.hpp"

namespace vumo::runtime::wires {
namespace {

using namespace std::chrono_literals;
using testing::count_containing;
using testing::RuntimeApp;

TEST(PayloadPreview, CutsAfterSixtyCharactersNotBytes) {
  const std::string sixty(60, 'a');
  std::string accented;
  for (int i = 0; i < 61; ++i) accented += "é";
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""}, {sixty, sixty}, {sixty + "b", sixty + "…"}, {accented, accented.substr(0, 120) + "…"}};
  for (const auto& c : cases) EXPECT_EQ(payload_preview(c.in), c.out) << c.in;
}

TEST(WriteId, ClockThenProcessThenCounter) {
  const std::string a = new_write_id(), b = new_write_id();
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a.substr(16, 8), fmt::format("{:08x}", static_cast<uint32_t>(::getpid())));
  EXPECT_EQ(std::stoull(b.substr(24), nullptr, 16), std::stoull(a.substr(24), nullptr, 16) + 1);
  EXPECT_NE(a, b);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(WriteId, TextIsTheFormattedFields) {
  struct Case {
    uint64_t clock;
    uint32_t pid;
    uint64_t n;
  };
  const Case cases[] = {{0, 0, 0},
                        {1, 1, 1},
                        {0xdeadbeef, 4242, 0xffffffff},
                        {0x18f2e0318f799d36ull, 0xffffffffu, 0x100000000ull},
                        {UINT64_MAX, 7, UINT64_MAX}};
  for (const auto& c : cases)
    EXPECT_EQ(write_id_text(c.clock, c.pid, c.n), fmt::format("{:016x}{:08x}{:08x}", c.clock, c.pid, c.n)) << c.n;
}

TEST(TimerTrigger, FiresOnceTheIntervalHasElapsedAndRestartsFromThatFrame) {
  const auto now = std::chrono::steady_clock::now();
  struct Case {
    uint64_t interval_ms;
    std::optional<MonoInstant> last_fired;
    bool fires;
  };
  const Case cases[] = {
      {1000, now - 2000ms, true}, {1000, now - 500ms, false}, {1000, now + 5000ms, false}, {0, now, true},
      {1000, std::nullopt, true},
  };
  for (const auto& c : cases) {
    RuntimeApp rt;
    auto t = rt.timer("t", "n-t", "go", c.interval_ms, c.last_fired);
    rt.frame();
    EXPECT_EQ(count_containing(rt.lines(), "LOADER  t fired \"go\""), c.fires ? 1u : 0u) << c.interval_ms;
    if (c.fires && c.interval_ms > 0) {
      const auto& timer = std::get<trigger_kind::Timer>(rt.w().get<Trigger>(t)->kind);
      ASSERT_TRUE(timer.last_fired.has_value());
      EXPECT_GT(*timer.last_fired, now - 100ms);
      rt.frame();  // the interval counts from the firing frame
      EXPECT_EQ(count_containing(rt.lines(), "fired"), 0u);
    }
  }
}

TEST(TimerTrigger, DisabledTimersAndOtherKindsDoNotFire) {
  RuntimeApp rt;
  rt.timer("off", "n-off", "go", 0, std::nullopt, false);
  auto hook = rt.node("h", "n-h");
  rt.w().insert(hook, Trigger{trigger_kind::Webhook{"p", {}, std::nullopt, std::nullopt}});
  rt.frame();
  EXPECT_TRUE(rt.lines().empty());
}

TEST(TimerTrigger, StalledOnceWhileBlockedThenResumedAndFired) {
  RuntimeApp rt;
  auto t = rt.timer("t", "n-t", "go", 0);
  auto table = rt.node("table", "n-table");
  auto wire = rt.wire(t, table);
  rt.fill(wire, 16);
  rt.frame();
  rt.frame();
  rt.frame();
  auto lines = rt.lines();
  EXPECT_EQ(count_containing(lines, "LOADER  t stalled (downstream buffer full)"), 1u);
  EXPECT_EQ(count_containing(lines, "fired"), 0u);
  EXPECT_EQ(rt.w().get_resource<TriggerFired>()->entries.size(), 3u);
  EXPECT_TRUE(rt.events_of("trigger.fired").empty());
  rt.buffer(wire).queue.clear();
  rt.frame();
  lines = rt.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "LOADER  t resumed");
  EXPECT_EQ(lines[1], "LOADER  t fired \"go\"");
  auto fired = rt.events_of("trigger.fired");
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0].payload["source"], "timer");
  EXPECT_EQ(fired[0].payload["delivered"], true);
  EXPECT_EQ(fired[0].correlation_id, fired[0].payload["corr"]);
}

TEST(TimerTrigger, IdleReportedOnceUntilAWireAppears) {
  RuntimeApp rt;
  auto t = rt.timer("t", "n-t", "go", 0);
  rt.frame();
  rt.frame();
  auto lines = rt.lines();
  EXPECT_EQ(count_containing(lines, "fired"), 2u);
  EXPECT_EQ(count_containing(lines, "LOADER  t idle — no outgoing wire"), 1u);
  EXPECT_EQ(rt.events_of("trigger.fired")[0].payload["delivered"], false);
  auto wire = rt.wire(t, rt.script("s", "n-s"));
  rt.frame();
  rt.w().despawn(wire);
  rt.frame();
  EXPECT_EQ(count_containing(rt.lines(), "idle"), 1u);  // reported anew after a wire was seen
}

TEST(TriggerFiredList, KeepsTheNewestWhenNobodyTakesThem) {
  TriggerFired fired;
  for (size_t i = 0; i < TriggerFired::kMaxEntries + 3; ++i) fired.record({std::to_string(i), std::nullopt, false});
  EXPECT_EQ(fired.entries.size(), TriggerFired::kMaxEntries);
  EXPECT_EQ(fired.entries.front().node_id, "3");
  EXPECT_EQ(fired.entries.back().node_id, std::to_string(TriggerFired::kMaxEntries + 2));
}

TEST(ManualFire, FiresDisabledTimersTwiceAndWarnsOfUnknownIds) {
  RuntimeApp rt;
  auto t = rt.timer("t", "n-t", "go", 60'000, std::chrono::steady_clock::now(), false);
  rt.wire(t, rt.script("s", "n-s"));
  auto& q = rt.w().get_resource<ManualFireQueue>()->fires;
  q.push_back({"n-t", "c1", "alice"});
  q.push_back({"n-t", "c2", "alice"});
  q.push_back({"n-none", "c3", "bob"});
  rt.frame();
  const auto lines = rt.lines();
  EXPECT_EQ(count_containing(lines, "LOADER  t fired manually \"go\""), 2u);
  EXPECT_EQ(count_containing(lines, "WARN    manual fire: trigger 'n-none' not in runtime"), 1u);
  const auto& entries = rt.w().get_resource<TriggerFired>()->entries;
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries[2].manual);
  EXPECT_EQ(entries[2].node_id, "n-none");
  auto fired = rt.events_of("trigger.fired");
  ASSERT_EQ(fired.size(), 2u);
  EXPECT_EQ(fired[1].payload.dump(), R"({"by":"alice","corr":"c2","delivered":true,"size":2,"source":"manual"})");
}

TEST(ManualFire, WebhookTriggerSendsTheManualRecord) {
  EXPECT_EQ(
      manual_webhook_payload("/hook", 1700000000000),
      R"({"body":"{\"manual\":true,\"ts\":1700000000000}","headers":{},"method":"MANUAL","path":"/hook","query":{}})");
  RuntimeApp rt;
  auto h = rt.node("h", "n-h");
  rt.w().insert(h, Trigger{trigger_kind::Webhook{"/hook", {}, std::nullopt, std::nullopt}});
  auto s = rt.script("s", "n-s");
  rt.wire(h, s);
  rt.w().get_resource<ManualFireQueue>()->fires.push_back({"n-h", "c1", "alice"});
  rt.frame();
  ASSERT_EQ(rt.buffer(s).queue.size(), 1u);
  const std::string body = rt.buffer(s).queue.front().body;
  EXPECT_EQ(count_containing(rt.lines(), fmt::format("WEBHOOK h MANUAL {}B (fired)", body.size())), 1u);
  EXPECT_TRUE(std::get<trigger_kind::Webhook>(rt.w().get<Trigger>(h)->kind).last_fired.has_value());
}

TEST(ManualFire, FullWiresDropTheFireAndFetchWithoutRuntimeWarns) {
  RuntimeApp rt;
  auto t = rt.timer("t", "n-t", "go", 60'000, std::chrono::steady_clock::now());
  auto wire = rt.wire(t, rt.node("table", "n-table"));
  rt.fill(wire, 16);
  auto f = rt.node("f", "n-f");
  rt.w().insert(f,
                Trigger{trigger_kind::HttpFetch{"http://x/", {}, "", std::nullopt, 1000, protocol::HttpMethod::Get}});
  auto& q = rt.w().get_resource<ManualFireQueue>()->fires;
  q.push_back({"n-t", "c1", "alice"});
  q.push_back({"n-f", "c2", "alice"});
  rt.frame();
  const auto lines = rt.lines();
  EXPECT_EQ(count_containing(lines, "LOADER  t manual fire dropped (downstream buffer full)"), 1u);
  EXPECT_EQ(count_containing(lines, "WARN    manual fire: no HTTP fetch runtime for f"), 1u);
  EXPECT_TRUE(rt.events_of("trigger.fired").empty());
}

}  // namespace
}  // namespace vumo::runtime::wires
