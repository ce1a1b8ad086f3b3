// The room-token registry: expiry at the exact millisecond, removal of dead
// grants, the per-principal bound, and tokens without /dev/urandom.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "scoped_env.hpp"
#include "vumo/media/registry.hpp"

namespace vumo::media {
namespace {

RoomGrant grant(const std::string& principal, int64_t expires_at_ms) {
  return RoomGrant{"board", principal, {MediaKind::Audio}, expires_at_ms, true};
}

TEST(RoomRegistry, LookupAtTheBoundaryOfExpiry) {
  const struct {
    int64_t now;
    const char* first;  // "" for the grant
    const char* second;
  } cases[] = {
      {999, "", ""},                       // live: the token stays and serves again
      {1000, "expired", "unknown token"},  // the very millisecond of expiry is dead
      {5000, "expired", "unknown token"},
  };
  for (const auto& c : cases) {
    RoomRegistry rooms;
    const std::string token = rooms.mint(grant("a", 1000), 0);
    for (const char* want : {c.first, c.second}) {
      auto got = rooms.lookup(token, c.now);
      if (*want == '\0') {
        ASSERT_TRUE(got.ok()) << c.now;
        EXPECT_EQ(*got, grant("a", 1000));
      } else {
        ASSERT_FALSE(got.ok()) << c.now;
        EXPECT_EQ(got.error(), want) << c.now;
      }
    }
  }
  RoomRegistry empty;
  EXPECT_EQ(empty.lookup("room_0123", 0).error(), "unknown token");
}

TEST(RoomRegistry, SweepsDropExactlyTheDeadGrants) {
  RoomRegistry rooms;
  const std::string early = rooms.mint(grant("a", 1000), 0);
  const std::string late = rooms.mint(grant("b", 2000), 0);
  rooms.expire(999);
  EXPECT_EQ(rooms.size(), 2u);
  rooms.expire(1000);
  EXPECT_EQ(rooms.size(), 1u);
  EXPECT_EQ(rooms.lookup(early, 0).error(), "unknown token");  // swept: never "expired"
  EXPECT_TRUE(rooms.lookup(late, 1999).ok());
  rooms.expire(1'000'000);
  EXPECT_EQ(rooms.size(), 0u);
}

TEST(RoomRegistry, EveryMintSweepsTheDeadGrantsFirst) {
  RoomRegistry rooms;
  for (int i = 0; i < 50; ++i) (void)rooms.mint(grant("p" + std::to_string(i), 100), 0);
  EXPECT_EQ(rooms.size(), 50u);
  const std::string fresh = rooms.mint(grant("q", 10'000), 100);
  EXPECT_EQ(rooms.size(), 1u);
  EXPECT_TRUE(rooms.lookup(fresh, 100).ok());
}

TEST(RoomRegistry, APrincipalKeepsItsNewestSixteenGrants) {
  RoomRegistry rooms;
  std::vector<std::string> tokens;
  for (int i = 0; i < 17; ++i) tokens.push_back(rooms.mint(grant("local-owner", 10'000), 0));
  const std::string other = rooms.mint(grant("someone-else", 10'000), 0);
  EXPECT_EQ(rooms.size(), 17u);
  EXPECT_EQ(rooms.lookup(tokens[0], 1).error(), "unknown token");
  for (size_t i = 1; i < tokens.size(); ++i) EXPECT_TRUE(rooms.lookup(tokens[i], 1).ok()) << i;
  EXPECT_TRUE(rooms.lookup(other, 1).ok());
  // Dead grants do not count against the bound: they are swept first.
  RoomRegistry swept;
  std::vector<std::string> short_lived;
  for (int i = 0; i < 16; ++i) short_lived.push_back(swept.mint(grant("p", 10), 0));
  const std::string keep = swept.mint(grant("p", 10'000), 0);  // drops the oldest live one
  EXPECT_EQ(swept.lookup(short_lived[0], 1).error(), "unknown token");
  (void)swept.mint(grant("p", 10'000), 10);  // all short-lived ones are dead by now
  EXPECT_TRUE(swept.lookup(keep, 11).ok());
  EXPECT_EQ(swept.size(), 2u);
}

TEST(RoomRegistry, TokensHaveTheNormalFormWithOrWithoutTheDevice) {
  const std::regex form("room_[0-9a-f]{32}");
  vumo::testing::TempDir dir;
  const std::string missing = (dir.path() / "missing" / "urandom").string();
  for (const std::string& device : {std::string("/dev/urandom"), missing, std::string("/dev/null")}) {
    RoomRegistry rooms(device);  // /dev/null ends at once: a short read
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
      const std::string token = rooms.mint(grant("p" + std::to_string(i), 10'000), 0);
      EXPECT_EQ(token.size(), 37u) << device;
      EXPECT_TRUE(std::regex_match(token, form)) << device << " " << token;
      seen.insert(token);
    }
    EXPECT_EQ(seen.size(), 20u) << device;
  }
}

TEST(RoomRegistry, MintsFromManyThreadsAreAllKept) {
  RoomRegistry rooms;
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> tokens(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 16; ++i) tokens[t].push_back(rooms.mint(grant("t" + std::to_string(t), 10'000), 0));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(rooms.size(), 64u);
  for (const auto& list : tokens) {
    for (const auto& token : list) EXPECT_TRUE(rooms.lookup(token, 1).ok());
  }
}

TEST(MediaKinds, PrintAsTheLogLinesShowThem) {
  EXPECT_EQ(format_media_kinds({MediaKind::Audio}), "[Audio]");
  EXPECT_EQ(format_media_kinds({}), "[]");
  EXPECT_EQ(format_media_kinds({MediaKind::Audio, MediaKind::Audio}), "[Audio, Audio]");
  EXPECT_EQ(media_kind_wire_name(MediaKind::Audio), "audio");
}

}  // namespace
}  // namespace vumo::media
