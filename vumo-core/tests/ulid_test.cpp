#include "vumo/core/ulid.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <thread>
#include <vector>

namespace vumo::core {
namespace {

unsigned __int128 decode(std::string_view s) {
  constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  unsigned __int128 v = 0;
  for (char c : s) v = (v << 5) | kAlphabet.find(c);
  return v;
}

TEST(Ulid, FormAndStrictOrderWithinAMillisecond) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5000; ++i) ids.push_back(new_ulid());
  int same_ms = 0;
  for (size_t i = 0; i < ids.size(); ++i) {
    ASSERT_EQ(ids[i].size(), 26u);
    ASSERT_EQ(ids[i].find_first_not_of("0123456789ABCDEFGHJKMNPQRSTVWXYZ"), std::string::npos);
    ASSERT_LE(ids[i][0], '7');
    if (i == 0) continue;
    ASSERT_LT(ids[i - 1], ids[i]);
    auto a = decode(ids[i - 1]);
    auto b = decode(ids[i]);
    if ((a >> 80) == (b >> 80)) {
      ++same_ms;
      EXPECT_EQ(b - a, 1u) << ids[i - 1] << " " << ids[i];
    }
  }
  EXPECT_GT(same_ms, 0);
}

TEST(Ulid, TimePartIsTheWallClock) {
  auto before =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  auto t = static_cast<int64_t>(decode(new_ulid()) >> 80);
  EXPECT_GE(t, before);
  EXPECT_LE(t, before + 5000);
}

TEST(Ulid, IncreasingAcrossThreads) {
  std::vector<std::vector<std::string>> per(4);
  {
    std::vector<std::jthread> threads;
    for (auto& v : per) {
      threads.emplace_back([&v] {
        for (int i = 0; i < 2000; ++i) v.push_back(new_ulid());
      });
    }
  }
  std::vector<std::string> all;
  for (auto& v : per) {
    for (size_t i = 1; i < v.size(); ++i) ASSERT_LT(v[i - 1], v[i]);
    all.insert(all.end(), v.begin(), v.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

}  // namespace
}  // namespace vumo::core
