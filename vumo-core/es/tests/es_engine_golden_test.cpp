// Opens the world fold over a copy of every chain X.jsonl of a folder and
// checks, or writes, what an independent reader of the journal format
// compares:
//   X.open.json        the state after opening (folded_to_json_value);
//   X.open.error.txt   instead, the display text of an opening that fails;
//   X.clock.txt        the engine clock after opening;
//   X.open.jsonl       the copy of the chain afterwards.
// $VUMO_ES_GOLDEN_DIR names the folder (default: the checked-in chains);
// with $VUMO_ES_GOLDEN_OUT set the files are written there. X.open.json,
// X.open.error.txt and X.clock.txt beside a chain are the expected ones (the
// appended lines carry fresh ids and times, so X.open.jsonl is checked here by
// its shape: old lines untouched, only restart releases added, none to a
// broken chain).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "es_golden_folder.hpp"
#include "file_text.hpp"
#include "scoped_env.hpp"
#include "vumo/core/es/es_engine.hpp"
#include "vumo/core/event_chain.hpp"

namespace vumo::core::es {
namespace {

namespace fs = std::filesystem;

using es_test::write_golden;
using vumo::testing::read_text_file;

struct Opened {
  std::optional<std::string> state;
  std::optional<std::string> error;
  std::string clock;
  std::string chain_after;
};

// Opening takes a lock file beside the chain and may append, so it works on a copy.
Opened open_copy(const fs::path& chain) {
  vumo::testing::TempDir tmp;
  const fs::path copy = tmp.path() / chain.filename();
  fs::copy_file(chain, copy);
  Opened out;
  {
    auto log = open_event_log(copy);
    if (!log.ok()) {
      ADD_FAILURE() << chain << ": " << log.error();
      return out;
    }
    auto engine = open_world_fold(make_chain_link(std::move(*log)), base::Log::discard());
    if (engine.ok()) {
      out.state =
          folded_to_json_value(engine->folded())->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
      out.clock = std::to_string(es_engine_now_ms(*engine)) + "\n";
    } else {
      out.error = display_es_error(engine.error()) + "\n";
    }
  }
  out.chain_after = *read_text_file(copy);
  return out;
}

// Old lines stay as they were; what follows is one restart Release per line,
// and nothing at all after a break.
void check_appended(const fs::path& chain, const std::string& after) {
  const std::string before = *read_text_file(chain);
  ASSERT_EQ(after.substr(0, before.size()), before) << "old lines untouched";
  std::optional<uint64_t> broken;
  {
    vumo::testing::TempDir tmp;
    fs::copy_file(chain, tmp.path() / "c.jsonl");
    auto log = open_event_log(tmp.path() / "c.jsonl");
    ASSERT_TRUE(log.ok());
    broken = log->broken_at();
  }
  if (broken) {
    EXPECT_EQ(after, before) << "nothing appended to a broken chain";
  }
  std::istringstream added(after.substr(before.size()));
  for (std::string line; std::getline(added, line);) {
    auto event = parse_event_line(line);
    ASSERT_TRUE(event.ok()) << line;
    EXPECT_EQ(event->kind, "es.record");
    auto record = deserialize_es_record(event->payload);
    ASSERT_TRUE(record.ok()) << line;
    const auto* release = std::get_if<Release>(&*record);
    ASSERT_NE(release, nullptr) << line;
    EXPECT_EQ(release->reason, "engine-restart");
    ASSERT_EQ(release->trace.size(), 1u);
    EXPECT_EQ(release->trace[0].action, "lease.restart");
    EXPECT_EQ(release->trace[0].node_id, release->belt_id);
  }
}

TEST(EsEngineGolden, OpensEveryChainOfTheFolder) {
  const auto golden = es_test::golden_folder();
  const fs::path& dir = golden.dir;
  ASSERT_FALSE(golden.chains.empty()) << "no chain in " << dir;

  for (const fs::path& chain : golden.chains) {
    SCOPED_TRACE(chain.string());
    const std::string stem = chain.stem().string();
    const Opened got = open_copy(chain);
    check_appended(chain, got.chain_after);
    const fs::path state_name = stem + ".open.json", error_name = stem + ".open.error.txt",
                   clock_name = stem + ".clock.txt", chain_name = stem + ".open.jsonl";
    if (golden.out) {
      const fs::path& out = *golden.out;
      for (const fs::path& name : {state_name, error_name, clock_name}) fs::remove(out / name);
      if (got.state) write_golden(out / state_name, *got.state);
      if (got.error) write_golden(out / error_name, *got.error);
      if (got.state) write_golden(out / clock_name, got.clock);
      write_golden(out / chain_name, got.chain_after);
    }
    const auto want_state = read_text_file(dir / state_name);
    const auto want_error = read_text_file(dir / error_name);
    if (want_state || want_error) {
      EXPECT_EQ(got.state, want_state);
      EXPECT_EQ(got.error, want_error);
    }
    if (const auto want_clock = read_text_file(dir / clock_name)) {
      EXPECT_EQ(got.clock, *want_clock);
    }
  }
}

}  // namespace
}  // namespace vumo::core::es
