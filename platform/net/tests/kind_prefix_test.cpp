#include "vumo/netlink/kind_prefix.hpp"

#include <gtest/gtest.h>

namespace vumo::netlink {
namespace {

using Bytes = std::vector<uint8_t>;

// The sample encodings of QUIC's variable-length integers (RFC 9000, appendix A).
TEST(KindPrefix, RfcSampleVectors) {
  struct Case {
    uint64_t value;
    Bytes bytes;
  };
  const Case cases[] = {
      {151288809941952652ull, {0xc2, 0x19, 0x7c, 0x5e, 0xff, 0x14, 0xe8, 0x8c}},
      {494878333, {0x9d, 0x7f, 0x3e, 0x7d}},
      {15293, {0x7b, 0xbd}},
      {37, {0x25}},
      {0, {0x00}},
      {63, {0x3f}},
      {64, {0x40, 0x40}},
      {16383, {0x7f, 0xff}},
      {16384, {0x80, 0x00, 0x40, 0x00}},
      {1073741823, {0xbf, 0xff, 0xff, 0xff}},
      {1073741824, {0xc0, 0, 0, 0, 0x40, 0, 0, 0}},
      {kKindPrefixMax, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
  };
  for (const auto& c : cases) {
    Bytes out;
    ASSERT_TRUE(write_kind_prefix(c.value, out).ok());
    EXPECT_EQ(out, c.bytes) << c.value;
    auto back = read_kind_prefix(c.bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->value, c.value);
    EXPECT_EQ(back->length, c.bytes.size());
  }
  // The two-byte encoding of 37 from the same appendix reads as 37 too.
  auto longer = read_kind_prefix(Bytes{0x40, 0x25});
  ASSERT_TRUE(longer);
  EXPECT_EQ(longer->value, 37u);
}

TEST(KindPrefix, RefusesTooLargeAndShortInput) {
  Bytes out;
  auto r = write_kind_prefix(kKindPrefixMax + 1, out);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "value is too large for varint");
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(read_kind_prefix(Bytes{}));
  EXPECT_FALSE(read_kind_prefix(Bytes{0x9d, 0x7f, 0x3e}));
  EXPECT_FALSE(read_kind_prefix(Bytes{0xc0}));
}

}  // namespace
}  // namespace vumo::netlink
