#include "vumo/transport/wire.hpp"

#include <gtest/gtest.h>

#include "vumo/transport/seahash.hpp"

namespace vumo::transport {
namespace {

struct VarintCase {
  std::vector<uint8_t> bytes;
  uint64_t value;
  bool shortest;  // the writer produces exactly these bytes
};

TEST(Varint, ReadsAndWritesTheQuicVectors) {
  const VarintCase cases[] = {
      {{0xc2, 0x19, 0x7c, 0x5e, 0xff, 0x14, 0xe8, 0x8c}, 151288809941952652ULL, true},
      {{0x9d, 0x7f, 0x3e, 0x7d}, 494878333, true},
      {{0x7b, 0xbd}, 15293, true},
      {{0x25}, 37, true},
      {{0x40, 0x25}, 37, false},
      {{0x40, 0x05}, 5, false},
      {{0x05}, 5, true},
      {{0x3f}, 63, true},
      {{0x40, 0x40}, 64, true},
      {{0x7f, 0xff}, 16383, true},
      {{0x80, 0x00, 0x40, 0x00}, 16384, true},
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, kVarintMax, true},
  };
  for (const auto& c : cases) {
    ByteReader r(SharedBytes::copy_of(c.bytes));
    auto v = r.varint();
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(*v, c.value);
    EXPECT_EQ(r.remaining(), 0u);
    if (c.shortest) {
      std::vector<uint8_t> out;
      ByteWriter w(out);
      ASSERT_TRUE(w.varint(c.value).ok());
      EXPECT_EQ(out, c.bytes) << c.value;
      EXPECT_EQ(varint_size(c.value), c.bytes.size());
    }
  }
}

TEST(Varint, RefusesTooLargeValuesAndShortInput) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  auto r = w.varint(kVarintMax + 1);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "value is too large for varint");
  EXPECT_TRUE(out.empty());

  for (std::vector<uint8_t> b : {std::vector<uint8_t>{}, {0x40}, {0x80, 1, 2}, {0xc0, 1, 2, 3, 4, 5, 6}}) {
    ByteReader rd(SharedBytes::copy_of(b));
    auto v = rd.varint();
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), "failed to fill whole buffer");
  }
}

TEST(ByteReader, ByteRunIsASliceAndNeverRunsPastTheEnd) {
  SharedBytes buf = SharedBytes::copy_of(std::vector<uint8_t>{3, 'a', 'b', 'c', 5, 'x'});
  ByteReader r(buf);
  auto run = r.byte_run();
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run->to_vector(), (std::vector<uint8_t>{'a', 'b', 'c'}));
  EXPECT_TRUE(run->shares_storage_with(buf));
  auto bad = r.byte_run();  // claims 5 bytes, 1 left
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(r.remaining(), 1u);
}

TEST(SeaHash, MatchesTheReferenceVectorAndStreamsLikeOneBuffer) {
  EXPECT_EQ(seahash("to be or not to be"), 1988685042348123509ULL);
  SeaHasher h;
  h.write("to be ");
  h.write("or not");
  h.write(" to be");
  EXPECT_EQ(h.finish(), 1988685042348123509ULL);
  EXPECT_NE(seahash(""), seahash(std::string_view("\0", 1)));
}

}  // namespace
}  // namespace vumo::transport
