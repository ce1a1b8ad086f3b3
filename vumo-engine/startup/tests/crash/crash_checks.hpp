#pragma once
// The seed of a kill -9 test's random points, and what every such test
// checks of the files a kill left: the chain opens,
// verifies without a break and reads whole; the snapshot reads and its stamp
// names a line the chain holds, with that line's hash.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "vumo/core/event_chain.hpp"
#include "vumo/core/grid_snapshot.hpp"

namespace vumo::e2e {

// The seed of a run's kill points: VUMO_CRASH_SEED when set (to repeat a
// run), else a fresh one; the test prints it.
inline uint32_t crash_seed() {
  const char* text = std::getenv("VUMO_CRASH_SEED");
  return text ? static_cast<uint32_t>(std::strtoul(text, nullptr, 10)) : std::random_device{}();
}

// The chain's events, in order; fails the test where a check fails.
inline void read_verified_chain(const std::filesystem::path& data, std::vector<core::Event>& events,
                                const std::string& when) {
  auto log = core::open_event_log(data / "events.jsonl");
  ASSERT_TRUE(log) << when << ": " << log.error();
  EXPECT_FALSE(log->broken_at()) << when << ": chain broken at " << *log->broken_at();
  auto read = core::read_chain_since(*log, 1);
  ASSERT_TRUE(read) << when << ": " << read.error();
  ASSERT_EQ(read->size(), log->last_seq()) << when;
  events = std::move(*read);

  auto snapshot = core::load_snapshot_file(data / "snapshot.toml");
  ASSERT_TRUE(snapshot) << when << ": snapshot unreadable";
  ASSERT_LE(snapshot->last_seq, log->last_seq()) << when << ": the snapshot points past the chain";
  if (snapshot->last_seq > 0) {
    auto hash = core::read_chain_hash_at(*log, snapshot->last_seq);
    ASSERT_TRUE(hash) << when << ": " << hash.error();
    ASSERT_TRUE(*hash) << when << ": no line " << snapshot->last_seq;
    EXPECT_EQ(**hash, snapshot->last_hash) << when << ": the stamp's hash is not its line's";
  }
}

}  // namespace vumo::e2e
