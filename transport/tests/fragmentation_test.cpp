#include "vumo/transport/fragmentation.hpp"

#include <gtest/gtest.h>

#include <numeric>

namespace vumo::transport {
namespace {

using namespace std::chrono_literals;

SharedBytes payload(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = uint8_t(i * 7 + 3);
  return SharedBytes(std::move(v));
}

TEST(SplitMessage, FragmentSizes) {
  struct Case {
    size_t length;
    std::vector<size_t> sizes;
  };
  const Case cases[] = {
      {1181, {1180, 1}}, {2360, {1180, 1180}}, {2361, {1180, 1180, 1}}, {5000, {1180, 1180, 1180, 1180, 280}}};
  for (const auto& c : cases) {
    SharedBytes p = payload(c.length);
    auto parts = split_message(42, p);
    ASSERT_EQ(parts.size(), c.sizes.size()) << c.length;
    for (size_t i = 0; i < parts.size(); ++i) {
      EXPECT_EQ(parts[i].message_id, 42);
      EXPECT_EQ(parts[i].fragment_id, i);
      EXPECT_EQ(parts[i].num_fragments, c.sizes.size());
      EXPECT_EQ(parts[i].bytes.size(), c.sizes[i]);
      EXPECT_TRUE(parts[i].bytes.shares_storage_with(p));
    }
  }
}

TEST(FragmentCodec, RoundTrips) {
  FragmentData f{0xBEEF, 3, 5, SharedBytes::from_string("hello")};
  std::vector<uint8_t> out;
  ByteWriter w(out);
  ASSERT_TRUE(write_fragment(f, w).ok());
  EXPECT_EQ(out.size(), fragment_encoded_size(f));
  ByteReader r{SharedBytes(out)};
  auto back = read_fragment(r);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->message_id, 0xBEEF);
  EXPECT_EQ(back->fragment_id, 3u);
  EXPECT_EQ(back->num_fragments, 5u);
  EXPECT_EQ(back->bytes, f.bytes);
  // Every truncation fails cleanly.
  for (size_t n = 0; n < out.size(); ++n) {
    ByteReader cut(SharedBytes(std::vector<uint8_t>(out.begin(), out.begin() + n)));
    EXPECT_FALSE(read_fragment(cut).ok()) << n;
  }
}

TEST(FragmentReceiver, ReassemblesInAnyOrderWithTheFirstArrivalsTick) {
  SharedBytes p = payload(3000);
  auto parts = split_message(9, p);
  FragmentReceiver fr;
  EXPECT_FALSE(fr.accept_fragment(parts[2], 30, std::nullopt).completed);
  EXPECT_FALSE(fr.accept_fragment(parts[2], 31, std::nullopt).completed);  // repeat
  EXPECT_FALSE(fr.accept_fragment(parts[1], 32, std::nullopt).completed);
  auto done = fr.accept_fragment(parts[0], 33, std::nullopt);
  ASSERT_TRUE(done.completed);
  EXPECT_EQ(done.completed->tick, 30);
  EXPECT_EQ(done.completed->bytes, p);
  EXPECT_EQ(fr.incomplete_count(), 0u);
  EXPECT_EQ(fr.budget().entries, 0u);
  EXPECT_EQ(fr.budget().bytes, 0u);
}

TEST(FragmentReceiver, RepeatedFragmentDoesNotOverwrite) {
  auto parts = split_message(1, payload(1181));
  FragmentReceiver fr;
  ASSERT_FALSE(fr.accept_fragment(parts[0], 0, std::nullopt).completed);
  FragmentData forged = parts[0];
  forged.bytes = SharedBytes(std::vector<uint8_t>(1180, 0xEE));
  ASSERT_FALSE(fr.accept_fragment(forged, 0, std::nullopt).completed);
  auto done = fr.accept_fragment(parts[1], 0, std::nullopt);
  ASSERT_TRUE(done.completed);
  EXPECT_EQ(done.completed->bytes, payload(1181));
}

// Fragments that contradict their message: each is refused, and the message
// it claims to belong to is dropped.
TEST(FragmentReceiver, RefusesMalformedFragmentsAndDropsTheirMessage) {
  ReceiveLimits lim;
  const FragmentIndex max_n = lim.max_fragments();
  SharedBytes full(std::vector<uint8_t>(1180, 1));
  SharedBytes one(std::vector<uint8_t>(1, 1));
  struct Case {
    const char* what;
    FragmentData f;
  };
  const Case cases[] = {
      {"count 0", {7, 0, 0, one}},
      {"count above the largest message", {7, 0, max_n + 1, full}},
      {"index outside the count", {7, 3, 3, one}},
      {"count differs from the first fragment", {7, 1, 4, full}},
      {"longer than a fragment", {7, 1, 3, SharedBytes(std::vector<uint8_t>(1181, 1))}},
      {"short fragment before the last", {7, 1, 3, one}},
      {"empty last fragment", {7, 2, 3, SharedBytes()}},
  };
  for (const auto& c : cases) {
    FragmentReceiver fr;
    // Message 7 is under way with three fragments.
    ASSERT_FALSE(fr.accept_fragment({7, 0, 3, full}, 0, std::nullopt).error);
    auto out = fr.accept_fragment(c.f, 0, std::nullopt);
    ASSERT_TRUE(out.error) << c.what;
    EXPECT_EQ(out.error->kind, ChannelReceiveErrorKind::InvalidFragment) << c.what;
    EXPECT_FALSE(fr.holds(7)) << c.what;
    EXPECT_EQ(fr.budget().entries, 0u) << c.what;
    EXPECT_EQ(fr.budget().bytes, 0u) << c.what;
  }
}

TEST(FragmentReceiver, LastFragmentMayNotExceedTheLargestMessage) {
  auto budget = std::make_shared<ReassemblyBudget>();
  budget->limits.max_message_size = 2000;  // two fragments, the last at most 820 bytes
  FragmentReceiver fr(budget);
  auto out = fr.accept_fragment({1, 1, 2, SharedBytes(std::vector<uint8_t>(821, 0))}, 0, std::nullopt);
  ASSERT_TRUE(out.error);
  out = fr.accept_fragment({1, 1, 2, SharedBytes(std::vector<uint8_t>(820, 0))}, 0, std::nullopt);
  EXPECT_FALSE(out.error);
}

TEST(FragmentReceiver, ALinkBudgetBoundsEntriesAndBytes) {
  auto budget = std::make_shared<ReassemblyBudget>();
  budget->limits.max_reassembly_entries = 2;
  budget->limits.max_reassembly_bytes = 10 * kFragmentSize;
  FragmentReceiver a(budget), b(budget);
  SharedBytes full(std::vector<uint8_t>(1180, 1));
  EXPECT_FALSE(a.accept_fragment({1, 0, 4, full}, 0, std::nullopt).error);
  EXPECT_FALSE(b.accept_fragment({1, 0, 4, full}, 0, std::nullopt).error);
  auto third = a.accept_fragment({2, 0, 2, full}, 0, std::nullopt);
  ASSERT_TRUE(third.error);
  EXPECT_EQ(third.error->kind, ChannelReceiveErrorKind::ReassemblyLimit);
  EXPECT_TRUE(a.holds(1));  // what was there stays
  EXPECT_EQ(budget->bytes, 8 * kFragmentSize);
  { FragmentReceiver gone = std::move(b); }
  EXPECT_EQ(budget->entries, 1u);
  auto big = a.accept_fragment({3, 0, 7, full}, 0, std::nullopt);  // 4 + 7 > 10 fragments of room
  ASSERT_TRUE(big.error);
  EXPECT_FALSE(a.accept_fragment({3, 0, 6, full}, 0, std::nullopt).error);
}

TEST(FragmentReceiver, StaleMessagesAreDiscardedOnlyWhenTimed) {
  SharedBytes full(std::vector<uint8_t>(1180, 1));
  FragmentReceiver fr;
  fr.accept_fragment({1, 0, 2, full}, 0, 1s);
  fr.accept_fragment({2, 0, 2, full}, 0, std::nullopt);
  fr.discard_stale(stale_cutoff(3500ms));
  EXPECT_TRUE(fr.holds(1));
  fr.discard_stale(stale_cutoff(4s));
  EXPECT_FALSE(fr.holds(1));
  EXPECT_TRUE(fr.holds(2));
  EXPECT_EQ(stale_cutoff(2s), 0ns);
  // A late fragment opens a new, incomplete entry.
  fr.accept_fragment({1, 1, 2, SharedBytes(std::vector<uint8_t>(1, 1))}, 0, 5s);
  EXPECT_TRUE(fr.holds(1));
}

TEST(FragmentAckReceiver, CountsEachFragmentOnceAndExpiresStaleWaits) {
  FragmentAckReceiver acks;
  acks.expect_fragment_acks(5, 3, 0s);
  EXPECT_FALSE(acks.record_fragment_ack(5, 0, 1s));
  EXPECT_FALSE(acks.record_fragment_ack(5, 0, 1s));
  EXPECT_FALSE(acks.record_fragment_ack(5, 9, 1s));  // out of range: ignored
  EXPECT_FALSE(acks.record_fragment_ack(5, 1, 1s));
  EXPECT_TRUE(acks.record_fragment_ack(5, 2, 1s));
  EXPECT_FALSE(acks.holds(5));
  EXPECT_FALSE(acks.record_fragment_ack(5, 2, 1s));  // unknown now

  acks.expect_fragment_acks(6, 2, 0s);
  acks.expect_fragment_acks(7, 2, std::nullopt);
  acks.record_fragment_ack(6, 0, 2s);
  acks.drop_stale_waits(2s);
  EXPECT_FALSE(acks.holds(6));
  EXPECT_TRUE(acks.holds(7));
}

}  // namespace
}  // namespace vumo::transport
