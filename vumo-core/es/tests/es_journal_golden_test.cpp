// Folds every chain X.jsonl of a folder as an opening does and checks, or
// writes, what an independent reader of the journal format compares:
//   X.fold.json       the state (folded_to_json_value), when every record folds;
//   X.error.txt       else the display text of the first failure;
//   X.narration.txt   per readable record: seq, node kind, node id, text,
//                     tab-separated, one line each.
// $VUMO_ES_GOLDEN_DIR names the folder (default: the checked-in chains);
// with $VUMO_ES_GOLDEN_OUT set the three files are written there. Files of the
// same names beside a chain are the expected ones.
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
#include "vumo/core/es/fold.hpp"
#include "vumo/core/es/folded.hpp"
#include "vumo/core/es/narration.hpp"
#include "vumo/core/event_chain.hpp"

namespace vumo::core::es {
namespace {

namespace fs = std::filesystem;

using es_test::write_golden;
using vumo::testing::read_text_file;

struct GoldenOutput {
  std::optional<std::string> fold;
  std::optional<std::string> error;
  std::string narration;
};

// The chain is read from a copy: opening a chain takes a lock file beside it
// and may cut a torn tail.
GoldenOutput fold_chain(const fs::path& chain) {
  vumo::testing::TempDir tmp;
  const fs::path copy = tmp.path() / chain.filename();
  fs::copy_file(chain, copy);
  GoldenOutput out;
  auto log = open_event_log(copy);
  if (!log.ok()) {
    ADD_FAILURE() << chain << ": " << log.error();
    return out;
  }
  auto events = read_chain_since(*log, 1);
  if (!events.ok()) {
    ADD_FAILURE() << chain << ": " << events.error();
    return out;
  }
  Folded state;
  if (auto st = fold_es_events(state, *events); st.ok()) {
    out.fold = folded_to_json_value(state)->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } else {
    out.error = display_es_error(st.error()) + "\n";
  }
  for (const NarrationLine& l : narrate_events(*events))
    out.narration += std::to_string(l.seq) + "\t" + l.node_kind + "\t" + l.node_id + "\t" + l.text + "\n";
  return out;
}

TEST(EsJournalGolden, FoldsEveryChainOfTheFolder) {
  const auto golden = es_test::golden_folder();
  const fs::path& dir = golden.dir;
  ASSERT_FALSE(golden.chains.empty()) << "no chain in " << dir;

  for (const fs::path& chain : golden.chains) {
    SCOPED_TRACE(chain.string());
    const std::string stem = chain.stem().string();
    const GoldenOutput got = fold_chain(chain);
    const fs::path fold_name = stem + ".fold.json", error_name = stem + ".error.txt",
                   narration_name = stem + ".narration.txt";
    if (golden.out) {
      const fs::path& out = *golden.out;
      fs::remove(out / fold_name);
      fs::remove(out / error_name);
      if (got.fold) write_golden(out / fold_name, *got.fold);
      if (got.error) write_golden(out / error_name, *got.error);
      write_golden(out / narration_name, got.narration);
    }
    const auto want_fold = read_text_file(dir / fold_name);
    const auto want_error = read_text_file(dir / error_name);
    const auto want_narration = read_text_file(dir / narration_name);
    if (want_fold || want_error) {
      EXPECT_EQ(got.fold, want_fold);
      EXPECT_EQ(got.error, want_error);
    }
    if (want_narration) {
      EXPECT_EQ(got.narration, *want_narration);
    }
  }
}

}  // namespace
}  // namespace vumo::core::es
