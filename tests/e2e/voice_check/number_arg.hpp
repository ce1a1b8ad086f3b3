#pragma once
// vumo-voice-check's numeric options: the value after argv[i], within
// [lo, hi]; i moves past it when there is one.

#include <cstdlib>
#include <optional>

inline std::optional<double> number_arg(int argc, char** argv, int& i, double lo, double hi) {
  if (i + 1 >= argc) return std::nullopt;
  const char* v = argv[++i];
  char* end = nullptr;
  const double n = std::strtod(v, &end);
  if (*end || !(n >= lo && n <= hi)) return std::nullopt;
  return n;
}
