#include <gtest/gtest.h>

#include "drain_fixture.hpp"
#include "vumo/engine/drains/api_drains.hpp"
#include "vumo/runtime/api/relay_records.hpp"

namespace vumo::engine::drains::testing {

using agents::EndpointServedRx;
using agents::PendingReturnPulses;
using agents::testing::DrainWorld;
using commands::ClientLink;
using commands::ClientLinks;
using commands::PeerId;

namespace {

class QueueDrains : public ::testing::Test {
 protected:
  QueueDrains() { w.links().links.push_back(ClientLink{PeerId{1}}); }
  std::vector<net::ActivityPulse> pulses() {
    std::vector<net::ActivityPulse> out;
    for (const auto& m : w.links().links[0].messages)
      if (const auto* p = std::get_if<net::ActivityPulse>(&m)) out.push_back(*p);
    return out;
  }
  DrainWorld w;
};

TEST_F(QueueDrains, RuntimeLinesReachTheLogAndTheClientsInOrder) {
  auto& queue = w.world.insert_resource(runtime::wires::EngineEventQueue{});
  runtime::wires::push_engine_event(queue, "WIRE    a -> b");
  runtime::wires::push_engine_event(queue, "LOADER  #1f refused");
  drain_engine_queue(w.world);
  EXPECT_EQ(w.links().links[0].outbox, (std::vector<std::string>{"WIRE    a -> b", "LOADER  #1f refused"}));
  EXPECT_TRUE(w.logged("[engine] WIRE    a -> b"));
  EXPECT_TRUE(runtime::wires::take_all_events(queue).empty());
}

TEST_F(QueueDrains, RuntimeEventsAreRecordedWithTheirActorAndWireTransfersPulse) {
  auto [tx, rx] = base::make_channel<runtime::wires::RuntimeEvent>();
  w.world.insert_resource(runtime::wires::RuntimeEventRx{std::move(rx)});
  tx.send(runtime::wires::RuntimeEvent{"trigger.fired", std::nullopt, std::nullopt, "c-9", {{"n", 1}}});
  tx.send(
      runtime::wires::RuntimeEvent{"ingress.webhook.received", "w1", "127.0.0.1:5000", std::nullopt, {{"path", "/x"}}});
  tx.send(runtime::wires::RuntimeEvent{"wire.transferred", std::nullopt, std::nullopt, std::nullopt, {{"from", "a1"}}});
  tx.send(runtime::wires::RuntimeEvent{
      "wire.transferred", std::nullopt, std::nullopt, std::nullopt, {{"from", "a1"}, {"to", "a2"}}});
  tx.send(runtime::wires::RuntimeEvent{
      "wire.transferred", std::nullopt, std::nullopt, std::nullopt, {{"from", "a1"}, {"to", 7}}});
  drain_event_sink(w.world);

  auto fired = w.events_of_kind("trigger.fired");
  ASSERT_EQ(fired.size(), 1u);
  EXPECT_EQ(fired[0]["actor"], (nlohmann::json{{"node_id", ""}, {"type", "Trigger"}}));
  EXPECT_EQ(fired[0]["correlation_id"], "c-9");
  EXPECT_EQ(fired[0]["payload"], (nlohmann::json{{"n", 1}}));
  auto hook = w.events_of_kind("ingress.webhook.received");
  ASSERT_EQ(hook.size(), 1u);
  EXPECT_EQ(hook[0]["actor"]["type"], "Webhook");
  EXPECT_EQ(hook[0]["actor"]["remote_addr"], "127.0.0.1:5000");
  auto moved = w.events_of_kind("wire.transferred");
  ASSERT_EQ(moved.size(), 3u);
  EXPECT_EQ(moved[0]["actor"]["type"], "System");
  auto p = pulses();
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(std::tie(p[0].from_id, p[0].to_id), std::tie("a1", "a2"));
  EXPECT_EQ(p[0].kind, net::PulseKind::Prompt);
  EXPECT_TRUE(w.links().links[0].outbox.empty());
}

// An event whose payload comes as text is recorded as the event with that
// value would be.
TEST_F(QueueDrains, APayloadSentAsTextIsRecordedAsItsValue) {
  auto [tx, rx] = base::make_channel<runtime::wires::RuntimeEvent>();
  w.world.insert_resource(runtime::wires::RuntimeEventRx{std::move(rx)});
  const nlohmann::json payload = {{"corr", "c-1"}, {"path", "caf\u00e9\n\u0001"}, {"size", UINT64_MAX}};
  tx.send(runtime::wires::RuntimeEvent{"trigger.fired", "n1", std::nullopt, "c-1", payload});
  runtime::wires::RuntimeEvent as_text{"trigger.fired", "n1", std::nullopt, "c-2"};
  as_text.payload_text = payload.dump();
  tx.send(std::move(as_text));
  drain_event_sink(w.world);
  auto fired = w.events_of_kind("trigger.fired");
  ASSERT_EQ(fired.size(), 2u);
  for (const char* key : {"id", "seq", "prev_hash", "ts", "correlation_id"}) {
    fired[0].erase(key);
    fired[1].erase(key);
  }
  EXPECT_EQ(fired[1], fired[0]);
  EXPECT_EQ(fired[1]["payload"], payload);
}

TEST_F(QueueDrains, SentMailIsRecordedWithoutAddressOrSubject) {
  auto [tx, rx] = base::make_channel<runtime::api::EmailSentNotice>();
  w.world.insert_resource(runtime::api::EmailSentRx{std::move(rx)});
  tx.send(runtime::api::EmailSentNotice{"Planner", "a1", "tool-1", "example.org", std::nullopt, 12});
  drain_email_sends(w.world);
  auto sent = w.events_of_kind("email.sent");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["payload"], (nlohmann::json{{"agent", "Planner"},
                                                {"agent_node_id", "a1"},
                                                {"message_id", nullptr},
                                                {"subject_len", 12},
                                                {"to_domain", "example.org"},
                                                {"tool_node_id", "tool-1"}}));
  EXPECT_EQ(sent[0]["actor"], (nlohmann::json{{"node_id", "a1"}, {"type", "Agent"}}));
  EXPECT_EQ(w.links().links[0].outbox,
            std::vector<std::string>{"EMAIL sent by Planner → @example.org (12 char subject)"});
}

TEST_F(QueueDrains, ServedEndpointsPulseAtOnceAndBackWhenDue) {
  auto [tx, rx] = base::make_channel<runtime::wires::EndpointServedNotice>();
  w.world.insert_resource(EndpointServedRx{std::move(rx)});
  auto links = std::move(*w.world.get_resource<ClientLinks>());
  w.world.remove_resource<ClientLinks>();
  tx.send(runtime::wires::EndpointServedNotice{"e1", "g1"});
  tx.send(runtime::wires::EndpointServedNotice{"e1", "g1"});
  drain_endpoint_serves(w.world);  // no server: the serves wait in the channel
  EXPECT_EQ(w.world.get_resource<EndpointServedRx>()->rx.size(), 2u);

  w.world.insert_resource(std::move(links));
  drain_endpoint_serves(w.world);
  auto p = pulses();
  ASSERT_EQ(p.size(), 2u);  // the return pulses are never sent in the frame of their serve
  EXPECT_EQ(std::tie(p[0].from_id, p[0].to_id), std::tie("e1", "g1"));
  auto& pending = w.world.get_resource<PendingReturnPulses>()->pending;
  ASSERT_EQ(pending.size(), 2u);
  const auto now = std::chrono::steady_clock::now();
  for (const auto& r : pending) {
    EXPECT_EQ(std::tie(r.from_id, r.to_id), std::tie("g1", "e1"));
    EXPECT_GT(r.due, now);
  }
  // The first falls due; the second still waits.
  pending[0].due = now - std::chrono::milliseconds(1);
  pending[1].due = now + std::chrono::hours(1);
  drain_endpoint_serves(w.world);
  p = pulses();
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(std::tie(p[2].from_id, p[2].to_id), std::tie("g1", "e1"));
  EXPECT_EQ(w.world.get_resource<PendingReturnPulses>()->pending.size(), 1u);
}

}  // namespace
}  // namespace vumo::engine::drains::testing
