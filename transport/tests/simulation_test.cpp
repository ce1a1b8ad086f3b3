// Two transports over a link that loses, duplicates and reorders packets.

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "transport_fixture.hpp"

namespace vumo::transport {
namespace {

using namespace std::chrono_literals;
using testing::LinkedPair;
using testing::LossyPipe;

SharedBytes numbered(uint32_t index, size_t size) {
  std::vector<uint8_t> v(size);
  for (size_t k = 0; k < size; ++k) v[k] = uint8_t(index * 31 + k * 7);
  for (size_t k = 0; k < 4 && k < size; ++k) v[k] = uint8_t(index >> (8 * k));
  return SharedBytes(std::move(v));
}

uint32_t index_of(const SharedBytes& b) {
  uint32_t i = 0;
  for (size_t k = 0; k < 4 && k < b.size(); ++k) i |= uint32_t(b[k]) << (8 * k);
  return i;
}

class Simulation : public ::testing::TestWithParam<uint64_t> {
 protected:
  void SetUp() override {
    ReliableSettings r{0ms, 1.5f};
    cmd = *reg.add_channel("sim::Cmd", {ChannelMode::ordered_reliable(r), 0ns, 1.0f}, ChannelDirection::ClientToServer);
    seq = *reg.add_channel("sim::Seq", {ChannelMode::sequenced_unreliable(), 0ns, 1.0f},
                           ChannelDirection::ServerToClient);
    unord = *reg.add_channel("sim::Unord", {ChannelMode::unordered_reliable(r), 0ns, 1.0f},
                             ChannelDirection::ServerToClient);
    seqrel = *reg.add_channel("sim::SeqRel", {ChannelMode::sequenced_reliable(r), 0ns, 1.0f},
                              ChannelDirection::ServerToClient);
  }

  ChannelRegistry reg;
  std::pair<ChannelKind, ChannelId> cmd, seq, unord, seqrel;
};

TEST_P(Simulation, EveryChannelKeepsItsPromiseOverABadLink) {
  constexpr uint32_t kMessages = 10000;
  constexpr uint32_t kServerMessages = 1500;
  LinkedPair pair(reg, GetParam(), LossyPipe::Faults{0.20, 0.05, 3}, {}, 50ms, base::Log::discard());

  std::mt19937_64 rng(GetParam());
  std::uniform_int_distribution<size_t> size_of(0, 5000);
  std::vector<size_t> sizes(kMessages);
  for (auto& s : sizes) s = size_of(rng);

  uint32_t next_to_send = 0, delivered = 0;
  std::set<uint32_t> unordered_seen;
  int64_t last_seq = -1, last_seqrel = -1;
  size_t seq_count = 0;
  for (int frame = 0; frame < 40000 && (delivered < kMessages || unordered_seen.size() < kServerMessages ||
                                        last_seqrel != kServerMessages - 1);
       ++frame) {
    for (int k = 0; k < 40 && next_to_send < kMessages; ++k) {
      auto r = pair.client.send_to_channel(cmd.first, numbered(next_to_send, sizes[next_to_send]));
      if (!r.ok()) {
        ASSERT_EQ(r.error().kind, TransportErrorKind::SenderFull);
        break;
      }
      ++next_to_send;
    }
    if (uint32_t(frame) < kServerMessages) {
      for (auto kind : {seq.first, unord.first, seqrel.first})
        ASSERT_TRUE(pair.server.send_to_channel(kind, numbered(frame, 8)).ok());
    }
    pair.frame();
    while (auto m = pair.server.read_message(cmd.second)) {
      ASSERT_LT(delivered, kMessages);
      ASSERT_EQ(m->bytes, numbered(delivered, sizes[delivered])) << "message " << delivered;
      ++delivered;
    }
    while (auto m = pair.client.read_message(seq.second)) {
      // Never older; a duplicate of the newest may come again on this mode.
      ASSERT_GE(int64_t(index_of(m->bytes)), last_seq);
      last_seq = index_of(m->bytes);
      ++seq_count;
    }
    while (auto m = pair.client.read_message(unord.second)) {
      ASSERT_TRUE(unordered_seen.insert(index_of(m->bytes)).second) << "twice: " << index_of(m->bytes);
    }
    while (auto m = pair.client.read_message(seqrel.second)) {
      ASSERT_GT(int64_t(index_of(m->bytes)), last_seqrel);
      last_seqrel = index_of(m->bytes);
    }
  }
  EXPECT_EQ(delivered, kMessages);
  EXPECT_EQ(unordered_seen.size(), kServerMessages);
  EXPECT_EQ(last_seqrel, int64_t(kServerMessages - 1));
  EXPECT_GT(seq_count, kServerMessages / 2);
  // Nothing arrives twice after the end either.
  for (int i = 0; i < 200; ++i) pair.frame();
  EXPECT_FALSE(pair.server.read_message(cmd.second));
  EXPECT_FALSE(pair.client.read_message(unord.second));
  EXPECT_EQ(pair.server.reassembly_budget().entries, 0u);
  EXPECT_EQ(pair.client.sender_entry(cmd.first)->sender.index(), 1u);
  EXPECT_EQ(std::get<ReliableSender>(pair.client.sender_entry(cmd.first)->sender).unacked_count(), 0u);
}

// More messages than the id space holds: ids wrap several times on the way.
TEST_F(Simulation, OrderedIdsWrapWithoutLossOrDuplicates) {
  constexpr uint32_t kMessages = 140000;
  LinkedPair pair(reg, 11, LossyPipe::Faults{0.20, 0.05, 2}, {}, 50ms, base::Log::discard());
  uint32_t sent = 0, delivered = 0;
  for (int frame = 0; frame < 20000 && delivered < kMessages; ++frame) {
    for (int k = 0; k < 400 && sent < kMessages; ++k) {
      if (!pair.client.send_to_channel(cmd.first, numbered(sent, 4 + sent % 40)).ok()) break;
      ++sent;
    }
    pair.frame();
    while (auto m = pair.server.read_message(cmd.second)) {
      ASSERT_EQ(index_of(m->bytes), delivered);
      ASSERT_EQ(m->id, MessageId(delivered));
      ++delivered;
    }
  }
  EXPECT_EQ(delivered, kMessages);
}

INSTANTIATE_TEST_SUITE_P(Seeds, Simulation, ::testing::Values(1, 2));

}  // namespace
}  // namespace vumo::transport
