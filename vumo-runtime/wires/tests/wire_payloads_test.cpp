#include <gtest/gtest.h>

#include "scoped_env.hpp"
#include "wire_runtime_fixture.hpp"

namespace vumo::runtime::wires {
namespace {

using testing::count_containing;
using testing::RuntimeApp;

TEST(PushBounded, CapacityZeroActsAsOneAndFullBuffersKeepTheirOldPayloads) {
  struct Case {
    size_t capacity;
    size_t held;
    bool accepted;
  };
  for (const Case& c : {Case{0, 0, true}, Case{0, 1, false}, Case{16, 15, true}, Case{16, 16, false}}) {
    Buffer b{{}, c.capacity};
    for (size_t i = 0; i < c.held; ++i) b.queue.push_back({std::to_string(i), std::nullopt, 0, std::nullopt});
    EXPECT_EQ(push_bounded(b, {"new", std::nullopt, 0, std::nullopt}), c.accepted) << c.capacity << "/" << c.held;
    EXPECT_EQ(b.queue.front().body, c.held ? "0" : "new");
    EXPECT_EQ(b.queue.size(), c.held + (c.accepted ? 1 : 0));
  }
}

TEST(NodeLabel, NameElseLowSixteenBitsOfTheIndexInHex) {
  protocol::NodeName name{"alpha"};
  EXPECT_EQ(node_label(&name, ecs::Entity{0x1a2b3, 0}), "alpha");
  EXPECT_EQ(node_label(nullptr, ecs::Entity{0x1a2b3, 7}), "#a2b3");
  EXPECT_EQ(node_label(nullptr, ecs::Entity{0x10000, 0}), "#0");
  EXPECT_EQ(node_label(nullptr, ecs::Entity{0x00f, 0}), "#f");
}

TEST(PayloadDigest, FirstEightBytesOfSha256) {
  EXPECT_EQ(payload_digest(""), "e3b0c44298fc1c14");
  EXPECT_EQ(payload_digest("abc"), "ba7816bf8f01cfea");
}

TEST(DirectInbox, OnlyZeroOrFalseInAnyCaseSwitchItOff) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  };
  const Case cases[] = {{std::nullopt, true}, {"0", false},     {"false", false}, {"FALSE", false},
                        {"fAlSe", false},     {" 0", true},     {"no", true},     {"1", true},
                        {"", true},           {"false ", true}, {"\xff", true}};
  for (const auto& c : cases) {
    vumo::testing::ScopedEnv env;
    if (c.value) {
      env.set("VUMO_DIRECT_INBOX", *c.value);
    } else {
      env.unset("VUMO_DIRECT_INBOX");
    }
    EXPECT_EQ(direct_inbox_enabled(), c.on) << c.value.value_or("<unset>");
  }
}

TEST(EmitPayloadToWires, OneFullWireAndOneWithRoom) {
  RuntimeApp rt;
  auto src = rt.node("src", "n-src");
  auto a = rt.node("a", "n-a"), b = rt.node("b", "n-b");
  auto full = rt.wire(src, a), room = rt.wire(src, b);
  rt.fill(full, 16);
  const FanOut out = emit_payload_to_wires(rt.w(), src, "p", 5, "c1");
  rt.w().flush();
  EXPECT_TRUE(out.matched);
  EXPECT_TRUE(out.delivered);
  EXPECT_EQ(rt.buffer(full).queue.size(), 16u);
  ASSERT_EQ(rt.buffer(room).queue.size(), 1u);
  EXPECT_EQ(rt.buffer(room).queue.back().corr, "c1");
  EXPECT_EQ(rt.w().get<WirePulses>(full), nullptr);
  ASSERT_NE(rt.w().get<WirePulses>(room), nullptr);
  EXPECT_EQ(rt.w().get<WirePulses>(room)->stamps, std::vector<int64_t>{5});
}

TEST(EmitPayloadToWires, OnlyFullWireIsBlockedAndStillMarkedChanged) {
  RuntimeApp rt;
  auto src = rt.node("src", "n-src"), a = rt.node("a", "n-a");
  auto full = rt.wire(src, a);
  rt.fill(full, 16);
  rt.w().set_last_run(rt.w().increment_change_tick());
  rt.w().increment_change_tick();
  const FanOut out = emit_payload_to_wires(rt.w(), src, "p", 5, "c1");
  EXPECT_TRUE(out.blocked());
  EXPECT_TRUE(rt.w().ticks<Buffer>(full)->is_changed(rt.w().last_run()));
}

TEST(EmitPayloadToWires, NoWiresNothingCreatedAndMissingBufferIsMade) {
  RuntimeApp rt;
  auto src = rt.node("src", "n-src"), a = rt.node("a", "n-a");
  const FanOut none = emit_payload_to_wires(rt.w(), src, "p", 1, "c");
  EXPECT_FALSE(none.matched);
  EXPECT_FALSE(none.delivered);
  auto bare = rt.w().spawn(Wire{src, a});
  const FanOut out = emit_payload_to_wires(rt.w(), src, "p", 1, "c");
  rt.w().flush();
  EXPECT_TRUE(out.delivered);
  ASSERT_NE(rt.w().get<Buffer>(bare), nullptr);
  EXPECT_EQ(rt.w().get<Buffer>(bare)->capacity, 16u);
  EXPECT_EQ(rt.w().get<Buffer>(bare)->queue.size(), 1u);
}

TEST(WireDrain, SixteenIntoAScriptHoldingTenKeepsSixAndReportsTheRest) {
  RuntimeApp rt;
  auto src = rt.node("src", "n-src");
  auto script = rt.script("s", "n-s");
  auto wire = rt.wire(src, script);
  rt.fill(script, 10);
  for (int i = 0; i < 16; ++i) rt.w().get_mut<Buffer>(wire)->queue.push_back({std::to_string(i), "c", 0, std::nullopt});
  rt.frame();
  EXPECT_TRUE(rt.buffer(wire).queue.empty());
  ASSERT_EQ(rt.buffer(script).queue.size(), 16u);
  EXPECT_EQ(rt.buffer(script).queue.back().body, "5");
  const auto lines = rt.lines();
  EXPECT_EQ(count_containing(lines, "WIRE    src→s drained 16"), 1u);
  EXPECT_EQ(count_containing(lines, "WARN    src→s dropped 10 (target buffer full)"), 1u);
  // Only what the target took crossed the wire.
  EXPECT_EQ(rt.events_of("wire.transferred").size(), 6u);
}

TEST(WireDrain, TransferEventOfAnEmptyBody) {
  RuntimeApp rt;
  auto src = rt.node("src", "n-src");
  auto script = rt.script("s", "n-s");
  rt.wire(src, script);
  emit_payload_to_wires(rt.w(), src, "", 1, "c9");
  rt.frame();
  auto events = rt.events_of("wire.transferred");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].node_id, "n-src");
  EXPECT_EQ(events[0].payload.dump(),
            R"({"corr":"c9","digest":"e3b0c44298fc1c14","from":"n-src","size":0,"to":"n-s"})");
}

TEST(WireDrain, AgentGetsEngineTextBareAndOutsideTextFramedFromItsOrigin) {
  vumo::testing::ScopedEnv env;
  env.unset("VUMO_DIRECT_INBOX");
  RuntimeApp rt;
  auto src = rt.node("src", "n-src");
  auto agent = rt.agent("ada", "n-ada");
  rt.wire(src, agent);
  emit_payload_to_wires(rt.w(), src, "tick", 1, "c1");
  emit_payload_to_wires(rt.w(), src, "{\"x\":1}", 1, "c2", std::string("webhook"));
  rt.frame();
  auto prompts = rt.prompts();
  ASSERT_EQ(prompts.size(), 2u);
  EXPECT_EQ(prompts[0].from, "trigger");
  EXPECT_EQ(prompts[0].to, "ada");
  EXPECT_TRUE(prompts[0].open);
  EXPECT_FALSE(prompts[0].framed);
  EXPECT_EQ(prompts[1].from, "webhook");
  EXPECT_TRUE(prompts[1].framed);
  EXPECT_EQ(prompts[1].corr, "c2");
  EXPECT_EQ(count_containing(rt.lines(), "WIRE    src→ada → inbox 2"), 1u);
}

TEST(WireDrain, DirectInboxOffHoldsSixteenThenOnDrainsThemInOneFrame) {
  vumo::testing::ScopedEnv env;
  env.set("VUMO_DIRECT_INBOX", "FALSE");
  RuntimeApp rt;
  auto timer = rt.timer("t", "n-t", "go", 0);
  auto agent = rt.agent("ada", "n-ada");
  auto wire = rt.wire(timer, agent);
  for (int i = 0; i < 17; ++i) rt.frame();
  EXPECT_EQ(rt.buffer(wire).queue.size(), 16u);
  EXPECT_EQ(count_containing(rt.lines(), "LOADER  t stalled (downstream buffer full)"), 1u);
  EXPECT_TRUE(rt.prompts().empty());
  env.set("VUMO_DIRECT_INBOX", "1");
  rt.frame();
  EXPECT_EQ(rt.prompts().size(), 16u);
  rt.frame();
  EXPECT_EQ(rt.prompts().size(), 1u);
  EXPECT_EQ(count_containing(rt.lines(), "LOADER  t resumed"), 1u);
}

TEST(WireDrain, ClosedInboundChannelIsLoggedNotCountedAsTransferred) {
  vumo::testing::ScopedEnv env;
  env.unset("VUMO_DIRECT_INBOX");
  RuntimeApp rt;
  auto src = rt.node("src", "n-src");
  auto agent = rt.agent("ada", "n-ada");
  rt.wire(src, agent);
  rt.inbound_rx = {};
  emit_payload_to_wires(rt.w(), src, "x", 1, "c");
  rt.frame();
  EXPECT_EQ(count_containing(rt.lines(), "WARN    src→ada lost 1"), 1u);
  EXPECT_TRUE(rt.events_of("wire.transferred").empty());
}

TEST(WireDrain, NodeWithoutReceiverFillsToSixteenAndBlocksItsSource) {
  RuntimeApp rt;
  auto timer = rt.timer("t", "n-t", "go", 0);
  auto table = rt.node("table", "n-table");
  auto wire = rt.wire(timer, table);
  for (int i = 0; i < 20; ++i) rt.frame();
  EXPECT_EQ(rt.buffer(wire).queue.size(), 16u);
  const auto lines = rt.lines();
  EXPECT_EQ(count_containing(lines, "fired \"go\""), 16u);
  EXPECT_EQ(count_containing(lines, "stalled"), 1u);
}

}  // namespace
}  // namespace vumo::runtime::wires
