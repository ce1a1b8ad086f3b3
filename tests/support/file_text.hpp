#pragma once
// Test helpers: a file's whole text in, a text out.

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace vumo::testing {

// The file's bytes; none when it cannot be opened.
inline std::optional<std::string> read_text_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Replaces the file with `text`; whether it was written.
inline bool write_text_file(const std::filesystem::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
  return out.good();
}

}  // namespace vumo::testing
