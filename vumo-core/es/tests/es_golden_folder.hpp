#pragma once
// The golden chains both golden tests read: $VUMO_ES_GOLDEN_DIR, else the
// checked-in folder; every X.jsonl in it except the X.open.jsonl that the
// opening test writes beside a chain. With $VUMO_ES_GOLDEN_OUT set, the tests
// write what they got into that folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "file_text.hpp"

namespace vumo::core::es::es_test {

struct GoldenFolder {
  std::filesystem::path dir;
  std::optional<std::filesystem::path> out;
  std::vector<std::filesystem::path> chains;  // sorted
};

inline GoldenFolder golden_folder() {
  namespace fs = std::filesystem;
  GoldenFolder g;
  const char* dir_env = std::getenv("VUMO_ES_GOLDEN_DIR");
  g.dir = dir_env != nullptr ? fs::path(dir_env) : fs::path(VUMO_ES_GOLDEN_SOURCE_DIR);
  if (const char* out_env = std::getenv("VUMO_ES_GOLDEN_OUT")) {
    g.out = fs::path(out_env);
    fs::create_directories(*g.out);
  }
  for (const auto& entry : fs::directory_iterator(g.dir)) {
    const fs::path& p = entry.path();
    if (entry.is_regular_file() && p.extension() == ".jsonl" && p.stem().extension() != ".open") {
      g.chains.push_back(p);
    }
  }
  std::sort(g.chains.begin(), g.chains.end());
  return g;
}

inline void write_golden(const std::filesystem::path& p, const std::string& text) {
  ASSERT_TRUE(vumo::testing::write_text_file(p, text)) << p;
}

}  // namespace vumo::core::es::es_test
