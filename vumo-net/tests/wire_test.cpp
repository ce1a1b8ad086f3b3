#include "vumo/net/wire.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "vumo/net/cmd.hpp"
#include "vumo/net/messages.hpp"
#include "vumo/net/wire_codec.hpp"

namespace vumo::net {
namespace {

using Bytes = std::vector<uint8_t>;

struct VarintCase {
  unsigned width;
  uint64_t value;
  Bytes bytes;
};

TEST(WireVarint, GoldenVectorsWriteAndReadBack) {
  const VarintCase cases[] = {
      {64, 0, {0x00}},
      {64, 250, {0xFA}},
      {64, 251, {0xFB, 0xFB, 0x00}},
      {64, 1000, {0xFB, 0xE8, 0x03}},
      {64, 65535, {0xFB, 0xFF, 0xFF}},
      {64, 65536, {0xFC, 0x00, 0x00, 0x01, 0x00}},
      {64, 4294967295ull, {0xFC, 0xFF, 0xFF, 0xFF, 0xFF}},
      {64, 4294967296ull, {0xFD, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}},
      {16, 65535, {0xFB, 0xFF, 0xFF}},
      {32, 4294967295ull, {0xFC, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(write_varint(c.width, c.value), c.bytes);
    auto r = read_varint(c.width, c.bytes);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, c.value);
  }
}

TEST(WireVarint, ReadingRefusesWiderFormsAndReservedMarkers) {
  struct Case {
    unsigned width;
    Bytes bytes;
    unsigned found_bits;
  };
  const Case cases[] = {
      {16, {0xFC, 0x01, 0x00, 0x00, 0x00}, 32},
      {16, {0xFD, 1, 0, 0, 0, 0, 0, 0, 0}, 64},
      {32, {0xFD, 1, 0, 0, 0, 0, 0, 0, 0}, 64},
      {16, {0xFE}, 128},
      {32, {0xFE}, 128},
      {64, {0xFE}, 128},
      {16, {0xFF}, 0},
      {64, {0xFF}, 0},
  };
  for (const auto& c : cases) {
    auto r = read_varint(c.width, c.bytes);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, WireDecodeKind::VarintTooWide);
    EXPECT_EQ(r.error().expected_bits, c.width);
    EXPECT_EQ(r.error().found_bits, c.found_bits);
  }
}

TEST(WireVarint, NonShortestFormIsAcceptedAndShortPayloadIsTruncated) {
  auto r = read_varint(16, Bytes{0xFB, 0x05, 0x00});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, 5u);

  auto t = read_varint(64, Bytes{0xFC, 0x01, 0x00});
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().kind, WireDecodeKind::Truncated);
  EXPECT_EQ(t.error().wanted, 4u);
  auto empty = read_varint(64, Bytes{});
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().wanted, 1u);
}

TEST(WireValues, SignedFloatTextOptionAndListGoldenVectors) {
  EXPECT_EQ(encode_to_bytes(int32_t{0}), (Bytes{0x00}));
  EXPECT_EQ(encode_to_bytes(int32_t{-1}), (Bytes{0x01}));
  EXPECT_EQ(encode_to_bytes(int32_t{1}), (Bytes{0x02}));
  EXPECT_EQ(encode_to_bytes(int32_t{125}), (Bytes{0xFA}));
  EXPECT_EQ(encode_to_bytes(int32_t{-126}), (Bytes{0xFB, 0xFB, 0x00}));
  EXPECT_EQ(encode_to_bytes(std::numeric_limits<int32_t>::min()), (Bytes{0xFC, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(encode_to_bytes(std::numeric_limits<int32_t>::max()), (Bytes{0xFC, 0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(encode_to_bytes(1.0f), (Bytes{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(encode_to_bytes(1.5), (Bytes{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  EXPECT_EQ(encode_to_bytes(std::string("abc")), (Bytes{0x03, 0x61, 0x62, 0x63}));
  EXPECT_EQ(encode_to_bytes(std::string()), (Bytes{0x00}));
  EXPECT_EQ(encode_to_bytes(std::optional<bool>()), (Bytes{0x00}));
  EXPECT_EQ(encode_to_bytes(std::optional<bool>(true)), (Bytes{0x01, 0x01}));
  EXPECT_EQ(encode_to_bytes(std::vector<std::string>{"a", "b"}), (Bytes{0x02, 0x01, 0x61, 0x01, 0x62}));

  for (int32_t v : {0, -1, 1, 125, -126, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()}) {
    auto r = decode_record<int32_t>(encode_to_bytes(v));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, v);
  }
  for (int64_t v :
       {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    auto r = decode_record<int64_t>(encode_to_bytes(v));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, v);
  }
}

TEST(WireValues, FloatBitsAreCopiedWithoutNormalising) {
  const float nan_payload = std::bit_cast<float>(0x7FC00123u);
  for (float f : {-0.0f, nan_payload, std::numeric_limits<float>::infinity()}) {
    auto r = decode_record<float>(encode_to_bytes(f));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(std::bit_cast<uint32_t>(*r), std::bit_cast<uint32_t>(f));
  }
}

TEST(WireCmd, GoldenVectors) {
  EXPECT_EQ(encode_to_bytes(Cmd{cmd::Undo{}}), (Bytes{0x14}));
  EXPECT_EQ(encode_to_bytes(Cmd{cmd::Redo{}}), (Bytes{0x15}));
  EXPECT_EQ(encode_to_bytes(Cmd{cmd::MoveNode{"a", -1, 2}}), (Bytes{0x00, 0x01, 0x61, 0x01, 0x04}));
  // Same word, different enumerations: Up is 2 for a pipe and 0 for an orientation.
  EXPECT_EQ(encode_to_bytes(Cmd{cmd::PlacePipe{"p", 0, 0, PipeDirTag::Up}}), (Bytes{0x03, 0x01, 'p', 0, 0, 0x02}));
  EXPECT_EQ(encode_to_bytes(Cmd{cmd::PlaceFromTemplate{"t", "i", 0, 0, Direction::Up}}),
            (Bytes{0x09, 0x01, 't', 0x01, 'i', 0, 0, 0x00}));

  auto undo = decode_record<Cmd>(Bytes{0x14, 0xFF});  // the trailing byte is not examined
  ASSERT_TRUE(undo.ok());
  EXPECT_TRUE(std::holds_alternative<cmd::Undo>(*undo));
}

template <class T>
std::optional<WireDecodeError> failure_of(const Bytes& b) {
  auto r = decode_record<T>(b);
  if (r.ok()) return std::nullopt;
  return r.error();
}

struct DecodeFailure {
  const char* what;
  Bytes bytes;
  WireDecodeKind kind;
};

TEST(WireDecode, FailuresOnHostileBytes) {
  auto text_len_2_62 = Bytes{0xFD, 0, 0, 0, 0, 0, 0, 0, 0x40};
  const DecodeFailure cases[] = {
      {"bool byte 02", {0x02}, WireDecodeKind::BadBool},
      {"option marker 02", {0x02}, WireDecodeKind::BadOptionTag},
      {"option marker FB", {0xFB, 0x01, 0x00}, WireDecodeKind::BadOptionTag},
      {"text longer than the message", {0x05, 'a', 'b', 'c'}, WireDecodeKind::Truncated},
      {"text of 2^62 bytes", text_len_2_62, WireDecodeKind::Truncated},
      {"invalid utf-8", {0x02, 0xC3, 0x28}, WireDecodeKind::BadUtf8},
      {"cmd index 34", {0x22}, WireDecodeKind::BadVariant},
      {"entity 0", {0x00}, WireDecodeKind::BadEntity},
      {"entity with low half 0", {0xFD, 0, 0, 0, 0, 1, 0, 0, 0}, WireDecodeKind::BadEntity},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string what = c.what;
    auto err = what.starts_with("bool")     ? failure_of<bool>(c.bytes)
               : what.starts_with("option") ? failure_of<std::optional<bool>>(c.bytes)
               : what.starts_with("cmd")    ? failure_of<Cmd>(c.bytes)
               : what.starts_with("entity") ? failure_of<WireEntity>(c.bytes)
                                            : failure_of<std::string>(c.bytes);
    ASSERT_TRUE(err.has_value());
    EXPECT_EQ(err->kind, c.kind) << err->message();
  }
}

TEST(WireDecode, ErrorDetails) {
  auto t = decode_record<std::string>(Bytes{0x05, 'a', 'b', 'c'});
  EXPECT_EQ(t.error().wanted, 5u);
  auto big = decode_record<std::string>(Bytes{0xFD, 0, 0, 0, 0, 0, 0, 0, 0x40});
  EXPECT_EQ(big.error().wanted, uint64_t{1} << 62);
  auto u = decode_record<std::string>(Bytes{0x02, 0xC3, 0x28});
  EXPECT_EQ(u.error().utf8_valid_up_to, 0u);
  EXPECT_EQ(u.error().utf8_error_len, std::optional<size_t>(1));
  auto v = decode_record<Cmd>(Bytes{0x22});
  EXPECT_EQ(v.error().message(), "invalid value: integer `34`, expected variant index 0 <= i < 34");
  auto e = decode_record<WireEntity>(Bytes{0x00});
  EXPECT_EQ(e.error().message(), "Attempting to deserialize an invalid entity.");
  auto ok = decode_record<WireEntity>(Bytes{0x07});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->bits, 7u);
}

TEST(WireDecode, HugeByteListReservesAtMostOneMebibyteAndFailsTruncated) {
  Bytes b{0xFC};
  uint32_t n = 2'000'000;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(n >> (8 * i)));
  b.push_back(0xAA);
  b.push_back(0xBB);
  auto r = decode_record<std::vector<uint8_t>>(b);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, WireDecodeKind::Truncated);
  EXPECT_EQ(r.error().wanted, 1u);
}

TEST(WireDecode, EveryTruncationOfARecordFailsCleanly) {
  Cmd c = cmd::LabVerdict{"lab", EvalDispositionTag::Reject, "n", "e", true, 0.5f, std::nullopt, "ch", "item"};
  Bytes full = encode_to_bytes(c);
  for (size_t len = 0; len < full.size(); ++len) {
    auto r = decode_record<Cmd>(std::span<const uint8_t>(full.data(), len));
    ASSERT_FALSE(r.ok()) << len;
    EXPECT_EQ(r.error().kind, WireDecodeKind::Truncated);
  }
  auto r = decode_record<Cmd>(full);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, c);
}

TEST(WireEncode, ShortAppendReportsBytesWrittenAndKeepsThem) {
  std::vector<uint8_t> out;
  auto err = encode_record(Cmd{cmd::MoveNode{"abc", 1, 2}}, out, 3);
  ASSERT_TRUE(err.has_value());
  EXPECT_EQ(err->bytes_written, 3u);
  EXPECT_EQ(out, (Bytes{0x00, 0x03, 'a'}));
}

}  // namespace
}  // namespace vumo::net
