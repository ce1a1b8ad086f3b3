#pragma once
// Helpers for reading records out of small TOML texts in tests.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "scoped_env.hpp"
#include "vumo/core/record.hpp"

namespace vumo::core::testing {

// Reads the value of key `v` in `text` with `read(node, cx)`.
template <class Read>
auto read_value(const std::string& text, Read read) {
  auto doc = parse_toml_document(text);
  EXPECT_TRUE(doc.ok()) << (doc.ok() ? "" : doc.error());
  ReadContext cx;
  return read(*doc->get("v"), cx);
}

inline bool have_python_tomllib() { return std::system("python3 -c 'import tomllib' >/dev/null 2>&1") == 0; }

// True when Python's tomllib parses `text`.
inline bool python_reads_toml(const std::string& text, const std::filesystem::path& scratch) {
  {
    std::ofstream out(scratch, std::ios::binary);
    out << text;
  }
  const std::string cmd =
      "python3 -c 'import sys, tomllib; tomllib.load(open(sys.argv[1], \"rb\"))' '" + scratch.string() + "'";
  return std::system(cmd.c_str()) == 0;
}

using vumo::testing::TempDir;

inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out << text;
}

}  // namespace vumo::core::testing
