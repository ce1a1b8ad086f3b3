// The relay's wire: group headers and frames read back whatever way the
// stream is cut, malformed groups refused, control lines bounded.

#include <gtest/gtest.h>

#include "vumo/media/moq_wire.hpp"

namespace vumo::media {
namespace {

std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

TEST(GroupWire, ReadsBackAcrossEverySplit) {
  const GroupHeader header{"rooms/board/p/audio", "opus", 0x0102030405060708ULL};
  const std::vector<Frame> frames{{1, "abc"}, {0xffffffffffULL, ""}, {3, std::string(1000, 'z')}};
  std::string stream = encode_group_header(header);
  for (const Frame& f : frames) stream += encode_frame(f.timestamp_ms, f.payload);
  for (size_t cut = 0; cut <= stream.size(); cut += 7) {
    GroupReader reader;
    ASSERT_TRUE(reader.feed(bytes(std::string_view(stream).substr(0, cut))));
    std::vector<Frame> got = reader.take_frames();
    ASSERT_TRUE(reader.feed(bytes(std::string_view(stream).substr(cut))));
    for (Frame& f : reader.take_frames()) got.push_back(std::move(f));
    ASSERT_TRUE(reader.header().has_value()) << cut;
    EXPECT_EQ(*reader.header(), header);
    EXPECT_EQ(got, frames) << cut;
  }
}

TEST(GroupWire, MalformedGroupsFail) {
  GroupReader wrong_magic;
  EXPECT_FALSE(wrong_magic.feed(bytes("X")));
  GroupReader too_big;
  std::string s = encode_group_header(GroupHeader{"p", "opus", 0});
  std::string frame(12, '\0');
  frame[8] = 0x7f;  // a payload length far above the cap
  EXPECT_FALSE(too_big.feed(bytes(s + frame)));
  EXPECT_TRUE(too_big.failed());
  EXPECT_FALSE(too_big.feed(bytes("more")));
}

TEST(ControlLines, SplitAndBounded) {
  std::string buf = "publish rooms/a\nsubscribe rooms/b\npart";
  auto lines = take_lines(buf);
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(*lines, (std::vector<std::string>{"publish rooms/a", "subscribe rooms/b"}));
  EXPECT_EQ(buf, "part");
  std::string long_line(kMaxControlLine + 1, 'a');
  EXPECT_FALSE(take_lines(long_line).ok());
  std::string long_ended = std::string(kMaxControlLine + 1, 'a') + "\n";
  EXPECT_FALSE(take_lines(long_ended).ok());
  const struct {
    const char* line;
    bool ok;
  } cases[] = {{"publish a", true}, {"publish", false}, {"publish a b", false}, {" a", false}, {"publish ", false}};
  for (const auto& c : cases) EXPECT_EQ(split_command(c.line).has_value(), c.ok) << c.line;
}

}  // namespace
}  // namespace vumo::media
